// SPDX-License-Identifier: LGPL-2.1-or-later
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

#include "cli/command_line.h"
#include "cli/progress.h"
#include "video/frame_io.h"
#include "video/media.h"
#include "video/output_file.h"
#include "video/picture.h"

namespace kalvento::cli {

using namespace kalvento::video;
namespace {

// Exit statuses for input or output failures and for usage errors.
constexpr int kIoError = 1;
constexpr int kUsageError = 2;

// `i` counts samples, not bytes. Wide samples are two bytes, low byte first: the bytes 0x34, 0x12
// give 0x1234 (4660).
int32_t Sample(const uint8_t* plane, size_t i, bool wide) {
  return wide ? static_cast<int32_t>(plane[2 * i] | (plane[2 * i + 1] << 8)) : static_cast<int32_t>(plane[i]);
}

// The sum of squared differences over `samples` values. Even at 16 bits, each term is below 2^32,
// so a 64-bit sum holds billions of samples.
uint64_t SquaredError(const uint8_t* a, const uint8_t* b, size_t samples, bool wide) {
  uint64_t sum = 0;
  for (size_t i = 0; i < samples; ++i) {
    const int64_t d = Sample(a, i, wide) - Sample(b, i, wide);
    sum += static_cast<uint64_t>(d * d);
  }
  return sum;
}

// Builds the SSIM of one window from running sums of the samples, their squares and their cross
// products. Means, variances and covariance divide by n (population form), and the result is the
// usual product of the luminance term and the contrast-structure term.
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
  // At most 64 samples per window, so the 64-bit sums cannot overflow, even for 16-bit squares.
  const double n = static_cast<double>(windowWidth * windowHeight);
  const double ma = static_cast<double>(sa) / n;
  const double mb = static_cast<double>(sb) / n;
  const double va = static_cast<double>(saa) / n - ma * ma;
  const double vb = static_cast<double>(sbb) / n - mb * mb;
  const double cov = static_cast<double>(sab) / n - ma * mb;
  return ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
}

// Averages WindowSsim over windows of 8 x 8 (smaller when the plane is), placed every 4 samples
// with no weighting. At 8 bits the peak is 255, giving c1 = 6.5025 and c2 = 58.5225.
double PlaneSsim(const uint8_t* a, const uint8_t* b, size_t width, size_t height, int bits) {
  const bool wide = bits > 8;
  const double peak = static_cast<double>((1 << bits) - 1);
  const double c1 = (0.01 * peak) * (0.01 * peak);
  const double c2 = (0.03 * peak) * (0.03 * peak);
  const size_t windowWidth = std::min<size_t>(8, width);
  const size_t windowHeight = std::min<size_t>(8, height);
  double sum = 0;
  size_t windows = 0;
  // Windows start at multiples of 4 and must fit whole. For a width of 18, they start at x = 0, 4
  // and 8, so columns 16 and 17 fall in no window.
  for (size_t y = 0; y + windowHeight <= height; y += 4) {
    for (size_t x = 0; x + windowWidth <= width; x += 4) {
      sum += WindowSsim(a, b, width, x, y, windowWidth, windowHeight, wide, c1, c2);
      ++windows;
    }
  }
  // A plane with no window (zero width or height) scores 1.0.
  return windows == 0 ? 1.0 : sum / static_cast<double>(windows);
}

// Identical planes give infinite PSNR, printed as "inf"; other values are printed with two
// decimals.
std::string Decibels(double value) {
  if (std::isinf(value)) return "inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// Column widths match Header, so rows line up under it; a missing chroma value (monochrome) prints
// "-".
std::string Row(const std::string& label, double lumaPsnr, std::optional<double> chromaPsnr, double ssim) {
  char text[160];
  std::snprintf(text, sizeof text, "%-7s %8s %10s %8.4f\n", label.c_str(), Decibels(lumaPsnr).c_str(),
                chromaPsnr ? Decibels(*chromaPsnr).c_str() : "-", ssim);
  return text;
}

std::string Name(const std::string& path) { return path == "-" ? "standard input" : path; }

std::string Header() {
  char text[80];
  std::snprintf(text, sizeof text, "%-7s %8s %10s %8s\n", "frame", "Y-PSNR", "CbCr-PSNR", "Y-SSIM");
  return text;
}

}  // namespace

// Expects the frame's planes to be stored back to back: luma, then Cb and Cr together. Chroma
// error counts both chroma planes as one. SSIM is measured on luma only.
FrameComparison CompareFrames(const SampleLayout& format, const uint8_t* reference, const uint8_t* test) {
  FrameComparison result;
  const bool wide = format.bits > 8;
  const size_t luma = static_cast<size_t>(format.LumaSamples());
  const size_t chroma = 2 * static_cast<size_t>(format.ChromaSamples());
  // The chroma planes start after the luma plane's bytes, so wide samples double the offset.
  const size_t lumaBytes = luma * static_cast<size_t>(format.BytesPerSample());
  result.lumaSamples = luma;
  result.lumaSquares = SquaredError(reference, test, luma, wide);
  result.chromaSamples = chroma;
  result.chromaSquares = SquaredError(reference + lumaBytes, test + lumaBytes, chroma, wide);
  result.lumaSsim =
      PlaneSsim(reference, test, static_cast<size_t>(format.width), static_cast<size_t>(format.height), format.bits);
  return result;
}

// Takes the mean squared error over all samples given. For 8 bits with an MSE of 1, the result is
// 10·log10(65025), about 48.13 dB. Zero error returns infinity.
double Psnr(uint64_t squares, uint64_t samples, int bits) {
  if (squares == 0) return std::numeric_limits<double>::infinity();
  const double peak = static_cast<double>((1 << bits) - 1);
  const double mse = static_cast<double>(squares) / static_cast<double>(samples);
  return 10.0 * std::log10(peak * peak / mse);
}

std::string CompareHelp() {
  return "usage: kalvento compare REFERENCE TEST [--per-frame] [--plot FILE.png [--plot-ref UNFILTERED]] [-y]\n"
         "\n"
         "Measures how close TEST is to REFERENCE: two clips (- for standard input) of the same size, chroma\n"
         "layout and depth, frame by frame; Y4M, or any video file in builds with FFmpeg (its first video\n"
         "stream, in the layout kalvento denoise would give it). Prints PSNR of Y, PSNR of Cb and Cr together\n"
         "and SSIM of Y, for the whole clip and, with --per-frame, for every frame (counted from 0).\n"
         "--plot FILE.png draws PSNR per frame as a line plot (Y blue, CbCr orange) under a title naming\n"
         "the clips, with each line's mean in the legend. --plot-ref UNFILTERED adds a grey line: the luma\n"
         "PSNR of UNFILTERED (the clip before denoising) against REFERENCE, so that the gain shows.\n"
         "-y, --overwrite replaces a plot that exists (without it, it is refused).\n"
         "PSNR uses the peak 2^bits - 1 and the mean squared error over all samples of the plane(s) (of\n"
         "all frames for the clip); 'inf' means identical. SSIM is computed on 8 x 8 windows every 4\n"
         "pixels, unweighted, with C1 = (0.01 peak)^2 and C2 = (0.03 peak)^2, on the samples as stored,\n"
         "averaged over the windows of a frame and over the frames of the clip.\n"
         "Clips of different lengths are compared over their common frames (the first N of each), and a\n"
         "note on standard error says so.\n"
         "Nothing is printed on standard output unless the whole comparison succeeds.\n"
         "Exit status: 0 done, 1 input error or clips that do not match, 2 usage error.\n";
}

namespace {

int CompareClips(const std::vector<std::string>& args, std::FILE* out, std::FILE* errors) {
  auto usage = [errors](const std::string& message) {
    std::fprintf(errors, "kalvento compare: %s\n", message.c_str());
    return kUsageError;
  };
  std::optional<std::string> plotOption, plotRefOption;
  bool perFrame = false, overwrite = false;
  CommandLine line;
  line.Flag("--per-frame", &perFrame);
  line.Flag("-y,--overwrite", &overwrite);
  line.Value("--plot", &plotOption);
  line.Value("--plot-ref", &plotRefOption);
  std::vector<std::string> paths;
  std::string error;
  switch (line.Parse(args, &paths, &error)) {
    case CommandLine::kHelp:
      if (WriteText(out, CompareHelp(), &error)) return 0;
      std::fprintf(errors, "kalvento compare: %s\n", error.c_str());
      return kIoError;
    case CommandLine::kError:
      return usage(error);
    case CommandLine::kParsed:
      break;
  }
  // Both plot options need a non-empty name. Only --plot may not be "-"; --plot-ref is a clip, so
  // it can come from standard input.
  for (const auto& [name, value] : {std::pair("--plot", &plotOption), std::pair("--plot-ref", &plotRefOption)}) {
    if (*value && ((*value)->empty() || (name == std::string("--plot") && **value == "-"))) {
      return usage(std::string("option ") + name + " needs a file name");
    }
  }
  const std::string plot = plotOption.value_or("");
  if (plotRefOption && plot.empty()) return usage("--plot-ref needs --plot FILE.png");
  if (paths.size() != 2) return usage("give two clips, REFERENCE and TEST (got " + std::to_string(paths.size()) + ")");
  // The unfiltered clip becomes a third clip, read in step with the other two.
  if (plotRefOption) paths.push_back(*plotRefOption);
  if (std::count(paths.begin(), paths.end(), "-") > 1) return usage("only one clip can come from standard input");
  // Only a note: the run still goes on and waits for input.
  if (std::count(paths.begin(), paths.end(), "-") == 1 && IsTerminal(stdin)) {
    std::fputs(
        "kalvento compare: waiting for a video stream on standard input (the terminal); pipe one in, e.g.\n"
        "  ffmpeg -i clip.mp4 -f yuv4mpegpipe - | kalvento compare REFERENCE -\n",
        errors);
  }
  auto fail = [errors](const std::string& message) {
    std::fprintf(errors, "kalvento compare: %s\n", message.c_str());
    return kIoError;
  };
  // As denoise: a plot that exists is replaced only with -y, and known before the work.
  if (!plot.empty() && !overwrite && !ReplacedFile(plot).empty()) {
    return fail("'" + plot + "' already exists: give -y (--overwrite) to replace it");
  }

  struct Clip {
    std::string name;
    std::unique_ptr<FrameSource> source;
    std::unique_ptr<uint8_t[]> samples;
    FrameExtras extras;
  };
  const size_t count = paths.size();  // REFERENCE, TEST and perhaps the unfiltered clip
  // Room for three clips; only the first `count` are used.
  Clip clips[3];
  for (size_t c = 0; c < count; ++c) {
    Clip& clip = clips[c];
    clip.name = Name(paths[c]);
    clip.source = OpenSource(paths[c], SourceOptions{}, &error);
    if (!clip.source) return fail(error);
  }
  // Every clip is measured against the reference's layout, so one buffer size serves all of them.
  const SampleLayout& format = clips[0].source->format();
  for (size_t c = 1; c < count; ++c) {
    if (!format.SameLayout(clips[c].source->format())) {
      return fail("the clips do not match: " + clips[0].name + " is " + format.Describe() + ", " + clips[c].name +
                  " is " + clips[c].source->format().Describe());
    }
  }
  // Only a failed allocation here is caught locally; RunCompare catches any other bad_alloc.
  try {
    for (size_t c = 0; c < count; ++c) clips[c].samples.reset(new uint8_t[static_cast<size_t>(format.FrameBytes())]);
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }

  // Everything for standard output is kept until the comparison has succeeded.
  std::string report = Header();
  FrameComparison total;
  // SSIM is summed frame by frame and divided by the frame count at the end.
  total.lumaSsim = 0;
  int64_t frames = 0;
  std::vector<double> lumaPsnr, chromaPsnr, unfilteredPsnr;
  for (;;) {
    FrameSource::Result got[3] = {FrameSource::kEnd, FrameSource::kEnd, FrameSource::kEnd};
    for (size_t c = 0; c < count; ++c) {
      // Every clip is read on each pass, even after one has ended, so the others' results decide
      // the note below.
      got[c] = clips[c].source->Read(clips[c].samples.get(), &clips[c].extras, &error);
      if (got[c] == FrameSource::kError) {
        // Prefixes the clip's name unless the reader's error already starts with it.
        return fail(error.rfind(clips[c].name + ": ", 0) == 0 ? error : clips[c].name + ": " + error);
      }
      // A measure over a damaged clip would pass for one over the whole: refused.
      if (got[c] == FrameSource::kEnd) {
        // At its end, a clip that lost frames is refused rather than measured over what remained.
        const InputDamage damage = clips[c].source->Damage();
        if (damage.lost()) return fail(clips[c].name + ": " + damage.reports.front());
      }
    }
    // Clips of different lengths: their common frames are compared, as ffmpeg's psnr filter
    // does (it stops at the shorter), and a note says so.
    bool ended = false;
    for (size_t c = 0; c < count; ++c) ended |= got[c] == FrameSource::kEnd;
    if (ended) {
      // The note is printed only when some frames were compared. It names the first clip that
      // ended and the first that still had a frame. For example, with a 100-frame reference and a
      // 90-frame test, the note says the test ends after 90 frames.
      for (size_t c = 0; c < count && frames > 0; ++c) {
        if (got[c] == FrameSource::kEnd) continue;
        size_t shorter = 0;
        while (got[shorter] != FrameSource::kEnd) ++shorter;
        std::fprintf(errors, "kalvento compare: note: %s ends after %s, %s has more: the first %lld are compared\n",
                     clips[shorter].name.c_str(),
                     (std::to_string(frames) + (frames == 1 ? " frame" : " frames")).c_str(), clips[c].name.c_str(),
                     static_cast<long long>(frames));
        break;
      }
      break;
    }
    // Only REFERENCE and TEST are compared in full; the unfiltered clip adds a luma PSNR against
    // the reference.
    const FrameComparison frame = CompareFrames(format, clips[0].samples.get(), clips[1].samples.get());
    const double luma = Psnr(frame.lumaSquares, frame.lumaSamples, format.bits);
    // For monochrome clips, chroma is set to 0 only as a filler; it is never printed or plotted.
    const double chroma = format.mono ? 0.0 : Psnr(frame.chromaSquares, frame.chromaSamples, format.bits);
    if (perFrame) {
      report += Row(std::to_string(frames), luma, format.mono ? std::nullopt : std::optional(chroma), frame.lumaSsim);
    }
    // The per-frame series are kept only when a plot is to be drawn.
    if (!plot.empty()) {
      lumaPsnr.push_back(luma);
      if (!format.mono) chromaPsnr.push_back(chroma);
    }
    if (count == 3) {
      const size_t lumaSamples = static_cast<size_t>(format.LumaSamples());
      unfilteredPsnr.push_back(
          Psnr(SquaredError(clips[0].samples.get(), clips[2].samples.get(), lumaSamples, format.bits > 8), lumaSamples,
               format.bits));
    }
    // The clip's PSNR comes from the summed squares and samples of all frames, not from an average
    // of per-frame PSNR values.
    total.lumaSquares += frame.lumaSquares;
    total.lumaSamples += frame.lumaSamples;
    total.chromaSquares += frame.chromaSquares;
    total.chromaSamples += frame.chromaSamples;
    total.lumaSsim += frame.lumaSsim;
    ++frames;
  }
  // Reached when a clip is empty, or when one ends before the first frame.
  if (frames == 0) return fail("the clips have no frames");
  report += Row("all", Psnr(total.lumaSquares, total.lumaSamples, format.bits),
                format.mono ? std::nullopt : std::optional(Psnr(total.chromaSquares, total.chromaSamples, format.bits)),
                total.lumaSsim / static_cast<double>(frames));
  if (!plot.empty()) {
    std::string png;
    OutputFile file;
    PlotText text;
    text.title = "PSNR of " + clips[1].name + " against " + clips[0].name;
    text.unfiltered = std::move(unfilteredPsnr);
    // Encoding, writing and committing the plot all happen before the report is printed; any
    // failure returns before standard output is touched.
    if (!EncodePng(PlotPsnr(lumaPsnr, chromaPsnr, text), &png, &error) || !file.Open(plot, &error) ||
        !file.Write(png.data(), png.size(), &error) || !file.Commit(&error)) {
      return fail(error);
    }
  }
  // The report is written last, so standard output gets nothing unless every earlier step
  // succeeded.
  if (!WriteText(out, report, &error)) return fail(error);
  return 0;
}

}  // namespace

// Any bad_alloc thrown inside CompareClips becomes an "out of memory" message and the I/O status.
int RunCompare(const std::vector<std::string>& args, std::FILE* out, std::FILE* errors) {
  try {
    return CompareClips(args, out, errors);
  } catch (const std::bad_alloc&) {
    std::fprintf(errors, "kalvento compare: out of memory\n");
    return kIoError;
  }
}

}  // namespace kalvento::cli
