// SPDX-License-Identifier: LGPL-2.1-or-later
// The plug-in's `live` is the engine's forward chain: its frames are the bytes `kalvento
// denoise --preset live` writes for the same frames (the plug-in's converted pixels, a
// 12-bit 4:4:4 Y4M), converted back to RGBA; a time that does not follow restarts it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cli_helpers.h"
#include "frei0r/instance.h"
#include "frei0r/rgba_convert.h"

namespace kalvento::frei0r {
namespace {

using testing::Kalvento;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

constexpr int32_t kWidth = 64, kHeight = 48, kFrames = 8;
constexpr size_t kPixels = size_t{kWidth} * kHeight;

using Frame = std::vector<uint32_t>;

// A noisy picture panning right, cut to another at frame 5; alpha varies.
std::vector<Frame> Clip() {
  std::mt19937 random(5);
  std::vector<Frame> clip(kFrames, Frame(kPixels));
  for (int32_t f = 0; f < kFrames; ++f) {
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        const int32_t u = x + 2 * f;
        uint8_t rgba[4];
        for (int c = 0; c < 3; ++c) {
          const int32_t base = f < 5 ? 40 + (u * 3 + y * (c + 1)) % 160 : 200 - (y * 2 + c * 30) % 120;
          rgba[c] = static_cast<uint8_t>(base + static_cast<int32_t>(random() % 25) - 12);
        }
        rgba[3] = static_cast<uint8_t>(255 - x);
        std::memcpy(&clip[static_cast<size_t>(f)][static_cast<size_t>(y) * kWidth + x], rgba, 4);
      }
    }
  }
  return clip;
}

// The frames as the plug-in hands them to the engine: 12-bit 4:4:4 samples of its pixels.
std::string Y4mOf(const std::vector<Frame>& clip) {
  std::string y4m = "YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C444p12\n";
  std::vector<KalventoPixel> pixels(kPixels);
  for (const Frame& frame : clip) {
    RgbaToFilter(MatrixForHeight(kHeight), reinterpret_cast<const uint8_t*>(frame.data()), pixels.data(), kPixels);
    y4m += "FRAME\n";
    for (int plane = 0; plane < 3; ++plane) {
      for (const KalventoPixel& pixel : pixels) {
        const int32_t sample = plane == 0 ? pixel.y : (plane == 1 ? pixel.cb : pixel.cr) + 2048;
        y4m += static_cast<char>(sample & 0xff);
        y4m += static_cast<char>(sample >> 8);
      }
    }
  }
  return y4m;
}

// The program's output frames back to RGBA, as the plug-in converts its pixels.
std::vector<Frame> FramesOf(const std::string& y4m, const std::vector<Frame>& clip) {
  std::vector<Frame> frames;
  size_t at = y4m.find('\n') + 1;
  std::vector<KalventoPixel> pixels(kPixels);
  for (const Frame& input : clip) {
    at += 6;  // FRAME
    if (at + 6 * kPixels > y4m.size()) break;
    auto sample = [&](int plane, size_t i) {
      const size_t byte = at + 2 * (plane * kPixels + i);
      return static_cast<int32_t>(static_cast<uint8_t>(y4m[byte]) | static_cast<uint8_t>(y4m[byte + 1]) << 8);
    };
    for (size_t i = 0; i < kPixels; ++i) {
      pixels[i] = {static_cast<int16_t>(sample(0, i)), static_cast<int16_t>(sample(1, i) - 2048),
                   static_cast<int16_t>(sample(2, i) - 2048)};
    }
    at += 6 * kPixels;
    frames.emplace_back(kPixels);
    FilterToRgba(MatrixForHeight(kHeight), pixels.data(), reinterpret_cast<const uint8_t*>(input.data()),
                 reinterpret_cast<uint8_t*>(frames.back().data()), kPixels);
  }
  return frames;
}

// The clip through one `live` instance at 25 frames a second, on `threads`.
std::vector<Frame> Live(const std::vector<Frame>& clip, int32_t threads) {
  auto instance = Instance::Create(kWidth, kHeight, threads);
  instance->SetString(kPresetParameter, "live");
  std::vector<Frame> out;
  for (int32_t f = 0; f < kFrames; ++f) {
    out.emplace_back(kPixels);
    instance->Update(f / 25.0, clip[static_cast<size_t>(f)].data(), out.back().data());
  }
  return out;
}

TEST(Frei0rLive, GivesTheProgramsBytesOnTheSameFrames) {
  const std::vector<Frame> clip = Clip();
  TempDir dir;
  WriteFile(dir.path() / "in.y4m", Y4mOf(clip));
  const auto run = Kalvento({"denoise", (dir.path() / "in.y4m").string(), "-o", (dir.path() / "out.y4m").string(), "-y",
                             "-q", "--preset", "live"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<Frame> program = FramesOf(ReadFile(dir.path() / "out.y4m"), clip);
  ASSERT_EQ(program.size(), clip.size());

  const std::vector<Frame> out = Live(clip, 1);
  int32_t changed = 0;
  for (int32_t f = 0; f < kFrames; ++f) {
    EXPECT_EQ(out[static_cast<size_t>(f)], program[static_cast<size_t>(f)]) << "frame " << f;
    changed += out[static_cast<size_t>(f)] != clip[static_cast<size_t>(f)];
  }
  EXPECT_GE(changed, kFrames - 2);  // all but the first and the cut at most
  EXPECT_EQ(Live(clip, 3), out) << "on three threads";

  // A jump in time (an editor's seek from frame 2 to 6) starts the passes afresh there:
  // that frame is not the continued run's, and the next is filtered again.
  auto instance = Instance::Create(kWidth, kHeight, 1);
  instance->SetString(kPresetParameter, "live");
  Frame frame(kPixels);
  for (const int32_t f : {0, 1, 2, 6, 7}) {
    instance->Update(f / 25.0, clip[static_cast<size_t>(f)].data(), frame.data());
    if (f == 2) {
      EXPECT_EQ(frame, out[2]);
    } else if (f == 6) {
      EXPECT_NE(frame, out[6]) << "the frame after the seek";
    } else if (f == 7) {
      EXPECT_NE(frame, clip[7]) << "the frame after that";
    }
  }
}

}  // namespace
}  // namespace kalvento::frei0r
