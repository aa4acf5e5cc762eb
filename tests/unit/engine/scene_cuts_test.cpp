// SPDX-License-Identifier: LGPL-2.1-or-later
// The host's scene-cut detector on made-up shots: noisy pans and zooms, still shots, flat
// and black clips, fades, hard cuts; the pan that aligned passes follow; and the noise
// estimate that --preset auto reads.
#include "engine/scene_cuts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/global_motion.h"
#include "engine/noise_level.h"
#include "engine/thread_pool.h"
#include "run_program.h"

namespace kalvento::engine {
namespace {

constexpr int32_t kWidth = 160, kHeight = 96;

// A picture like a photograph: broad shapes and fine detail, its phases by `seed`; sampled
// at (x, y) in its own coordinates, 8-bit levels.
struct Picture {
  // Broad waves in several directions at incommensurate lengths: no shift of one picture
  // resembles another.
  double phase[4], angle[4], length[4];
  std::vector<uint8_t> detail;  // 512 x 512, repeated
  // `grain`: the fine detail's range in levels (0: none).
  explicit Picture(uint32_t seed, uint32_t grain = 31) {
    std::mt19937 random(seed);
    for (int i = 0; i < 4; ++i) {
      phase[i] = static_cast<double>(random() % 1000) / 100.0;
      angle[i] = static_cast<double>(random() % 1000) / 318.0;
      length[i] = 9.0 + static_cast<double>(random() % 1000) / 40.0;
    }
    detail.resize(512 * 512);
    for (uint8_t& d : detail) d = static_cast<uint8_t>(grain > 0 ? random() % grain : 15);
  }
  double At(double x, double y) const {
    double broad = 0;
    for (int i = 0; i < 4; ++i) {
      broad += 22 * std::sin((x * std::cos(angle[i]) + y * std::sin(angle[i])) / length[i] + phase[i]);
    }
    const auto dx = static_cast<uint32_t>(static_cast<int64_t>(std::floor(x)) & 511);
    const auto dy = static_cast<uint32_t>(static_cast<int64_t>(std::floor(y)) & 511);
    return 113 + broad + detail[dy * 512 + dx];
  }
};

struct Shot {
  const Picture* picture;  // nullptr: flat at `level`
  double level;
  double dx, dy;    // pan per frame, pixels
  double zoom;      // scale change per frame (0: none)
  double fadeFrom;  // brightness factor at the shot's start, rising to 1 at `fadeFrames`
  int fadeFrames;
};

// Frame `t` of `shot` with Gaussian noise of `sigma` levels, in the filter's pixels.
std::vector<YcPixel> Frame(const Shot& shot, int t, double sigma, std::mt19937* random, int32_t width = kWidth,
                           int32_t height = kHeight) {
  std::normal_distribution<double> noise(0.0, sigma);
  std::vector<YcPixel> pixels(static_cast<size_t>(width * height));
  const double scale = 1.0 + shot.zoom * t;
  const double fade =
      shot.fadeFrames > 0 ? shot.fadeFrom + (1 - shot.fadeFrom) * std::min(1.0, double(t) / shot.fadeFrames) : 1.0;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const double sx = (x - width / 2) / scale + width / 2 + shot.dx * t;
      const double sy = (y - height / 2) / scale + height / 2 + shot.dy * t;
      double value = (shot.picture != nullptr ? shot.picture->At(sx + 1000, sy + 1000) : shot.level) * fade;
      if (sigma > 0) value += noise(*random);
      pixels[static_cast<size_t>(y * width + x)].y =
          static_cast<int16_t>(std::lround(std::clamp(value, 0.0, 255.0) * 16));
    }
  }
  return pixels;
}

// The pan of each frame from the one before, on shots as above (at 320 x 240 it reaches
// 67 pixels a frame; the 480-line frames, of woven fields, move by whole lines of a field).
TEST(GlobalMotion, FindsThePanOrStandsStill) {
  const Picture a(1);
  struct Case {
    const char* what;
    Shot shot;
    double sigma;
    int32_t width, height;
    Pan pan;        // every frame's after the first
    int32_t slack;  // how far from it each component may be
  };
  const Case cases[] = {
      {"still shot, noisy", {&a, 0, 0, 0, 0, 0, 0}, 12, 320, 240, {0, 0}, 0},
      {"flat grey, noisy", {nullptr, 128, 0, 0, 0, 0, 0}, 12, 320, 240, {0, 0}, 0},
      {"black, clean", {nullptr, 16, 0, 0, 0, 0, 0}, 0, 320, 240, {0, 0}, 0},
      {"slow pan, noisy", {&a, 0, 3, 1, 0, 0, 0}, 12, 320, 240, {3, 1}, 0},
      {"pan left and down", {&a, 0, -9, 4, 0, 0, 0}, 6, 320, 240, {-9, 4}, 0},
      {"fast diagonal pan", {&a, 0, 25, -17, 0, 0, 0}, 3, 320, 240, {25, -17}, 0},
      {"fastest pan found", {&a, 0, -58, 0, 0, 0, 0}, 3, 320, 240, {-58, 0}, 0},
      {"sub-pixel pan", {&a, 0, 2.5, 0, 0, 0, 0}, 6, 320, 240, {2, 0}, 1},
      {"fields: two lines a frame", {&a, 0, -2, 2, 0, 0, 0}, 6, 720, 480, {-2, 2}, 0},
      {"fields: odd lines a frame, never an odd dy", {&a, 0, 2, 3, 0, 0, 0}, 6, 720, 480, {2, 3}, 3},
      {"small frame", {&a, 0, 2, 1, 0, 0, 0}, 3, 160, 96, {2, 1}, 0},
  };
  // Under an emulator the made-up frames cost most of the time: fewer of them there, and
  // one frame of woven fields (the frame of 720 x 480 costs four of 320 x 240).
  const bool light = testing::HeavyTestsOnLess();
  const int frames = light ? 2 : 6;
  for (const Case& c : cases) {
    if (light && c.height == 480 && c.slack == 0) continue;
    std::mt19937 random(11);
    GlobalMotion motion;
    for (int t = 0; t < frames; ++t) {
      const std::vector<YcPixel> frame = Frame(c.shot, t, c.sigma, &random, c.width, c.height);
      const Pan pan = motion.Next(frame.data(), c.width, c.height, c.width);
      const Pan expected = t == 0 ? Pan{} : c.pan;
      EXPECT_LE(std::abs(pan.dx - expected.dx), c.slack) << c.what << " frame " << t << ": " << pan.dx;
      EXPECT_LE(std::abs(pan.dy - expected.dy), c.slack) << c.what << " frame " << t << ": " << pan.dy;
      if (c.height == 480) {
        EXPECT_EQ(pan.dy % 2, 0) << c.what << " frame " << t;
      }
    }
  }
}

// A fresh start, a new size and frames too small to search give (0, 0), never a read
// outside the frame.
TEST(GlobalMotion, StandsStillWhereItCannotTell) {
  const Picture a(2);
  const Shot pan{&a, 0, 4, 2, 0, 0, 0};
  std::mt19937 random(3);
  GlobalMotion motion;
  const std::vector<YcPixel> first = Frame(pan, 0, 3, &random, 320, 240);
  const std::vector<YcPixel> second = Frame(pan, 1, 3, &random, 320, 240);
  EXPECT_EQ(motion.Next(first.data(), 320, 240, 320), Pan{});
  EXPECT_EQ(motion.Next(second.data(), 320, 240, 320), (Pan{4, 2}));
  motion.Reset();
  EXPECT_EQ(motion.Next(first.data(), 320, 240, 320), Pan{});
  // The same pixels read as a 240 x 320 frame: a new size.
  EXPECT_EQ(motion.Next(second.data(), 240, 320, 240), Pan{});
  // Rows padded out to a pitch: the same answer as packed rows.
  std::vector<YcPixel> padded(static_cast<size_t>(336 * 240));
  for (size_t y = 0; y < 240; ++y) std::copy_n(first.begin() + y * 320, 320, padded.begin() + y * 336);
  GlobalMotion pitched;
  pitched.Next(padded.data(), 320, 240, 336);
  for (size_t y = 0; y < 240; ++y) std::copy_n(second.begin() + y * 320, 320, padded.begin() + y * 336);
  EXPECT_EQ(pitched.Next(padded.data(), 320, 240, 336), (Pan{4, 2}));
  for (const auto& [width, height] : {std::pair<int32_t, int32_t>{1, 1}, {16, 16}, {40, 8}, {19, 300}, {96, 64}}) {
    GlobalMotion tiny;
    const std::vector<YcPixel> frame = Frame(pan, 0, 3, &random, width, height);
    EXPECT_EQ(tiny.Next(frame.data(), width, height, width), Pan{});
    EXPECT_EQ(tiny.Next(frame.data(), width, height, width), Pan{}) << width << " x " << height;
  }
}

TEST(SceneCutDetector, FindsHardCutsAndNothingElse) {
  const Picture a(1), b(2), d(3);
  struct Case {
    const char* what;
    std::vector<std::pair<Shot, int>> shots;  // each shot and its frames
    double sigma;
    std::vector<int> cuts;
  };
  const Case cases[] = {
      {"noisy pan", {{{&a, 0, 3, 1, 0, 0, 0}, 40}}, 12, {}},
      {"fast noisy pan", {{{&a, 0, 9, 0, 0, 0, 0}, 30}}, 6, {}},
      {"steady zoom", {{{&a, 0, 0, 0, 0.02, 0, 0}, 30}}, 6, {}},
      {"pan starting from still", {{{&a, 0, 0, 0, 0, 0, 0}, 10}, {{&a, 0, 2, 0, 0, 0, 0}, 20}}, 6, {}},
      {"still shot, clean", {{{&a, 0, 0, 0, 0, 0, 0}, 20}}, 0, {}},
      {"flat grey, noisy", {{{nullptr, 128, 0, 0, 0, 0, 0}, 30}}, 12, {}},
      {"black, noisy", {{{nullptr, 0, 0, 0, 0, 0, 0}, 30}}, 6, {}},
      {"black, clean", {{{nullptr, 16, 0, 0, 0, 0, 0}, 30}}, 0, {}},
      {"fade in from black", {{{&a, 0, 1, 0, 0, 0, 25}, 30}}, 3, {}},
      {"pans cut together",
       {{{&a, 0, 3, 1, 0, 0, 0}, 12}, {{&b, 0, -2, 0, 0, 0, 0}, 12}, {{&d, 0, 0, 2, 0, 0, 0}, 12}},
       12,
       {12, 24}},
      {"still shots cut together", {{{&a, 0, 0, 0, 0, 0, 0}, 8}, {{&b, 0, 0, 0, 0, 0, 0}, 8}}, 3, {8}},
      {"a zoom cut into a pan", {{{&a, 0, 0, 0, 0.02, 0, 0}, 10}, {{&b, 0, 4, 0, 0, 0, 0}, 10}}, 6, {10}},
      {"the earliest cut", {{{&a, 0, 2, 0, 0, 0, 0}, 2}, {{&b, 0, 2, 0, 0, 0, 0}, 6}}, 6, {2}},
      {"flat grey to black", {{{nullptr, 128, 0, 0, 0, 0, 0}, 6}, {{nullptr, 16, 0, 0, 0, 0, 0}, 6}}, 3, {6}},
  };
  // Under an emulator the made-up frames cost most of the time: each shot cut short there
  // (every cut listed lies where a shot of another picture starts, so the cuts move with
  // the shots). The search over the shifts shared out on a pool finds what one thread finds.
  const bool light = testing::HeavyTestsOnLess();
  ThreadPool pool(4);
  for (const Case& c : cases) {
    std::mt19937 random(7);
    SceneCutDetector detector, banded(FilterBands(&pool));
    std::vector<int> found, cuts;
    int n = 0;
    const Shot* before = nullptr;
    for (const auto& [shot, frames] : c.shots) {
      const int kept = light ? std::min(frames, 8) : frames;
      if (before != nullptr && (shot.picture != before->picture || shot.level != before->level)) cuts.push_back(n);
      before = &shot;
      for (int t = 0; t < kept; ++t, ++n) {
        const std::vector<YcPixel> frame = Frame(shot, t, c.sigma, &random);
        const bool cut = detector.Next(frame.data(), kWidth, kHeight, kWidth);
        if (cut) found.push_back(n);
        EXPECT_EQ(banded.Next(frame.data(), kWidth, kHeight, kWidth), cut) << c.what << " " << n;
        // (A ratio of the same integers: equal but for x87's excess precision in 32-bit builds.)
        EXPECT_DOUBLE_EQ(banded.lastDifference(), detector.lastDifference()) << c.what << " " << n;
      }
    }
    if (!light) {
      ASSERT_EQ(cuts, c.cuts) << c.what;  // the table's cuts lie where another picture starts
    }
    EXPECT_EQ(found, cuts) << c.what;
  }
}

// Rows `pitch` apart are read as such; a new frame size starts afresh, so its first frame
// is no cut; a frame smaller than a block never is one.
TEST(SceneCutDetector, PitchSizeChangesAndTinyFrames) {
  const Picture a(1), b(2);
  std::mt19937 random(3);
  const Shot first{&a, 0, 0, 0, 0, 0, 0}, second{&b, 0, 0, 0, 0, 0, 0};
  SceneCutDetector detector;
  for (int t = 0; t < 4; ++t) {
    // Padded rows whose padding changes every frame.
    std::vector<YcPixel> frame = Frame(first, t, 3, &random), padded(static_cast<size_t>((kWidth + 8) * kHeight));
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth + 8; ++x) {
        padded[static_cast<size_t>(y * (kWidth + 8) + x)].y =
            x < kWidth ? frame[static_cast<size_t>(y * kWidth + x)].y : static_cast<int16_t>(t * 1000);
      }
    }
    EXPECT_FALSE(detector.Next(padded.data(), kWidth, kHeight, kWidth + 8)) << t;
  }
  // Half the width: another size, its first frames no cut, then a real cut is found again.
  for (int t = 0; t < 4; ++t) {
    const std::vector<YcPixel> frame = Frame(t < 3 ? second : first, t, 3, &random);
    EXPECT_EQ(detector.Next(frame.data(), kWidth / 2, kHeight, kWidth), t == 3) << t;
  }
  const std::vector<YcPixel> tiny = {{0, 0, 0}, {4000, 0, 0}, {0, 0, 0}, {4000, 0, 0}};
  for (int t = 0; t < 5; ++t) EXPECT_FALSE(detector.Next(tiny.data() + (t % 2), 2, 1, 2)) << t;
}

TEST(NoiseLevel, EstimatesSigmaOnDetailedPictures) {
  // Without fine grain: grain of the picture's own is noise to any estimate from one frame.
  const Picture a(4, 0);
  const Shot still{&a, 0, 0, 0, 0, 0, 0}, flat{nullptr, 100, 0, 0, 0, 0, 0};
  for (const double sigma : {0.0, 3.0, 6.0, 12.0}) {
    for (const Shot* shot : {&still, &flat}) {
      std::mt19937 random(11);
      const std::vector<YcPixel> frame = Frame(*shot, 0, sigma, &random);
      const double tenths = EstimateNoiseTenths(frame.data(), kWidth, kHeight, kWidth);
      // Detail adds a little where there is no noise; above that, within 20 %.
      EXPECT_NEAR(tenths / 10.0, sigma, sigma * 0.2 + (shot == &still ? 1.5 : 0.2)) << sigma;
    }
  }
  EXPECT_EQ(EstimateNoiseTenths(nullptr, 10, 10, 10), 0);
}

}  // namespace
}  // namespace kalvento::engine
