// SPDX-License-Identifier: LGPL-2.1-or-later
// Whole frames through the blends and the luma reduction: the same bytes at every
// instruction-set level and however a host's band runner cuts the rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "band_runners.h"
#include "dsp/bands.h"
#include "dsp/luma_plane.h"
#include "kernel_levels.h"
#include "modes/blend.h"
#include "modes/motion/mc_blend.h"

namespace kalvento {
namespace {

constexpr int32_t kWidth = 53, kHeight = 37, kPitch = 58;  // partial blocks right and below, padding

// Bands of 1, 2, 3, 1, ... rows from the last row back to the first, on the calling thread.
void ReversedSmallBands(void*, int32_t count, BandTask task, void* context) noexcept {
  int32_t end = count, rows = 1;
  while (end > 0) {
    // The first band is the last row alone, and a band that would reach above row 0 starts at 0;
    // for a count of 7 the bands are [6,7), [4,6), [1,4), [0,1).
    const int32_t begin = end > rows ? end - rows : 0;
    task(context, begin, end);
    end = begin;
    // Cycles the band height 1, 2, 3, 1, 2, 3 so that band edges fall at uneven rows.
    rows = rows % 3 + 1;
  }
}

struct Frames {
  std::vector<YcPixel> frame, history;
  std::vector<int32_t> motionX, motionY;
};

// Noisy 12-bit content with a few samples anywhere in int16; the padding is noise too, so
// that a blend touching it shows. Vectors keep their blocks inside the image.
Frames MakeFrames(uint32_t seed) {
  std::mt19937 random(seed);
  // Each call builds a fresh distribution over the one engine, so the draws depend only on their
  // order and the seed: the same seed gives the same frames.
  auto uniform = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random); };
  Frames f;
  // Covers the whole pitch, so the padding columns get noise like the image.
  for (int32_t i = 0; i < kPitch * kHeight; ++i) {
    const YcPixel h{static_cast<int16_t>(uniform(0, 4095)), static_cast<int16_t>(uniform(-2048, 2047)),
                    static_cast<int16_t>(uniform(-2048, 2047))};
    YcPixel c{static_cast<int16_t>(h.y + uniform(-200, 200)), static_cast<int16_t>(h.cb + uniform(-99, 99)),
              static_cast<int16_t>(h.cr + uniform(-99, 99))};
    // About one luma sample in a hundred becomes any int16 value, reaching the blends'
    // out-of-range paths.
    if (uniform(0, 99) == 0) c.y = static_cast<int16_t>(uniform(-32768, 32767));
    f.history.push_back(h);
    f.frame.push_back(c);
  }
  // For 53 x 37 this gives 3 columns and 2 rows of whole blocks, and 6 entries per field; both
  // fields are filled, in field, row, column order.
  const int32_t columns = kWidth / 16, rows = kHeight / 16;
  for (int32_t field = 0; field < 2; ++field) {
    for (int32_t by = 0; by < rows; ++by) {
      for (int32_t bx = 0; bx < columns; ++bx) {
        const bool still = uniform(0, 3) == 0;
        // Keeps the displaced block in the image. For bx = 2 the range is -32..5, so the block
        // starts at column 0..37 and ends by column 52, the last one.
        f.motionX.push_back(still ? 0 : uniform(-16 * bx, kWidth - 16 - 16 * bx));
        f.motionY.push_back(still ? 0 : uniform(-16 * by, kHeight - 16 - 16 * by));
      }
    }
  }
  return f;
}

struct Case {
  const char* name;
  int32_t luma, chroma, threshold;
  enum { kFixed, kAdaptive, kMotion, kFields } mode;
};
const Case kCases[] = {
    {"fixed", 30, 15, 0, Case::kFixed},
    {"fixed, strongest", 100, 100, 0, Case::kFixed},
    {"adaptive, chroma 0", 30, 0, 0, Case::kAdaptive},
    {"adaptive, threshold 300", 60, 30, 300, Case::kAdaptive},
    {"adaptive, threshold 1", 100, 100, 1, Case::kAdaptive},
    {"motion", 60, 40, 0, Case::kMotion},
    {"motion, threshold 150", 60, 40, 150, Case::kMotion},
    {"motion fields, threshold 40", 30, 15, 40, Case::kFields},
};

// The frame after the case's blend, and the luma plane of the result.
struct Result {
  std::vector<YcPixel> frame;
  std::vector<uint8_t> plane;
};

Result Blend(const Case& c, const Frames& input, const Dsp& dsp) {
  Settings settings = DefaultSettings();
  settings.lumaStrength = c.luma;
  settings.chromaStrength = c.chroma;
  settings.threshold = c.threshold;
  // One byte more than the plane, preset to 0xEE, so a write past width x height shows when the
  // planes are compared.
  Result r{input.frame, std::vector<uint8_t>(kWidth * kHeight + 1, 0xEE)};
  // The view carries kPitch, so the blend sees 5 padding pixels per row, which Same checks too.
  const FrameView frame{r.frame.data(), kWidth, kHeight, kPitch};
  switch (c.mode) {
    case Case::kFixed:
      BlendFixed(frame, input.history.data(), settings, dsp);
      break;
    case Case::kAdaptive:
      BlendAdaptive(frame, input.history.data(), settings, dsp);
      break;
    case Case::kMotion:
    case Case::kFields:
      BlendMotionCompensated(frame, input.history.data(), input.motionX.data(), input.motionY.data(),
                             c.mode == Case::kFields ? 2 : 1, settings, dsp);
      break;
  }
  ExtractLumaPlane(dsp, r.frame.data(), r.plane.data(), kWidth, kPitch, kHeight);
  return r;
}

// Compares a.size() pixels, padding included; both frames come from the same input and so have the
// same size.
bool Same(const std::vector<YcPixel>& a, const std::vector<YcPixel>& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].y != b[i].y || a[i].cb != b[i].cb || a[i].cr != b[i].cr) {
      ADD_FAILURE() << "first difference at pixel (" << i % kPitch << ", " << i / kPitch << ")";
      return false;
    }
  }
  return true;
}

class BlendLevelsTest : public testing::KernelLevelTest {};

TEST_P(BlendLevelsTest, EveryBandCutGivesTheScalarBytes) {
  const uint32_t seed = testing::RandomSeed();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  struct Runner {
    const char* name;
    BandRunner bands;
  };
  const Runner runners[] = {{"one band", {}},
                            {"bands of 1 to 3 rows, last first", {&ReversedSmallBands, nullptr}},
                            {"four threads", bands_test::kFourThreads}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Rebuilt from the same seed for each case, so every case and runner starts from identical
    // input.
    const Frames input = MakeFrames(seed);
    // The expected result comes from the reference kernels with the default runner, a single band.
    const Result want = Blend(c, input, Dsp{reference(), {}});
    for (const Runner& runner : runners) {
      SCOPED_TRACE(runner.name);
      // The kernels of the level under test, with each band cut in turn, must give the reference
      // bytes.
      const Result got = Blend(c, input, Dsp{kernels(), runner.bands});
      ASSERT_TRUE(Same(want.frame, got.frame));
      ASSERT_EQ(want.plane, got.plane);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, BlendLevelsTest,
                         ::testing::Values(CpuLevel::kNone, CpuLevel::kSse2, CpuLevel::kAvx2, CpuLevel::kAvx512),
                         testing::LevelName);

}  // namespace
}  // namespace kalvento
