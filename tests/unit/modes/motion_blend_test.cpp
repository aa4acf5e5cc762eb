// SPDX-License-Identifier: LGPL-2.1-or-later
// The motion-compensated blend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "modes/blend.h"
#include "modes/motion/mc_blend.h"
#include "modes/motion/motion_field.h"
#include "motion_fixtures.h"

namespace kalvento {
namespace {

using motion_test::Frame;
using motion_test::Position;
using motion_test::SamePixels;

// The scalar kernels on one band.
const Dsp kScalar{};

// What BlendAdaptive makes of pixel p against history pixel q: the per-pixel rule that the
// motion-compensated blend applies to displaced history pixels.
YcPixel BlendedWith(YcPixel p, YcPixel q, const Settings& settings) {
  BlendAdaptive(FrameView{&p, 1, 1, 1}, &q, settings, kScalar);
  return p;
}

struct BlendSettings {
  int32_t threshold;
  int32_t lumaStrength;
  int32_t chromaStrength;
};
const BlendSettings kSettings[] = {{0, 30, 15}, {0, 1, 0}, {300, 30, 15}, {5, 100, 0}, {300, 30, 100}};

TEST(MotionBlendTest, EachPixelUsesItsBlocksEntry) {
  // One entry carries a vector, the others are zero; the pixel is blended with the
  // history pixel that vector points at.
  struct Case {
    int32_t width;
    int32_t height;
    int32_t rowStep;
    int32_t entry;
    Position vector;
    Position pixel;
    Position reference;
  };
  const Case cases[] = {
      {64, 48, 1, 1 * 4 + 2, {-3, 5}, {37, 20}, {34, 25}},  // block (2, 1)
      {64, 48, 1, 1 * 4 + 2, {-3, 5}, {32, 16}, {29, 21}},  // its first pixel
      {64, 48, 1, 1 * 4 + 2, {-3, 5}, {47, 31}, {44, 36}},  // its last pixel
      {720, 480, 2, 96, {4, -2}, {100, 32}, {104, 30}},     // even line: field 0
      {720, 480, 2, 1446, {-5, 3}, {100, 33}, {95, 36}},    // odd line: field 1 from 1350
      {720, 480, 2, 1446, {-5, 3}, {100, 47}, {95, 50}},    // same block row, last odd line
      {720, 480, 2, 1446, {-5, 3}, {111, 45}, {106, 48}},
  };
  std::mt19937 random(motion_test::TestSeed(5));
  Settings settings = DefaultSettings();
  settings.threshold = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pixel (" << c.pixel.x << ", " << c.pixel.y << ")");
    Frame frame(c.width, c.height, c.width + 3);
    Frame history(c.width, c.height, c.width + 3);
    frame.FillRandom(random, 0, 4095);
    history.FillRandom(random, 0, 4095);
    const YcPixel incoming = frame.At(c.pixel.x, c.pixel.y);
    std::vector<int32_t> motionX(static_cast<size_t>(MotionFieldEntries(c.width, c.height)), 0);
    std::vector<int32_t> motionY(motionX.size(), 0);
    motionX[static_cast<size_t>(c.entry)] = c.vector.x;
    motionY[static_cast<size_t>(c.entry)] = c.vector.y;
    BlendMotionCompensated(frame.View(), history.pixels.data(), motionX.data(), motionY.data(), c.rowStep, settings,
                           kScalar);
    const YcPixel expected = BlendedWith(incoming, history.At(c.reference.x, c.reference.y), settings);
    EXPECT_TRUE(SamePixels(frame.At(c.pixel.x, c.pixel.y), expected));
  }
}

// Builds the history each pixel is blended with: the history pixel displaced by the
// vector of the pixel's block, the zero vector outside the whole blocks. BlendAdaptive
// against it must give exactly the motion-compensated result.
Frame DisplacedHistory(const Frame& history, const std::vector<int32_t>& motionX, const std::vector<int32_t>& motionY,
                       int32_t rowStep) {
  Frame displaced(history.width, history.height, history.pitch);
  const int32_t columns = history.width / 16;
  const int32_t rows = history.height / 16;
  for (int32_t y = 0; y < history.height; ++y) {
    for (int32_t x = 0; x < history.width; ++x) {
      Position v{0, 0};
      if (x < 16 * columns && y < 16 * rows) {
        const int32_t f = rowStep == 2 ? y % 2 : 0;
        const size_t k = static_cast<size_t>(f * columns * rows + (y / 16) * columns + x / 16);
        v = {motionX[k], motionY[k]};
      }
      displaced.At(x, y) = history.At(x + v.x, y + v.y);
    }
  }
  return displaced;
}

// Random vectors obeying the range rule: each block's lines and columns stay inside the
// frame. Odd vertical components occur in field processing too.
void RandomVectors(int32_t width, int32_t height, int32_t rowStep, std::mt19937& random, std::vector<int32_t>& motionX,
                   std::vector<int32_t>& motionY) {
  const int32_t columns = width / 16;
  const int32_t rows = height / 16;
  std::uniform_int_distribution<int32_t> any(-40, 40);
  for (int32_t f = 0; f < rowStep; ++f) {
    for (int32_t by = 0; by < rows; ++by) {
      for (int32_t bx = 0; bx < columns; ++bx) {
        const int32_t x0 = 16 * bx;
        const int32_t y0 = 16 * by + f;
        const int32_t lastLine = y0 + (rowStep == 2 ? 14 : 15);
        const size_t k = static_cast<size_t>((f * rows + by) * columns + bx);
        int32_t vx = any(random);
        int32_t vy = any(random);
        vx = std::clamp(vx, -x0, width - 16 - x0);
        vy = std::clamp(vy, -y0, height - 1 - lastLine);
        motionX[k] = vx;
        motionY[k] = vy;
      }
    }
  }
  // Frame processing leaves the second half of the arrays unwritten: hostile values there
  // would show if read.
  if (rowStep == 1) {
    for (size_t k = static_cast<size_t>(columns * rows); k < motionX.size(); ++k) {
      motionX[k] = 1 << 28;
      motionY[k] = -(1 << 28);
    }
  }
}

TEST(MotionBlendTest, MatchesTheAdaptiveBlendAgainstTheDisplacedHistory) {
  // Sizes that are not multiples of 16 included; frames and history are exactly as large
  // as their geometry (the sanitizer build checks every access) and padding is checked.
  struct Case {
    int32_t width;
    int32_t height;
    int32_t pitch;
    int32_t rowStep;
    bool still;  // all vectors zero: the result must be BlendAdaptive's own
  };
  const Case cases[] = {
      {64, 48, 70, 1, false},  {48, 480, 50, 2, false}, {100, 75, 100, 1, false},
      {17, 480, 17, 2, false}, {15, 15, 16, 1, false},  {31, 480, 33, 2, false},
      {64, 48, 64, 1, true},   {48, 480, 48, 2, true},  {720, 480, 736, 2, false},
  };
  const uint32_t seed = motion_test::TestSeed(11);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  for (const Case& c : cases) {
    for (const BlendSettings& s : kSettings) {
      SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << " rowStep " << c.rowStep << " threshold "
                                        << s.threshold << " strengths " << s.lumaStrength << "/" << s.chromaStrength);
      Settings settings = DefaultSettings();
      settings.threshold = s.threshold;
      settings.lumaStrength = s.lumaStrength;
      settings.chromaStrength = s.chromaStrength;
      Frame frame(c.width, c.height, c.pitch);
      Frame history(c.width, c.height, c.pitch);
      frame.FillRandom(random, -200, 4300);
      history.FillRandom(random, -200, 4300);
      const size_t entries = static_cast<size_t>(MotionFieldEntries(c.width, c.height));
      std::vector<int32_t> motionX(entries, 0);
      std::vector<int32_t> motionY(entries, 0);
      if (!c.still) RandomVectors(c.width, c.height, c.rowStep, random, motionX, motionY);

      Frame expected = frame;
      const Frame displaced = DisplacedHistory(history, motionX, motionY, c.rowStep);
      BlendAdaptive(expected.View(), c.still ? history.pixels.data() : displaced.pixels.data(), settings, kScalar);

      BlendMotionCompensated(frame.View(), history.pixels.data(), motionX.data(), motionY.data(), c.rowStep, settings,
                             kScalar);
      for (int32_t y = 0; y < c.height; ++y) {
        for (int32_t x = 0; x < c.width; ++x) {
          ASSERT_TRUE(SamePixels(frame.At(x, y), expected.At(x, y))) << "pixel (" << x << ", " << y << ")";
        }
      }
      EXPECT_TRUE(frame.PaddingIntact());
    }
  }
}

}  // namespace
}  // namespace kalvento
