// SPDX-License-Identifier: LGPL-2.1-or-later
// The analysis' block sums and row differences at every instruction-set level give the
// scalar kernels' values exactly, on random and extreme inputs and at every length (the
// vector steps and the scalar tails), writing nothing past their ends; and a frame's sums
// are the same at every level and with any band runner.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "band_runners.h"
#include "engine/analysis.h"
#include "engine/luma_sums_kernels.h"
#include "kernel_levels.h"

namespace kalvento::engine {
namespace {

using kalvento::testing::KernelLevelTest;

class LumaSumsAtLevel : public KernelLevelTest {
 protected:
  LumaSumKernels level() const { return LumaSumKernelsFor(GetParam()); }
  static const LumaSumKernels& scalar() { return ScalarLumaSumKernels(); }
};
INSTANTIATE_TEST_SUITE_P(Levels, LumaSumsAtLevel, ::testing::ValuesIn(kalvento::testing::kVectorLevels),
                         kalvento::testing::LevelName);

// Lengths through every vector step and tail, and a long row.
std::vector<int32_t> Lengths() {
  std::vector<int32_t> lengths;
  for (int32_t n = 0; n <= 40; ++n) lengths.push_back(n);
  lengths.push_back(960);
  lengths.push_back(1029);  // a widening step and a tail after it
  lengths.push_back(4099);
  return lengths;
}

// Values drawn by `draw(random)`, or every one the same extreme.
template <typename T>
std::vector<std::vector<T>> Inputs(size_t count, std::mt19937* random, const std::function<T(std::mt19937*)>& draw,
                                   std::initializer_list<T> extremes) {
  std::vector<std::vector<T>> inputs;
  std::vector<T> drawn(count);
  for (T& value : drawn) value = draw(random);
  inputs.push_back(drawn);
  for (const T extreme : extremes) inputs.emplace_back(count, extreme);
  return inputs;
}

TEST_P(LumaSumsAtLevel, PixelPairsGiveTheScalarSums) {
  const uint32_t seed = kalvento::testing::RandomSeed();
  std::mt19937 random(seed);
  const std::function<int16_t(std::mt19937*)> any = [](std::mt19937* r) {
    return static_cast<int16_t>(static_cast<int32_t>((*r)() % 65536) - 32768);
  };
  for (const int32_t blocks : Lengths()) {
    const size_t words = 3 * 2 * static_cast<size_t>(blocks);
    const auto rows0 = Inputs<int16_t>(words, &random, any, {INT16_MIN, INT16_MAX, 0});
    const auto rows1 = Inputs<int16_t>(words, &random, any, {INT16_MIN, INT16_MAX, -1});
    for (size_t k = 0; k < rows0.size(); ++k) {
      std::vector<YcPixel> row0(2 * static_cast<size_t>(blocks)), row1(row0.size());
      for (size_t i = 0; i < row0.size(); ++i) {
        row0[i] = {rows0[k][3 * i], rows0[k][3 * i + 1], rows0[k][3 * i + 2]};
        row1[i] = {rows1[k][3 * i], rows1[k][3 * i + 1], rows1[k][3 * i + 2]};
      }
      std::vector<int32_t> want(static_cast<size_t>(blocks) + 1, 12345), got(want);
      scalar().fromPixels(row0.data(), row1.data(), want.data(), blocks);
      level().fromPixels(row0.data(), row1.data(), got.data(), blocks);
      ASSERT_EQ(got, want) << "blocks " << blocks << " input " << k << " seed " << seed;
    }
  }
}

TEST_P(LumaSumsAtLevel, ByteQuadsGiveTheScalarSums) {
  const uint32_t seed = kalvento::testing::RandomSeed();
  std::mt19937 random(seed);
  const std::function<uint8_t(std::mt19937*)> any = [](std::mt19937* r) { return static_cast<uint8_t>((*r)()); };
  for (const int32_t blocks : Lengths()) {
    const ptrdiff_t stride = 4 * static_cast<ptrdiff_t>(blocks) + 3;  // rows wider than the blocks
    const auto planes = Inputs<uint8_t>(4 * static_cast<size_t>(stride), &random, any, {255, 0});
    for (size_t k = 0; k < planes.size(); ++k) {
      std::vector<int32_t> want(static_cast<size_t>(blocks) + 1, 12345), got(want);
      scalar().fromBytes(planes[k].data(), stride, want.data(), blocks);
      level().fromBytes(planes[k].data(), stride, got.data(), blocks);
      ASSERT_EQ(got, want) << "blocks " << blocks << " input " << k << " seed " << seed;
    }
  }
}

TEST_P(LumaSumsAtLevel, GridPairsAndRowDifferencesGiveTheScalarValues) {
  const uint32_t seed = kalvento::testing::RandomSeed();
  std::mt19937 random(seed);
  // Grid values whose sums of four fit; row values whose differences stay below 2^24.
  constexpr int32_t kQuarter = INT32_MAX / 4, kHalf = 1 << 23;
  const std::function<int32_t(std::mt19937*)> quarter = [](std::mt19937* r) {
    return static_cast<int32_t>(static_cast<int64_t>((*r)() % (2u * kQuarter + 1)) - kQuarter);
  };
  const std::function<int32_t(std::mt19937*)> half = [](std::mt19937* r) {
    return static_cast<int32_t>(static_cast<int64_t>((*r)() % (2u * kHalf)) - kHalf);
  };
  for (const int32_t count : Lengths()) {
    const size_t values = 2 * static_cast<size_t>(count);
    const auto grid0 = Inputs<int32_t>(values, &random, quarter, {kQuarter, -kQuarter, 0});
    const auto grid1 = Inputs<int32_t>(values, &random, quarter, {kQuarter, -kQuarter, -1});
    for (size_t k = 0; k < grid0.size(); ++k) {
      std::vector<int32_t> want(static_cast<size_t>(count) + 1, 12345), got(want);
      scalar().fromGrid(grid0[k].data(), grid1[k].data(), want.data(), count);
      level().fromGrid(grid0[k].data(), grid1[k].data(), got.data(), count);
      ASSERT_EQ(got, want) << "blocks " << count << " input " << k << " seed " << seed;
    }
    const auto a = Inputs<int32_t>(static_cast<size_t>(count), &random, half, {kHalf - 1, -kHalf, 0});
    const auto b = Inputs<int32_t>(static_cast<size_t>(count), &random, half, {-kHalf, kHalf - 1, 0});
    for (size_t k = 0; k < a.size(); ++k) {
      EXPECT_EQ(level().difference(a[k].data(), b[k].data(), count),
                scalar().difference(a[k].data(), b[k].data(), count))
          << "count " << count << " input " << k << " seed " << seed;
    }
  }
}

bool same(LumaGrid a, LumaGrid b) {
  return a.columns == b.columns && a.rows == b.rows &&
         std::equal(a.values, a.values + static_cast<ptrdiff_t>(a.columns) * a.rows, b.values);
}

// Odd sizes (blocks cut off at the right and bottom), rows wider than the frame, whole or
// the 4 x 4 and 16 x 16 sums alone (from pixels or from 8-bit samples).
TEST_P(LumaSumsAtLevel, FramesSumTheSameAtEveryLevelAndInBands) {
  const uint32_t seed = kalvento::testing::RandomSeed();
  std::mt19937 random(seed);
  for (const auto& [width, height] : {std::pair(67, 37), std::pair(64, 48), std::pair(3, 1), std::pair(130, 17)}) {
    const int32_t pitch = width + 5;
    std::vector<YcPixel> pixels(static_cast<size_t>(pitch) * static_cast<size_t>(height));
    for (YcPixel& p : pixels) p = {static_cast<int16_t>(random() % 4096), 0, 0};
    for (const bool whole : {true, false}) {
      LumaSums reference, sums(bands_test::kFourThreads, GetParam());
      for (int frame = 0; frame < 2; ++frame) {  // the frame before is kept beside
        reference.Take(pixels.data(), width, height, pitch, whole);
        sums.Take(pixels.data(), width, height, pitch, whole);
        EXPECT_TRUE(same(sums.sums4(), reference.sums4())) << width << "x" << height << " seed " << seed;
        EXPECT_TRUE(same(sums.sums16(), reference.sums16())) << width << "x" << height;
        if (whole) {
          EXPECT_TRUE(same(sums.sums2(), reference.sums2())) << width << "x" << height;
          EXPECT_TRUE(same(sums.luma(), reference.luma())) << width << "x" << height;
        }
        pixels[static_cast<size_t>(frame)].y = 4095;
      }
      // From 8-bit samples, whose pixels hold Y << 4: the same sums as from the pixels.
      if (!whole) {
        std::vector<uint8_t> luma(static_cast<size_t>(width) * static_cast<size_t>(height));
        std::vector<YcPixel> converted(luma.size());
        for (size_t i = 0; i < luma.size(); ++i) {
          luma[i] = static_cast<uint8_t>(random());
          converted[i] = {static_cast<int16_t>(luma[i] << 4), 0, 0};
        }
        LumaSums fromSamples(bands_test::kFourThreads, GetParam());
        fromSamples.TakeSamples8(luma.data(), width, height, width);
        reference.Take(converted.data(), width, height, width, false);
        EXPECT_TRUE(same(fromSamples.sums4(), reference.sums4())) << width << "x" << height << " seed " << seed;
        EXPECT_TRUE(same(fromSamples.sums16(), reference.sums16())) << width << "x" << height;
      }
      // The 4 x 4 sums by hand, for one cell.
      if (width >= 8 && height >= 8) {
        int32_t cell = 0;
        for (int32_t y = 4; y < 8; ++y) {
          for (int32_t x = 4; x < 8; ++x) cell += pixels[static_cast<size_t>(y * pitch + x)].y;
        }
        EXPECT_EQ(sums.sums4().values[sums.sums4().columns + 1], cell) << width << "x" << height;
      }
    }
  }
}

}  // namespace
}  // namespace kalvento::engine
