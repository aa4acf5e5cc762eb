// SPDX-License-Identifier: LGPL-2.1-or-later
// The block-difference kernel of every level on blocks whose sums are worked out by hand,
// its absolute-difference table, and the 8-bit luma planes at every level and through
// every band runner.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "band_runners.h"
#include "dsp/block_sad.h"
#include "dsp/kernels.h"
#include "dsp/luma_plane.h"
#include "kernel_levels.h"
#include "motion_fixtures.h"

namespace kalvento {
namespace {

using motion_test::Frame;

// Level none too: its kernel is the table-driven reference the level tests compare with.
constexpr CpuLevel kEveryLevel[] = {CpuLevel::kNone, CpuLevel::kSse2, CpuLevel::kAvx2, CpuLevel::kAvx512};

TEST(AbsDiffTableTest, HoldsEveryAbsoluteDifference) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) ASSERT_EQ(AbsDiffTable[a * 256 + b], a > b ? a - b : b - a) << a << " " << b;
  }
}

// The single-block kernel of the parameter's level.
class BlockSadTest : public testing::KernelLevelTest {
 protected:
  int32_t Sad(const uint8_t* cur, const uint8_t* ref, int32_t stride, int32_t limit, int32_t rows) const {
    return kernels().blockSad(cur, ref, stride, limit, rows);
  }
};
INSTANTIATE_TEST_SUITE_P(Levels, BlockSadTest, ::testing::ValuesIn(kEveryLevel), testing::LevelName);

// Rows of 16 bytes: the current block all `cur`, the reference row r all ref[r].
struct Blocks {
  std::vector<uint8_t> cur;
  std::vector<uint8_t> ref;
  Blocks(uint8_t curValue, const std::vector<uint8_t>& refRows) : cur(refRows.size() * 16, curValue) {
    for (uint8_t value : refRows) ref.insert(ref.end(), 16, value);
  }
};

TEST_P(BlockSadTest, StopsOnlyAfterTheRowThatPassesTheLimit) {
  // Each row differs by 10 per byte: 160 per row, 480 over the three rows.
  const Blocks blocks(50, {60, 40, 60});
  struct Case {
    int32_t limit;
    int32_t expected;
  };
  const Case cases[] = {
      {INT32_MAX, 480},  // unbounded: the full sum
      {480, 480},        // equal to the limit: runs to the end
      {479, 480},        // passed only by the last row
      {320, 480},        // 320 after two rows is not above the limit
      {319, 320},        // passed by the second row: the partial sum, third row unread
      {159, 160},        // passed by the first row alone
      {-1, 160},         // signed: any sum is above a negative limit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sad(blocks.cur.data(), blocks.ref.data(), 16, c.limit, 3), c.expected) << "limit " << c.limit;
  }
}

TEST_P(BlockSadTest, ComparesEveryColumnOfEveryRow) {
  const Blocks zeros(0, std::vector<uint8_t>(16, 255));
  EXPECT_EQ(Sad(zeros.cur.data(), zeros.ref.data(), 16, INT32_MAX, 16), 255 * 16 * 16);
  EXPECT_EQ(Sad(zeros.ref.data(), zeros.cur.data(), 16, INT32_MAX, 8), 255 * 16 * 8);
  EXPECT_EQ(Sad(zeros.cur.data(), zeros.cur.data(), 16, INT32_MAX, 16), 0);

  // One differing byte in each column position in turn.
  std::vector<uint8_t> cur(16 * 2, 7);
  for (int k = 0; k < 16; ++k) {
    std::vector<uint8_t> ref = cur;
    ref[16 + static_cast<size_t>(k)] = 7 + 9;
    EXPECT_EQ(Sad(cur.data(), ref.data(), 16, INT32_MAX, 2), 9) << "column " << k;
  }
}

TEST_P(BlockSadTest, RowsFollowTheStride) {
  // A 16 x 16 plane whose odd lines differ: compared every second line from line 0 the
  // blocks match, from line 1 they do not.
  constexpr int32_t kWidth = 20;
  std::vector<uint8_t> cur(kWidth * 16, 100);
  std::vector<uint8_t> ref = cur;
  for (int32_t y = 1; y < 16; y += 2) ref[static_cast<size_t>(y * kWidth + 3)] = 130;
  EXPECT_EQ(Sad(cur.data(), ref.data(), 2 * kWidth, INT32_MAX, 8), 0);
  EXPECT_EQ(Sad(cur.data() + kWidth, ref.data() + kWidth, 2 * kWidth, INT32_MAX, 8), 8 * 30);
  EXPECT_EQ(Sad(cur.data(), ref.data(), kWidth, INT32_MAX, 16), 8 * 30);
}

TEST_P(BlockSadTest, NoRowsReadsNothing) {
  EXPECT_EQ(Sad(nullptr, nullptr, 16, INT32_MAX, 0), 0);
  EXPECT_EQ(Sad(nullptr, nullptr, 16, -5, -3), 0);
}

// The luma planes of the parameter's level.
class LumaPlaneTest : public testing::KernelLevelTest {};
INSTANTIATE_TEST_SUITE_P(Levels, LumaPlaneTest, ::testing::ValuesIn(kEveryLevel), testing::LevelName);

uint8_t EightBitLuma(int16_t y) { return static_cast<uint8_t>(y < 0 ? 0 : y > 4095 ? 255 : y >> 4); }

TEST_P(LumaPlaneTest, ReducesLumaToEightBits) {
  struct Case {
    int16_t y;
    uint8_t expected;
  };
  const Case cases[] = {{0, 0},       {15, 0}, {16, 1},     {4095, 255}, {4096, 255},
                        {32767, 255}, {-1, 0}, {-32768, 0}, {2047, 127}, {0x0F00, 240}};
  for (const Case& c : cases) {
    const YcPixel pixel{c.y, 1000, -1000};
    uint8_t out = 77;
    ExtractLumaPlane(dsp(), &pixel, &out, 1, 1, 1);
    EXPECT_EQ(out, c.expected) << "y " << c.y;
  }
}

TEST_P(LumaPlaneTest, PacksRowsWithoutThePadding) {
  Frame frame(3, 2, 5);
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 3; ++x) frame.At(x, y) = {static_cast<int16_t>(16 * (10 * y + x)), 4000, -4000};
  }
  // The padding holds the sentinel; a plane reading it would show 0x5A5A >> 4 clipped to 255.
  std::vector<uint8_t> plane(6 + 1, 0xEE);
  ExtractLumaPlane(dsp(), frame.pixels.data(), plane.data(), 3, 5, 2);
  EXPECT_EQ(plane, (std::vector<uint8_t>{0, 1, 2, 10, 11, 12, 0xEE}));
}

// Rows cut into bands of any size, run in any order or at once, give the plane one band
// gives: each band writes its own rows and no other. A width that is no multiple of any
// vector, so every row has a vector body and a tail; luma mostly around 0..4095 (both
// clips and the steps between), now and then anywhere in the 16-bit range.
TEST_P(LumaPlaneTest, SamePlaneWhateverTheBands) {
  constexpr int32_t kWidth = 37, kHeight = 29, kPitch = 41;
  const uint32_t seed = testing::RandomSeed();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int32_t> any(INT16_MIN, INT16_MAX);
  std::uniform_int_distribution<int32_t> inRange(-64, 4160);
  std::uniform_int_distribution<int32_t> pick(0, 7);
  Frame frame(kWidth, kHeight, kPitch);
  std::vector<uint8_t> expected;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      const int32_t luma = pick(random) == 0 ? any(random) : inRange(random);
      frame.At(x, y) = {static_cast<int16_t>(luma), static_cast<int16_t>(any(random)),
                        static_cast<int16_t>(any(random))};
      expected.push_back(EightBitLuma(frame.At(x, y).y));
    }
  }
  expected.push_back(0xEE);  // the byte after the plane stays
  const struct {
    const char* name;
    BandRunner runner;
  } runners[] = {{"one band", {}},
                 {"reverse odd bands", bands_test::kReverseOddBands},
                 {"four threads", bands_test::kFourThreads}};
  for (const auto& [name, runner] : runners) {
    std::vector<uint8_t> plane(expected.size(), 0xEE);
    ExtractLumaPlane(Dsp{kernels(), runner}, frame.pixels.data(), plane.data(), kWidth, kPitch, kHeight);
    const auto at =
        static_cast<size_t>(std::mismatch(plane.begin(), plane.end(), expected.begin()).first - plane.begin());
    EXPECT_EQ(at, plane.size()) << name << ": first difference at row " << at / kWidth << ", column " << at % kWidth;
  }
}

}  // namespace
}  // namespace kalvento
