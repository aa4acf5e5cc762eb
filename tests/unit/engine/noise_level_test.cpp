// SPDX-License-Identifier: LGPL-2.1-or-later
// The shot's noise as the analysis measures it on made-up clips: clean, textured, shaking
// and interlaced pictures, white and correlated noise, chroma noise; and a shot's own
// measure after a cut.
#include "engine/noise_level.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/frame_analysis.h"

namespace kalvento::engine {
namespace {

// A photograph-like picture: broad waves and, where `grain`, fine detail in places
// (bilinear, so that sub-pixel motion moves it as a camera would).
struct Picture {
  double phase[3], length[3];
  std::vector<double> detail;  // 256 x 256, repeated
  Picture(uint32_t seed, double grain) {
    std::mt19937 random(seed);
    for (int i = 0; i < 3; ++i) {
      phase[i] = static_cast<double>(random() % 628) / 100.0;
      length[i] = 7.0 + static_cast<double>(random() % 100) / 5.0;
    }
    // As in a photograph, fine detail in places (foliage, fabric) and little in others (sky, walls).
    std::uniform_real_distribution<double> fine(-grain, grain);
    detail.resize(256 * 256);
    for (size_t i = 0; i < detail.size(); ++i) {
      const double x = static_cast<double>(i % 256), y = static_cast<double>(i / 256);
      const double place = 0.5 + 0.5 * std::sin(x / 21.0) * std::sin(y / 17.0);
      detail[i] = fine(random) * place * place;
    }
  }
  double Detail(int64_t x, int64_t y) const { return detail[static_cast<size_t>((y & 255) * 256 + (x & 255))]; }
  double At(double x, double y) const {
    const double fx = std::floor(x), fy = std::floor(y), ax = x - fx, ay = y - fy;
    const auto ix = static_cast<int64_t>(fx), iy = static_cast<int64_t>(fy);
    const double fine = (1 - ay) * ((1 - ax) * Detail(ix, iy) + ax * Detail(ix + 1, iy)) +
                        ay * ((1 - ax) * Detail(ix, iy + 1) + ax * Detail(ix + 1, iy + 1));
    return 120 + 30 * std::sin(x / length[0] + phase[0]) + 25 * std::sin(y / length[1] + phase[1]) +
           20 * std::sin((x + y) / length[2] + phase[2]) + fine;
  }
};

struct Clip {
  double grain = 0;         // the picture's fine detail, levels
  double shake = 0;         // a random move of up to this many pixels each way per frame
  double panX = 0;          // a steady pan, pixels per frame
  bool interlaced = false;  // 480 lines, the odd field half a frame later
  double luma = 0;          // white noise sigma
  double correlated = 0;    // noise smoothed over 3 x 3 pixels, this sigma per pixel
  double chroma = 0;        // white noise on the chroma samples (4:2:0)
};

constexpr int32_t kWidth = 160, kHeight = 112;

// Frame `t` of `clip`, `height` lines, in the filter's pixels.
std::vector<YcPixel> Frame(const Clip& clip, const Picture& picture, int t, int32_t height, std::mt19937* random) {
  std::normal_distribution<double> white(0.0, 1.0);
  std::uniform_real_distribution<double> jolt(-clip.shake, clip.shake);
  const double sx = clip.panX * t + (clip.shake > 0 ? jolt(*random) : 0);
  const double sy = clip.shake > 0 ? jolt(*random) : 0;
  const size_t count = static_cast<size_t>(kWidth) * static_cast<size_t>(height);
  std::vector<double> extra(count, 0.0);
  if (clip.correlated > 0) {
    std::vector<double> raw(count);
    for (double& r : raw) r = white(*random);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        double sum = 0;
        for (int32_t v = -1; v <= 1; ++v) {
          for (int32_t u = -1; u <= 1; ++u) {
            const int32_t xx = std::clamp(x + u, 0, kWidth - 1), yy = std::clamp(y + v, 0, height - 1);
            sum += raw[static_cast<size_t>(yy * kWidth + xx)];
          }
        }
        extra[static_cast<size_t>(y * kWidth + x)] = sum / 3.0 * clip.correlated;  // the mean of 9 has sigma 1/3
      }
    }
  }
  std::vector<YcPixel> pixels(count);
  for (int32_t y = 0; y < height; ++y) {
    // Interlaced: the odd lines are the picture half a frame's motion later.
    const double late = clip.interlaced && (y % 2 == 1) ? 0.5 : 0.0;
    for (int32_t x = 0; x < kWidth; ++x) {
      double value = picture.At(x + sx + clip.panX * late + 300, y + sy + 300);
      value += extra[static_cast<size_t>(y * kWidth + x)] + clip.luma * white(*random);
      pixels[static_cast<size_t>(y * kWidth + x)].y =
          static_cast<int16_t>(std::lround(std::clamp(value, 0.0, 255.0) * 16));
    }
  }
  // Chroma: a smooth tint, its 4:2:0 samples each over 2 x 2 pixels.
  for (int32_t y = 0; y < height; y += 2) {
    for (int32_t x = 0; x < kWidth; x += 2) {
      const double base = 10 * std::sin((x + sx) / 23.0);
      const double cb = base + clip.chroma * white(*random), cr = -base + clip.chroma * white(*random);
      for (int32_t v = 0; v < 2 && y + v < height; ++v) {
        for (int32_t u = 0; u < 2; ++u) {
          YcPixel& p = pixels[static_cast<size_t>((y + v) * kWidth + x + u)];
          p.cb = static_cast<int16_t>(std::lround(std::clamp(cb, -128.0, 127.0) * 16));
          p.cr = static_cast<int16_t>(std::lround(std::clamp(cr, -128.0, 127.0) * 16));
        }
      }
    }
  }
  return pixels;
}

// The shot's noise as the analysis has it after `frames` frames.
ShotNoise Measure(const Clip& clip, int frames = 3) {
  const int32_t height = clip.interlaced ? 480 : kHeight;
  const Picture picture(7, clip.grain);
  std::mt19937 random(5);
  FrameAnalysis analysis(true, true, frames);
  ShotNoise noise;
  for (int t = 0; t < frames; ++t) {
    const std::vector<YcPixel> frame = Frame(clip, picture, t, height, &random);
    const FrameFindings found = analysis.Next(frame.data(), kWidth, height, kWidth);
    if (found.noise) noise = *found.noise;
  }
  return noise;
}

TEST(NoiseLevel, ReadsTheNoiseNotThePicture) {
  const struct {
    const char* name;
    Clip clip;
    double luma, chroma;  // the sigma to read (chroma < 0: not checked)
    double tolerance;
  } cases[] = {
      {"clean", {}, 0, 0, 0.5},
      {"clean textured", {.grain = 40}, 0, -1, 0.5},
      {"clean textured, shaking", {.grain = 40, .shake = 2.5}, 0, -1, 1.2},
      {"clean textured, panning", {.grain = 40, .panX = 1.5}, 0, -1, 1.2},
      {"clean 480i, panning", {.grain = 40, .panX = 3, .interlaced = true}, 0, -1, 1.2},
      {"white 3", {.grain = 10, .luma = 3}, 3, 0, 0.4},
      {"white 6, shaking", {.grain = 10, .shake = 2.5, .luma = 6}, 6, -1, 0.7},
      {"white 12", {.grain = 10, .luma = 12}, 12, -1, 1.2},
      {"white 6, 480i", {.grain = 10, .panX = 2, .interlaced = true, .luma = 6}, 6, -1, 0.7},
      {"correlated 8", {.grain = 10, .correlated = 8}, 8, -1, 1.2},
      {"chroma 10, luma 2", {.grain = 10, .luma = 2, .chroma = 10}, 2, 10, 1.0},
  };
  for (const auto& c : cases) {
    const ShotNoise noise = Measure(c.clip);
    EXPECT_EQ(noise.frames, 3) << c.name;
    EXPECT_NEAR(noise.lumaTenths / 10.0, c.luma, c.tolerance) << c.name;
    if (c.chroma >= 0) {
      EXPECT_NEAR(noise.chromaTenths / 10.0, c.chroma, std::max(0.5, c.chroma * 0.1)) << c.name;
    }
  }
}

// Each shot is measured on its own first frames: a quiet shot cut into a noisy one (and
// back) reads each shot's noise, the frame after a cut from itself alone, and a shot of
// one frame from that frame.
TEST(NoiseLevel, EachShotIsMeasuredAfresh) {
  const Picture a(3, 10), b(9, 10);
  const Clip quiet{.luma = 3}, noisy{.luma = 12};
  std::mt19937 random(1);
  FrameAnalysis analysis(true, true, 3);
  struct Step {
    const Picture* picture;
    const Clip* clip;
  };
  const Step steps[] = {{&a, &quiet}, {&a, &quiet}, {&a, &quiet}, {&a, &quiet}, {&b, &noisy},
                        {&b, &noisy}, {&b, &noisy}, {&b, &noisy}, {&a, &quiet}, {&a, &quiet}};
  std::vector<ShotNoise> seen;
  std::vector<bool> cuts;
  for (int t = 0; t < 10; ++t) {
    const std::vector<YcPixel> frame = Frame(*steps[t].clip, *steps[t].picture, t, kHeight, &random);
    const FrameFindings found = analysis.Next(frame.data(), kWidth, kHeight, kWidth);
    cuts.push_back(found.cut);
    seen.push_back(found.noise.value_or(ShotNoise{-1, -1, -1}));
  }
  EXPECT_EQ(cuts, (std::vector<bool>{false, false, false, false, true, false, false, false, true, false}));
  // Frames measured: the first three of each shot, none after.
  const int frames[] = {1, 2, 3, -1, 1, 2, 3, -1, 1, 2};
  for (int t = 0; t < 10; ++t) EXPECT_EQ(seen[static_cast<size_t>(t)].frames, frames[t]) << t;
  EXPECT_NEAR(seen[2].lumaTenths / 10.0, 3, 0.4);
  EXPECT_NEAR(seen[6].lumaTenths / 10.0, 12, 1.2);
  EXPECT_NEAR(seen[9].lumaTenths / 10.0, 3, 0.5);
  // After a discontinuity the next frame starts a shot as a cut does.
  analysis.Reset();
  const std::vector<YcPixel> frame = Frame(noisy, b, 0, kHeight, &random);
  const FrameFindings found = analysis.Next(frame.data(), kWidth, kHeight, kWidth);
  ASSERT_TRUE(found.noise);
  EXPECT_EQ(found.noise->frames, 1);
}

// The same answer wherever the frame lies in memory, and zeroes where no block fits.
TEST(NoiseLevel, PaddedRowsAndTinyFrames) {
  const Picture picture(4, 10);
  const Clip clip{.luma = 6};
  std::mt19937 random(2);
  const std::vector<YcPixel> first = Frame(clip, picture, 0, kHeight, &random);
  const std::vector<YcPixel> second = Frame(clip, picture, 1, kHeight, &random);
  const ShotNoise packed = TemporalNoise(second.data(), first.data(), kWidth, kHeight, kWidth, kWidth, Pan{});
  std::vector<YcPixel> padded(static_cast<size_t>((kWidth + 8) * kHeight), YcPixel{4000, 900, -900});
  for (int32_t y = 0; y < kHeight; ++y) {
    std::copy_n(second.begin() + y * kWidth, kWidth, padded.begin() + y * (kWidth + 8));
  }
  const ShotNoise spatial = SpatialNoise(second.data(), kWidth, kHeight, kWidth);
  const ShotNoise spatialPadded = SpatialNoise(padded.data(), kWidth, kHeight, kWidth + 8);
  EXPECT_EQ(spatial.lumaTenths, spatialPadded.lumaTenths);
  EXPECT_EQ(spatial.chromaTenths, spatialPadded.chromaTenths);
  const ShotNoise temporalPadded =
      TemporalNoise(padded.data(), first.data(), kWidth, kHeight, kWidth + 8, kWidth, Pan{});
  EXPECT_EQ(temporalPadded.lumaTenths, packed.lumaTenths);
  EXPECT_EQ(temporalPadded.chromaTenths, packed.chromaTenths);
  EXPECT_NEAR(packed.lumaTenths / 10.0, 6, 0.8);
  // A pan that leaves no block inside both frames, and frames smaller than a block.
  EXPECT_EQ(TemporalNoise(second.data(), first.data(), kWidth, kHeight, kWidth, kWidth, Pan{kWidth, 0}).lumaTenths, 0);
  EXPECT_EQ(TemporalNoise(second.data(), first.data(), 15, 15, kWidth, kWidth, Pan{}).lumaTenths, 0);
  EXPECT_EQ(SpatialNoise(second.data(), 17, 17, kWidth).lumaTenths, 0);
  EXPECT_EQ(TemporalNoise(nullptr, first.data(), kWidth, kHeight, kWidth, kWidth, Pan{}).lumaTenths, 0);
}

}  // namespace
}  // namespace kalvento::engine
