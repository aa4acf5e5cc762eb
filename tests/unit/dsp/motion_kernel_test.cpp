// The block-difference kernel and the 8-bit luma planes.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "dsp/block_sad.h"
#include "dsp/luma_plane.h"
#include "motion_fixtures.h"

namespace kalvento {
namespace {

using motion_test::Frame;

class BlockSadTest : public ::testing::Test {
 protected:
  void SetUp() override { BuildAbsDiffTable(); }
};

TEST_F(BlockSadTest, InstallsTheKernelAndItsTable) {
  EXPECT_EQ(BlockSadFn, &BlockSad16);
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) ASSERT_EQ(AbsDiffTable[a * 256 + b], a > b ? a - b : b - a) << a << " " << b;
  }
}

// Rows of 16 bytes: the current block all `cur`, the reference row r all ref[r].
struct Blocks {
  std::vector<uint8_t> cur;
  std::vector<uint8_t> ref;
  Blocks(uint8_t curValue, const std::vector<uint8_t>& refRows) : cur(refRows.size() * 16, curValue) {
    for (uint8_t value : refRows) ref.insert(ref.end(), 16, value);
  }
};

TEST_F(BlockSadTest, StopsOnlyAfterTheRowThatPassesTheLimit) {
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
    EXPECT_EQ(BlockSadFn(blocks.cur.data(), blocks.ref.data(), 16, c.limit, 3), c.expected) << "limit " << c.limit;
  }
}

TEST_F(BlockSadTest, ComparesEveryColumnOfEveryRow) {
  const Blocks zeros(0, std::vector<uint8_t>(16, 255));
  EXPECT_EQ(BlockSadFn(zeros.cur.data(), zeros.ref.data(), 16, INT32_MAX, 16), 255 * 16 * 16);
  EXPECT_EQ(BlockSadFn(zeros.ref.data(), zeros.cur.data(), 16, INT32_MAX, 8), 255 * 16 * 8);
  EXPECT_EQ(BlockSadFn(zeros.cur.data(), zeros.cur.data(), 16, INT32_MAX, 16), 0);

  // One differing byte in each column position in turn.
  std::vector<uint8_t> cur(16 * 2, 7);
  for (int k = 0; k < 16; ++k) {
    std::vector<uint8_t> ref = cur;
    ref[16 + static_cast<size_t>(k)] = 7 + 9;
    EXPECT_EQ(BlockSadFn(cur.data(), ref.data(), 16, INT32_MAX, 2), 9) << "column " << k;
  }
}

TEST_F(BlockSadTest, RowsFollowTheStride) {
  // A 16 x 16 plane whose odd lines differ: compared every second line from line 0 the
  // blocks match, from line 1 they do not.
  constexpr int32_t kWidth = 20;
  std::vector<uint8_t> cur(kWidth * 16, 100);
  std::vector<uint8_t> ref = cur;
  for (int32_t y = 1; y < 16; y += 2) ref[static_cast<size_t>(y * kWidth + 3)] = 130;
  EXPECT_EQ(BlockSadFn(cur.data(), ref.data(), 2 * kWidth, INT32_MAX, 8), 0);
  EXPECT_EQ(BlockSadFn(cur.data() + kWidth, ref.data() + kWidth, 2 * kWidth, INT32_MAX, 8), 8 * 30);
  EXPECT_EQ(BlockSadFn(cur.data(), ref.data(), kWidth, INT32_MAX, 16), 8 * 30);
}

TEST_F(BlockSadTest, NoRowsReadsNothing) {
  EXPECT_EQ(BlockSadFn(nullptr, nullptr, 16, INT32_MAX, 0), 0);
  EXPECT_EQ(BlockSadFn(nullptr, nullptr, 16, -5, -3), 0);
}

TEST(LumaPlaneTest, ReducesLumaToEightBits) {
  struct Case {
    int16_t y;
    uint8_t expected;
  };
  const Case cases[] = {{0, 0},       {15, 0}, {16, 1},     {4095, 255}, {4096, 255},
                        {32767, 255}, {-1, 0}, {-32768, 0}, {2047, 127}, {0x0F00, 240}};
  for (const Case& c : cases) {
    const YcPixel pixel{c.y, 1000, -1000};
    uint8_t out = 77;
    ExtractLumaPlane(&pixel, &out, 1, 1, 1);
    EXPECT_EQ(out, c.expected) << "y " << c.y;
  }
}

TEST(LumaPlaneTest, PacksRowsWithoutThePadding) {
  Frame frame(3, 2, 5);
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 3; ++x) frame.At(x, y) = {static_cast<int16_t>(16 * (10 * y + x)), 4000, -4000};
  }
  // The padding holds the sentinel; a plane reading it would show 0x5A5A >> 4 clipped to 255.
  std::vector<uint8_t> plane(6 + 1, 0xEE);
  ExtractLumaPlane(frame.pixels.data(), plane.data(), 3, 5, 2);
  EXPECT_EQ(plane, (std::vector<uint8_t>{0, 1, 2, 10, 11, 12, 0xEE}));
}

}  // namespace
}  // namespace kalvento
