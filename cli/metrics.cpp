// PSNR and SSIM between two clips, and the `kalvento compare` command built on them.
#include "cli/metrics.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>

#include "video/frame_io.h"
#include "video/media.h"
#include "video/output_file.h"
#include "video/picture.h"

namespace kalvento::host {
namespace {

constexpr int kIoError = 1;
constexpr int kUsageError = 2;

int32_t Sample(const uint8_t* plane, size_t i, bool wide) {
  return wide ? static_cast<int32_t>(plane[2 * i] | (plane[2 * i + 1] << 8)) : static_cast<int32_t>(plane[i]);
}

uint64_t SquaredError(const uint8_t* a, const uint8_t* b, size_t samples, bool wide) {
  uint64_t sum = 0;
  for (size_t i = 0; i < samples; ++i) {
    const int64_t d = Sample(a, i, wide) - Sample(b, i, wide);
    sum += static_cast<uint64_t>(d * d);
  }
  return sum;
}

double WindowSsim(const uint8_t* a, const uint8_t* b, size_t width, size_t x0, size_t y0, size_t windowWidth,
                  size_t windowHeight, bool wide, double c1, double c2) {
  int64_t sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (size_t y = y0; y < y0 + windowHeight; ++y) {
    for (size_t x = x0; x < x0 + windowWidth; ++x) {
      const int64_t va = Sample(a, y * width + x, wide);
      const int64_t vb = Sample(b, y * width + x, wide);
      sa += va;
      sb += vb;
      saa += va * va;
      sbb += vb * vb;
      sab += va * vb;
    }
  }
  const double n = static_cast<double>(windowWidth * windowHeight);
  const double ma = static_cast<double>(sa) / n;
  const double mb = static_cast<double>(sb) / n;
  const double va = static_cast<double>(saa) / n - ma * ma;
  const double vb = static_cast<double>(sbb) / n - mb * mb;
  const double cov = static_cast<double>(sab) / n - ma * mb;
  return ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
}

double PlaneSsim(const uint8_t* a, const uint8_t* b, size_t width, size_t height, int bits) {
  const bool wide = bits > 8;
  const double peak = static_cast<double>((1 << bits) - 1);
  const double c1 = (0.01 * peak) * (0.01 * peak);
  const double c2 = (0.03 * peak) * (0.03 * peak);
  const size_t windowWidth = std::min<size_t>(8, width);
  const size_t windowHeight = std::min<size_t>(8, height);
  double sum = 0;
  size_t windows = 0;
  for (size_t y = 0; y + windowHeight <= height; y += 4) {
    for (size_t x = 0; x + windowWidth <= width; x += 4) {
      sum += WindowSsim(a, b, width, x, y, windowWidth, windowHeight, wide, c1, c2);
      ++windows;
    }
  }
  return windows == 0 ? 1.0 : sum / static_cast<double>(windows);
}

std::string Decibels(double value) {
  if (std::isinf(value)) return "inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

std::string Row(const std::string& label, double lumaPsnr, std::optional<double> chromaPsnr, double ssim) {
  char text[160];
  std::snprintf(text, sizeof text, "%-7s %8s %10s %8.4f\n", label.c_str(), Decibels(lumaPsnr).c_str(),
                chromaPsnr ? Decibels(*chromaPsnr).c_str() : "-", ssim);
  return text;
}

std::string Name(const std::string& path) { return path == "-" ? "standard input" : path; }

}  // namespace

FrameComparison CompareFrames(const Y4mFormat& format, const uint8_t* reference, const uint8_t* test) {
  FrameComparison result;
  const bool wide = format.bits > 8;
  const size_t luma = static_cast<size_t>(format.LumaSamples());
  const size_t chroma = 2 * static_cast<size_t>(format.ChromaSamples());
  const size_t lumaBytes = luma * static_cast<size_t>(format.BytesPerSample());
  result.lumaSamples = luma;
  result.lumaSquares = SquaredError(reference, test, luma, wide);
  result.chromaSamples = chroma;
  result.chromaSquares = SquaredError(reference + lumaBytes, test + lumaBytes, chroma, wide);
  result.lumaSsim =
      PlaneSsim(reference, test, static_cast<size_t>(format.width), static_cast<size_t>(format.height), format.bits);
  return result;
}

double Psnr(uint64_t squares, uint64_t samples, int bits) {
  if (squares == 0) return std::numeric_limits<double>::infinity();
  const double peak = static_cast<double>((1 << bits) - 1);
  const double mse = static_cast<double>(squares) / static_cast<double>(samples);
  return 10.0 * std::log10(peak * peak / mse);
}

std::string CompareHelp() {
  return "usage: kalvento compare REFERENCE TEST [--per-frame] [--plot FILE.png]\n"
         "\n"
         "Measures how close TEST is to REFERENCE: two clips (- for standard input) of the same size, chroma\n"
         "layout and depth, frame by frame; Y4M, or any video file in builds with FFmpeg (its first video\n"
         "stream, in the layout kalvento denoise would give it). Prints PSNR of Y, PSNR of Cb and Cr together\n"
         "and SSIM of Y, for the whole clip and, with --per-frame, for every frame (counted from 0).\n"
         "--plot FILE.png draws PSNR per frame as a line plot (Y blue, CbCr orange).\n"
         "PSNR uses the peak 2^bits - 1 and the mean squared error over all samples of the plane(s) (of\n"
         "all frames for the clip); 'inf' means identical. SSIM is computed on 8 x 8 windows every 4\n"
         "pixels, unweighted, with C1 = (0.01 peak)^2 and C2 = (0.03 peak)^2, on the samples as stored,\n"
         "averaged over the windows of a frame and over the frames of the clip.\n"
         "Exit status: 0 done, 1 input error or clips that do not match, 2 usage error.\n";
}

namespace {

int CompareClips(const std::vector<std::string>& args, std::FILE* out, std::FILE* errors) {
  std::vector<std::string> paths;
  bool perFrame = false;
  std::string plot;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--per-frame") {
      perFrame = true;
    } else if (word == "--plot" || word.rfind("--plot=", 0) == 0) {
      if (word == "--plot" && i + 1 == args.size()) {
        std::fprintf(errors, "kalvento compare: option --plot needs a file name\n");
        return kUsageError;
      }
      plot = word == "--plot" ? args[++i] : word.substr(7);
      if (plot.empty() || plot == "-") {
        std::fprintf(errors, "kalvento compare: option --plot needs a file name\n");
        return kUsageError;
      }
    } else if (word == "-h" || word == "--help") {
      std::fputs(CompareHelp().c_str(), out);
      return 0;
    } else if (word.size() > 1 && word[0] == '-') {
      std::fprintf(errors, "kalvento compare: unknown option '%s'\n", word.c_str());
      return kUsageError;
    } else {
      paths.push_back(word);
    }
  }
  if (paths.size() != 2) {
    std::fprintf(errors, "kalvento compare: give two clips, REFERENCE and TEST (got %zu)\n", paths.size());
    return kUsageError;
  }
  if (paths[0] == "-" && paths[1] == "-") {
    std::fprintf(errors, "kalvento compare: only one clip can come from standard input\n");
    return kUsageError;
  }
  auto fail = [errors](const std::string& message) {
    std::fprintf(errors, "kalvento compare: %s\n", message.c_str());
    return kIoError;
  };

  struct Clip {
    std::string name;
    std::unique_ptr<FrameSource> source;
    std::unique_ptr<uint8_t[]> samples;
    FrameExtras extras;
  };
  Clip clips[2];
  std::string error;
  for (int c = 0; c < 2; ++c) {
    Clip& clip = clips[c];
    clip.name = Name(paths[static_cast<size_t>(c)]);
    clip.source = OpenSource(paths[static_cast<size_t>(c)], SourceOptions{}, &error);
    if (!clip.source) return fail(error);
  }
  const Y4mFormat& format = clips[0].source->format();
  if (!format.SameLayout(clips[1].source->format())) {
    return fail("the clips do not match: " + clips[0].name + " is " + format.Describe() + ", " + clips[1].name +
                " is " + clips[1].source->format().Describe());
  }
  try {
    for (Clip& clip : clips) clip.samples.reset(new uint8_t[static_cast<size_t>(format.FrameBytes())]);
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }

  std::fprintf(out, "%-7s %8s %10s %8s\n", "frame", "Y-PSNR", "CbCr-PSNR", "Y-SSIM");
  FrameComparison total;
  total.lumaSsim = 0;
  int64_t frames = 0;
  std::vector<double> lumaPsnr, chromaPsnr;
  for (;;) {
    FrameSource::Result got[2];
    for (int c = 0; c < 2; ++c) {
      got[c] = clips[c].source->Read(clips[c].samples.get(), &clips[c].extras, &error);
      if (got[c] == FrameSource::kError) {
        return fail(error.rfind(clips[c].name + ": ", 0) == 0 ? error : clips[c].name + ": " + error);
      }
    }
    if (got[0] != got[1]) {
      const int shorter = got[0] == FrameSource::kEnd ? 0 : 1;
      return fail("the clips do not match: " + clips[shorter].name + " ends after " + std::to_string(frames) +
                  (frames == 1 ? " frame, " : " frames, ") + clips[1 - shorter].name + " has more");
    }
    if (got[0] == FrameSource::kEnd) break;
    const FrameComparison frame = CompareFrames(format, clips[0].samples.get(), clips[1].samples.get());
    const double luma = Psnr(frame.lumaSquares, frame.lumaSamples, format.bits);
    const double chroma = format.mono ? 0.0 : Psnr(frame.chromaSquares, frame.chromaSamples, format.bits);
    if (perFrame) {
      std::fputs(
          Row(std::to_string(frames), luma, format.mono ? std::nullopt : std::optional(chroma), frame.lumaSsim).c_str(),
          out);
    }
    if (!plot.empty()) {
      lumaPsnr.push_back(luma);
      if (!format.mono) chromaPsnr.push_back(chroma);
    }
    total.lumaSquares += frame.lumaSquares;
    total.lumaSamples += frame.lumaSamples;
    total.chromaSquares += frame.chromaSquares;
    total.chromaSamples += frame.chromaSamples;
    total.lumaSsim += frame.lumaSsim;
    ++frames;
  }
  if (frames == 0) return fail("the clips have no frames");
  std::fputs(
      Row("all", Psnr(total.lumaSquares, total.lumaSamples, format.bits),
          format.mono ? std::nullopt : std::optional(Psnr(total.chromaSquares, total.chromaSamples, format.bits)),
          total.lumaSsim / static_cast<double>(frames))
          .c_str(),
      out);
  if (!plot.empty()) {
    std::string png;
    OutputFile file;
    if (!EncodePng(PlotPsnr(lumaPsnr, chromaPsnr), &png, &error) || !file.Open(plot, &error) ||
        !file.Write(png.data(), png.size(), &error) || !file.Commit(&error)) {
      return fail(error);
    }
  }
  return std::fflush(out) == 0 ? 0 : kIoError;
}

}  // namespace

int RunCompare(const std::vector<std::string>& args, std::FILE* out, std::FILE* errors) {
  try {
    return CompareClips(args, out, errors);
  } catch (const std::bad_alloc&) {
    std::fprintf(errors, "kalvento compare: out of memory\n");
    return kIoError;
  }
}

}  // namespace kalvento::host
