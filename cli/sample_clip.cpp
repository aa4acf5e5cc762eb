// SPDX-License-Identifier: LGPL-2.1-or-later
// `kalvento sample`: the synthetic test clip, drawn and noised from a seeded generator.
#include "cli/sample_clip.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "cli/command_line.h"
#include "cli/progress.h"
#include "video/frame_io.h"
#include "video/output_file.h"
#include "video/stop_signal.h"

namespace kalvento::cli {

using namespace kalvento::video;
namespace {

// A power of two lets `& kMask` wrap any coordinate, negative ones included: -3 & 1023 is 1021.
constexpr int32_t kTextureSize = 1024;  // a power of two: coordinates wrap with a mask
constexpr int32_t kMask = kTextureSize - 1;

// In tenths of an 8-bit step: 60 is a standard deviation of 6.0, 50 of 5.0.
constexpr int kLumaSigmaTenths = 60;
constexpr int kChromaSigmaTenths = 50;

// Unsigned 32-bit arithmetic wraps the same way everywhere, so a given x, y and salt give the same
// value on every build.
uint32_t Hash(uint32_t x, uint32_t y, uint32_t salt) {
  uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ salt * 0xcb1ab31fu;
  h ^= h >> 13;
  h *= 0x85ebca6bu;
  h ^= h >> 16;
  h *= 0xc2b2ae35u;
  h ^= h >> 15;
  return h;
}

// Octaves of smoothly interpolated lattice noise over the whole texture, tiling
// seamlessly: cell sizes from `largest` down, halving, each octave within +-amplitude.
std::vector<int32_t> Octaves(int32_t largest, std::initializer_list<int32_t> amplitudes, uint32_t salt) {
  std::vector<int32_t> sum(static_cast<size_t>(kTextureSize) * kTextureSize, 0);
  int32_t cell = largest;
  for (int32_t amplitude : amplitudes) {
    // Every cell size passed in is a power of two, so it divides 1024 and the lattice tiles
    // exactly; the last octave of the grain, at cell 2, has 512 cells a side.
    const int32_t cells = kTextureSize / cell;
    std::vector<int32_t> lattice(static_cast<size_t>(cells) * static_cast<size_t>(cells));
    for (int32_t j = 0; j < cells; ++j) {
      for (int32_t i = 0; i < cells; ++i) {
        // Each lattice point takes the low byte of its hash, 0..255.
        lattice[static_cast<size_t>(j * cells + i)] =
            static_cast<int32_t>(Hash(static_cast<uint32_t>(i), static_cast<uint32_t>(j), salt) & 255u);
      }
    }
    std::vector<int32_t> smooth(static_cast<size_t>(cell));  // smoothstep, 0..256
    for (int32_t offset = 0; offset < cell; ++offset) {
      // `w` is the position inside the cell in 256ths, and w*w*(768-2w)>>16 is smoothstep on that
      // scale: at w = 128 it gives 128*128*512>>16 = 128, the middle.
      const int32_t w = offset * 256 / cell;
      smooth[static_cast<size_t>(offset)] = (w * w * (768 - 2 * w)) >> 16;
    }
    for (int32_t y = 0; y < kTextureSize; ++y) {
      const int32_t* above = &lattice[static_cast<size_t>(y / cell * cells)];
      // The `% cells` wraps the last row of cells onto the first (and `right` below does the same
      // for columns), so opposite edges match and the texture tiles seamlessly.
      const int32_t* below = &lattice[static_cast<size_t>((y / cell + 1) % cells * cells)];
      const int32_t sy = smooth[static_cast<size_t>(y % cell)];
      int32_t* out = &sum[static_cast<size_t>(y) * kTextureSize];
      for (int32_t x = 0; x < kTextureSize; ++x) {
        const int32_t left = x / cell;
        const int32_t right = (left + 1) % cells;
        const int32_t sx = smooth[static_cast<size_t>(x % cell)];
        const int32_t top = above[left] * (256 - sx) + above[right] * sx;
        const int32_t bottom = below[left] * (256 - sx) + below[right] * sx;
        // `top` and `bottom` are in 256ths and their blend in 65536ths, so >>16 returns to 0..255;
        // subtracting 128 centres it and * amplitude / 128 scales it, a lattice value of 255 with
        // amplitude 30 adding 127*30/128 = 29.
        out[x] += (((top * (256 - sy) + bottom * sy) >> 16) - 128) * amplitude / 128;
      }
    }
    // A new salt gives the next octave a lattice of its own instead of a rescaled copy of this
    // one.
    ++salt;
    // Never below 1, so a list with more amplitudes than halvings still divides by a nonzero cell.
    cell = std::max(cell / 2, 1);
  }
  return sum;
}

uint8_t Clamp8(int32_t value, int32_t low = 0, int32_t high = 255) {
  return static_cast<uint8_t>(std::clamp(value, low, high));
}

// splitmix64: a small generator whose output is fixed by its integer arithmetic alone.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    // The state moves by a fixed odd step each call and the output is a mixed copy of it, so the
    // sequence depends on the seed alone.
    uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  // Approximately normal with standard deviation sigmaTenths / 10, rounded to an integer:
  // the sum of twelve uniform 16-bit values has variance 65536^2 (Irwin-Hall).
  int32_t Gaussian(int32_t sigmaTenths) {
    int64_t sum = 0;
    for (int i = 0; i < 3; ++i) {
      const uint64_t r = Next();
      sum += static_cast<int64_t>(r & 0xffff) + static_cast<int64_t>((r >> 16) & 0xffff) +
             static_cast<int64_t>((r >> 32) & 0xffff) + static_cast<int64_t>(r >> 48);
    }
    // Twelve 16-bit values have a mean of 12 * 32767.5 = 393210, whole, so the centred sum is
    // exact; its spread is about 65536, and times sigmaTenths over 655360 leaves sigmaTenths / 10.
    const int64_t scaled = (sum - 12 * 65535 / 2) * sigmaTenths;  // 12 * 32767.5, exact
    const int64_t unit = 65536 * 10;
    const int64_t shifted = scaled + unit / 2;
    // Adding half a unit and then flooring rounds half up; C++ division truncates toward zero, so
    // negatives take the ceiling of the negated value: shifted = -1 gives -((1 + 655359) / 655360)
    // = -1, the floor.
    return static_cast<int32_t>(shifted >= 0 ? shifted / unit : -((-shifted + unit - 1) / unit));
  }

 private:
  uint64_t state_;
};

}  // namespace

std::string SampleHeader() {
  // The assertion keeps the header's W and H in step with the sizes the frames are drawn at.
  static_assert(kSampleWidth == 720 && kSampleHeight == 480);
  return "YUV4MPEG2 W720 H480 F30000:1001 Ip A10:11 C420mpeg2\n";
}

// The textures use only fixed salts, never `seed_`, so the clean picture is the same for every
// seed and only the noise changes with it.
SampleClip::SampleClip(int frames, uint64_t seed) : frames_(frames), seed_(seed) {
  const size_t area = static_cast<size_t>(kTextureSize) * kTextureSize;
  for (Texture& texture : textures_) {
    texture.y.resize(area);
    texture.cb.resize(area);
    texture.cr.resize(area);
  }
  const std::vector<int32_t> mottle = Octaves(32, {30, 18, 12, 8}, 100);
  const std::vector<int32_t> wallCb = Octaves(128, {16, 8}, 200);
  const std::vector<int32_t> wallCr = Octaves(128, {16, 8}, 300);
  const std::vector<int32_t> grain = Octaves(64, {40, 20, 12, 10, 8, 6}, 400);
  const std::vector<int32_t> fabricCb = Octaves(256, {30, 15}, 500);
  const std::vector<int32_t> fabricCr = Octaves(256, {30, 15}, 600);
  const std::vector<int32_t> print = Octaves(16, {16, 10, 6}, 700);
  for (int32_t y = 0; y < kTextureSize; ++y) {
    for (int32_t x = 0; x < kTextureSize; ++x) {
      const size_t i = static_cast<size_t>(y) * kTextureSize + static_cast<size_t>(x);
      // Bricks 64 x 32, every other row shifted: toned faces, mottled, dark mortar.
      const int32_t row = y / 32;
      // Odd brick rows shift half a brick (32 pixels), wrapped with the mask at the texture's
      // edge.
      const int32_t bx = (x + (row % 2) * 32) & kMask;
      // The first 3 rows of each brick row and the first 3 columns of each brick are mortar.
      const bool mortar = y % 32 < 3 || bx % 64 < 3;
      const int32_t tone =
          static_cast<int32_t>(Hash(static_cast<uint32_t>(bx / 64), static_cast<uint32_t>(row), 7) % 41) - 20;
      // Luma is kept to 16..235 and chroma to 0..255.
      textures_[0].y[i] = Clamp8(mortar ? 50 + mottle[i] / 4 : 140 + tone + mottle[i], 16, 235);
      textures_[0].cb[i] = Clamp8(mortar ? 128 : 112 + tone / 2 + wallCb[i]);
      textures_[0].cr[i] = Clamp8(mortar ? 128 : 150 + tone / 2 + wallCr[i]);

      // Diagonal ridges over fine grain: fabric or foliage.
      const int32_t phase = (x + 2 * y) % 40;
      // A triangle wave of period 40 along x + 2y: `phase` 0..39 folds to 0..20, giving -40..40 on
      // diagonal lines.
      const int32_t ridge = (phase < 20 ? phase : 40 - phase) * 4 - 40;
      textures_[1].y[i] = Clamp8(120 + ridge + grain[i], 16, 235);
      textures_[1].cb[i] = Clamp8(140 + fabricCb[i]);
      textures_[1].cr[i] = Clamp8(110 + fabricCr[i]);

      // A checker of 24-pixel squares with soft detail: a sign or a test chart.
      const bool dark = ((x / 24) + (y / 24)) % 2 == 0;
      textures_[2].y[i] = Clamp8((dark ? 60 : 190) + print[i], 16, 235);
      textures_[2].cb[i] = Clamp8(dark ? 170 : 100);
      textures_[2].cr[i] = Clamp8(dark ? 100 : 140);
    }
  }
}

void SampleClip::Compose(int frame, std::vector<uint8_t>* y, std::vector<uint8_t>* cb, std::vector<uint8_t>* cr) const {
  // One layer: texture `t` shown over the rectangle (x0, y0, w, h) of the frame, the
  // frame pixel (x, y) showing texel (x + dx, y + dy). The whole frame when w = 0.
  auto layer = [&](const Texture& t, int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t dx, int32_t dy) {
    // Zero width stands for the whole frame, as the full-frame backgrounds below pass it.
    if (w == 0) {
      w = kSampleWidth;
      h = kSampleHeight;
    }
    // Clipping to the frame draws only the visible part of a layer that hangs off an edge; a layer
    // wholly outside draws nothing, as its loops then run empty.
    const int32_t left = std::max(x0, 0), right = std::min(x0 + w, kSampleWidth);
    const int32_t top = std::max(y0, 0), bottom = std::min(y0 + h, kSampleHeight);
    for (int32_t row = top; row < bottom; ++row) {
      for (int32_t col = left; col < right; ++col) {
        // Texel coordinates wrap with the mask, so offsets that go negative as `t` grows, such as
        // 300 - 2t, stay inside the texture.
        const size_t texel =
            static_cast<size_t>((row + dy) & kMask) * kTextureSize + static_cast<size_t>((col + dx) & kMask);
        const size_t pixel = static_cast<size_t>(row) * kSampleWidth + static_cast<size_t>(col);
        (*y)[pixel] = t.y[texel];
        (*cb)[pixel] = t.cb[texel];
        (*cr)[pixel] = t.cr[texel];
      }
    }
  };
  // Frames before frames / 2 form the first shot; with a one-frame clip `cut` is 0, and the `cut
  // == 0` test keeps that frame in the first shot.
  const int cut = frames_ / 2;
  if (frame < cut || cut == 0) {
    // The camera pans right and down over the wall; a patch of fabric moves left and
    // down faster, a small chart right and up.
    const int32_t t = frame;
    // Layers are painted in order, so each later one covers the earlier ones where they overlap.
    layer(textures_[0], 0, 0, 0, 0, 2 * t, t);
    layer(textures_[1], 480 - 5 * t, 60 + 2 * t, 200, 140, 5 * t + 100, 300 - 2 * t);
    layer(textures_[2], 60 + 3 * t, 320 - t, 96, 96, 40 - 3 * t, 30 + t);
  } else {
    // Another shot, the camera still: a piece of wall crosses the fabric, a chart drifts.
    const int32_t t = frame - cut;
    layer(textures_[1], 0, 0, 0, 0, 500, 300);
    layer(textures_[0], 100 + 4 * t, 260 - 3 * t, 160, 160, 700 - 4 * t, 3 * t);
    layer(textures_[2], 520, 40 + t, 72, 72, 10, 10 - t);
  }
}

// The picture is composed at full size in all three planes, then luma is copied and chroma halved
// both ways; the output is the Y plane followed by the Cb and Cr planes of area / 4 bytes each.
void SampleClip::Render(int frame, uint8_t* samples) const {
  const size_t area = static_cast<size_t>(kSampleWidth) * kSampleHeight;
  std::vector<uint8_t> y(area), cb(area), cr(area);
  Compose(frame, &y, &cb, &cr);
  std::memcpy(samples, y.data(), area);
  uint8_t* outCb = samples + area;
  uint8_t* outCr = outCb + area / 4;
  const int32_t chromaWidth = kSampleWidth / 2;
  for (int32_t row = 0; row < kSampleHeight / 2; ++row) {
    for (int32_t col = 0; col < chromaWidth; ++col) {
      const size_t a = static_cast<size_t>(2 * row) * kSampleWidth + static_cast<size_t>(2 * col);
      const size_t c = static_cast<size_t>(row) * chromaWidth + static_cast<size_t>(col);
      // Each chroma sample is the rounded mean of a 2 x 2 block: 100, 101, 101 and 102 sum to 404,
      // and (404 + 2) >> 2 is 101.
      outCb[c] = static_cast<uint8_t>((cb[a] + cb[a + 1] + cb[a + kSampleWidth] + cb[a + kSampleWidth + 1] + 2) >> 2);
      outCr[c] = static_cast<uint8_t>((cr[a] + cr[a + 1] + cr[a + kSampleWidth] + cr[a + kSampleWidth + 1] + 2) >> 2);
    }
  }
}

void SampleClip::AddNoise(int frame, uint8_t* samples) const {
  const size_t area = static_cast<size_t>(kSampleWidth) * kSampleHeight;
  // Each frame seeds its own generator from the seed and its number, so a frame's noise depends on
  // neither the frames before it nor the order they are drawn in.
  Random random(seed_ * 0x9e3779b97f4a7c15u + static_cast<uint64_t>(frame));
  for (size_t i = 0; i < kSampleFrameBytes; ++i) {
    // The first `area` bytes are luma; everything after is chroma.
    const int32_t sigma = i < area ? kLumaSigmaTenths : kChromaSigmaTenths;
    samples[i] = Clamp8(samples[i] + random.Gaussian(sigma));
  }
}

std::string SampleHelp() {
  return "usage: kalvento sample -o NOISY [--clean CLEAN] [--frames N] [--seed S] [-y]\n"
         "\n"
         "Writes a synthetic yuv4mpeg2 clip, the same on every machine: 720 x 480 4:2:0 at 30000/1001 fps,\n"
         "N frames (default 60, about 2 seconds) of detailed textures: a panning shot with objects moving\n"
         "at other speeds, a hard scene cut at frame N / 2, a still shot with objects moving across it, and\n"
         "noise of Gaussian shape (standard deviation 6 in luma and 5 in chroma, 8-bit units)\n"
         "drawn from seed S (default 1). --clean writes the same clip without noise,\n"
         "the reference for kalvento compare. - writes to standard output. -y, --overwrite replaces a clip\n"
         "that exists (without it, it is refused).\n"
         "Exit status: 0 done, 1 output error, 2 usage error.\n";
}

int RunSample(const std::vector<std::string>& args, std::FILE* errors) {
  std::string noisyPath;
  std::string cleanPath;
  int frames = kSampleFrames;
  uint64_t seed = 1;
  auto usage = [errors](const std::string& message) {
    std::fprintf(errors, "kalvento sample: %s\n", message.c_str());
    return 2;
  };
  // Accepts only digits, at most 20 of them, so signs and spaces are rejected; the test before
  // each step refuses a value above `limit`: with limit 100000, value 10000 and digit 1 give
  // (99999) / 10 = 9999 < 10000, refused, while digit 0 gives 10000, accepted.
  auto number = [](const std::string& text, uint64_t limit) -> std::optional<uint64_t> {
    if (text.empty() || text.size() > 20) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      const uint64_t digit = static_cast<uint64_t>(c - '0');
      if (value > (limit - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
    return value;
  };
  std::optional<std::string> noisyOption, cleanOption, framesOption, seedOption;
  bool overwrite = false;
  CommandLine line;
  line.Flag("-y,--overwrite", &overwrite);
  line.Value("-o,--output", &noisyOption);
  line.Value("--clean", &cleanOption);
  line.Value("--frames", &framesOption);
  line.Value("--seed", &seedOption);
  std::vector<std::string> words;
  std::string problem;
  switch (line.Parse(args, &words, &problem)) {
    case CommandLine::kHelp:
      // Help goes to standard output and exits 0; a failure to write it is an output error, 1.
      if (WriteText(stdout, SampleHelp(), &problem)) return 0;
      std::fprintf(errors, "kalvento sample: %s\n", problem.c_str());
      return 1;
    case CommandLine::kError:
      return usage(problem);
    case CommandLine::kParsed:
      break;
  }
  if (!words.empty()) return usage("unexpected argument '" + words[0] + "'");
  noisyPath = noisyOption.value_or("");
  cleanPath = cleanOption.value_or("");
  if (framesOption) {
    const auto n = number(*framesOption, 100000);
    if (!n || *n < 1) return usage("--frames must be 1..100000, got '" + *framesOption + "'");
    frames = static_cast<int>(*n);
  }
  if (seedOption) {
    const auto n = number(*seedOption, UINT64_MAX);
    if (!n) return usage("--seed must be a whole number 0..18446744073709551615, got '" + *seedOption + "'");
    seed = *n;
  }
  if (noisyPath.empty()) return usage("no output given: use -o NOISY (or -o - for standard output)");
  if (noisyPath == cleanPath) return usage("the noisy and the clean clip must go to different places");
  // Either clip may be "-", and video is refused when standard output is a terminal.
  if ((noisyPath == "-" || cleanPath == "-") && IsTerminal(stdout)) {
    return usage("will not write video to a terminal: send standard output to a file or a pipe, or name a file");
  }

  // As denoise: a clip that exists is replaced only with -y.
  for (const std::string* path : {&noisyPath, &cleanPath}) {
    // A non-empty answer from ReplacedFile refuses the path unless -y was given; an empty clean
    // path is skipped.
    if (!path->empty() && !overwrite && !ReplacedFile(*path).empty()) {
      std::fprintf(errors, "kalvento sample: '%s' already exists: give -y (--overwrite) to replace it\n",
                   path->c_str());
      return 1;
    }
  }
  std::string error;
  OutputFile noisy;
  OutputFile clean;
  // Both outputs are opened before the textures are built, so a bad path fails before that work.
  if (!noisy.Open(noisyPath, &error) || (!cleanPath.empty() && !clean.Open(cleanPath, &error))) {
    std::fprintf(errors, "kalvento sample: %s\n", error.c_str());
    return 1;
  }
  const SampleClip clip(frames, seed);
  const std::string header = SampleHeader();
  // One buffer holds the "FRAME\n" tag and the samples behind it, so each frame is a single write.
  std::vector<uint8_t> frame(6 + kSampleFrameBytes);
  std::memcpy(frame.data(), "FRAME\n", 6);
  bool ok = noisy.Write(header.data(), header.size(), &error) &&
            (cleanPath.empty() || clean.Write(header.data(), header.size(), &error));
  CatchStopSignals();
  for (int n = 0; ok && n < frames; ++n) {
    if (StopSignal() != 0) {
      std::fprintf(errors, "kalvento sample: interrupted\n");
      return 1;
    }
    clip.Render(n, frame.data() + 6);
    // The clean frame is written before AddNoise changes the same buffer in place; swapping the
    // two would write noise into the clean clip.
    if (!cleanPath.empty()) ok = clean.Write(frame.data(), frame.size(), &error);
    clip.AddNoise(n, frame.data() + 6);
    // `ok &&` stops the noisy write and the loop once the clean write has failed.
    ok = ok && noisy.Write(frame.data(), frame.size(), &error);
  }
  // Both written out before either is committed: a failure of one leaves neither.
  ok = ok && noisy.Flush(&error) && (cleanPath.empty() || clean.Flush(&error)) && noisy.Commit(&error) &&
       (cleanPath.empty() || clean.Commit(&error));
  if (!ok) {
    std::fprintf(errors, "kalvento sample: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace kalvento::cli
