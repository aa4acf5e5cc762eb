// SPDX-License-Identifier: LGPL-2.1-or-later
// The block-difference kernels of every instruction-set level against the table-driven
// references: the single kernel's early stop and partial sums, and the choice the
// best-of, neighbours and window kernels make among candidates (ties included), on
// random, flat and extreme blocks at misaligned addresses and odd strides. Each level's
// kernel table is run as it is filled, so the SSE2 level's neighbours and window scans
// (through its best-of kernel) are checked here as much as the wider levels' own kernels.
// The neighbours and window kernels get buffers that end at their last candidate's last
// byte, so that a read past it shows under the address sanitizer.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "dsp/block_sad.h"
#include "dsp/kernels.h"
#include "kernel_levels.h"
#include "motion_fixtures.h"

namespace kalvento {
namespace {

class BlockSadAtLevel : public testing::KernelLevelTest {};
INSTANTIATE_TEST_SUITE_P(Levels, BlockSadAtLevel, ::testing::ValuesIn(testing::kVectorLevels), testing::LevelName);

// Level none is what the searches run without vector code: the table kernel, and the
// scans that take candidates one by one through it (the references the other tests
// compare every level with).
TEST(BlockSadEntries, LevelNoneHoldsTheReferences) {
  const Kernels kernels = KernelsFor(CpuLevel::kNone);
  EXPECT_EQ(kernels.blockSad, &BlockSad16);
  EXPECT_EQ(kernels.blockSadBest, &BlockSadBest16);
  EXPECT_EQ(kernels.blockSadNeighbours, &BlockSadNeighboursScan);
  EXPECT_EQ(kernels.blockSadWindow, &BlockSadWindowScan);
}

// Each level holds kernels of its own where it has them: were an entry left at the level
// below, the tests below would compare that kernel a second time and never run this one.
TEST_P(BlockSadAtLevel, HoldsKernelsOfItsOwn) {
  const Kernels& k = kernels();
  EXPECT_NE(k.blockSad, &BlockSad16);
  EXPECT_NE(k.blockSadBest, &BlockSadBest16);
  EXPECT_NE(k.blockSadNeighbours, &BlockSadNeighboursScan);
  EXPECT_NE(k.blockSadWindow, &BlockSadWindowScan);
  if (GetParam() == CpuLevel::kSse2) {
    // No neighbours or window kernel of its own: the scans through its best-of kernel.
    EXPECT_EQ(k.blockSadNeighbours, &BlockSadNeighboursSse2);
    EXPECT_EQ(k.blockSadWindow, &BlockSadWindowSse2);
  } else {
    EXPECT_NE(k.blockSadBest, &BlockSadBestSse2);
    EXPECT_NE(k.blockSadNeighbours, &BlockSadNeighboursSse2);
    EXPECT_NE(k.blockSadWindow, &BlockSadWindowSse2);
  }
  if (GetParam() == CpuLevel::kAvx512) {
    EXPECT_NE(k.blockSadWindow, &BlockSadWindowAvx2);
  }
}

// Bytes for blocks to be cut from: every block of a case lies inside.
struct Arena {
  std::vector<uint8_t> bytes;
  enum Fill { kRandom, kFlat, kZeros, kFull, kLowRandom };
  Arena(size_t size, Fill fill, std::mt19937& random) : bytes(size) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> low(0, 3);
    for (auto& b : bytes) {
      switch (fill) {
        case kRandom:
          b = static_cast<uint8_t>(byte(random));
          break;
        case kFlat:
          b = 77;
          break;
        case kZeros:
          b = 0;
          break;
        case kFull:
          b = 255;
          break;
        case kLowRandom:
          b = static_cast<uint8_t>(low(random));
          break;  // many equal sums
      }
    }
  }
};

struct Layout {
  int32_t stride;
  int32_t rows;
};

// Strides: packed, odd, a plane's width, twice a width (field lines); rows from none to
// more than a block has.
const Layout kLayouts[] = {{16, 16}, {17, 16}, {720, 16}, {1440, 8}, {33, 8},   {16, 1},
                           {19, 3},  {64, 0},  {21, 17},  {100, 5},  {1921, 16}};

std::vector<int32_t> RowPrefixSums(const uint8_t* cur, const uint8_t* ref, int32_t stride, int32_t rows) {
  std::vector<int32_t> sums;
  int32_t sum = 0;
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t k = 0; k < 16; ++k) sum += std::abs(cur[r * stride + k] - ref[r * stride + k]);
    sums.push_back(sum);
  }
  return sums;
}

TEST_P(BlockSadAtLevel, SingleKernelStopsWhereTheReferenceStops) {
  const uint32_t seed = motion_test::TestSeed(1312);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  const std::pair<Arena::Fill, Arena::Fill> fills[] = {{Arena::kRandom, Arena::kRandom},
                                                       {Arena::kZeros, Arena::kFull},
                                                       {Arena::kFull, Arena::kZeros},
                                                       {Arena::kFlat, Arena::kFlat},
                                                       {Arena::kLowRandom, Arena::kLowRandom}};
  for (const auto& [curFill, refFill] : fills) {
    for (const Layout& layout : kLayouts) {
      const size_t size = static_cast<size_t>(layout.stride) * 18 + 64;
      const Arena cur(size, curFill, random);
      const Arena ref(size, refFill, random);
      for (int trial = 0; trial < 8; ++trial) {
        // Any alignment of either block.
        const uint8_t* curBlock = cur.bytes.data() + trial * 5 % 32;
        const uint8_t* refBlock = ref.bytes.data() + trial * 3 % 32 + 1;
        const std::vector<int32_t> prefix = RowPrefixSums(curBlock, refBlock, layout.stride, layout.rows);
        // Limits just below, at and above every partial sum, and the ends of the range.
        std::vector<int32_t> limits = {INT32_MIN, -1, 0, INT32_MAX, 4080 * layout.rows, 4080 * layout.rows - 1};
        for (const int32_t p : prefix) limits.insert(limits.end(), {p - 1, p, p + 1});
        for (const int32_t limit : limits) {
          ASSERT_EQ(kernels().blockSad(curBlock, refBlock, layout.stride, limit, layout.rows),
                    BlockSad16(curBlock, refBlock, layout.stride, limit, layout.rows))
              << "stride " << layout.stride << " rows " << layout.rows << " limit " << limit << " fills " << curFill
              << "/" << refFill;
        }
      }
    }
  }
}

TEST_P(BlockSadAtLevel, BestOfChoosesWhatTheOneByOneScanChooses) {
  const uint32_t seed = motion_test::TestSeed(2718);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  const Arena::Fill fills[] = {Arena::kRandom, Arena::kFlat, Arena::kLowRandom};
  for (const Arena::Fill fill : fills) {
    for (const Layout& layout : kLayouts) {
      const size_t size = static_cast<size_t>(layout.stride) * 18 + 96;
      const Arena cur(size, fill, random);
      const Arena ref(size, fill, random);
      std::uniform_int_distribution<int32_t> place(0, 80);
      for (int trial = 0; trial < 40; ++trial) {
        const int32_t count = 1 + trial % kBestOfCandidates;
        const uint8_t* curBlock = cur.bytes.data() + place(random);
        const uint8_t* blocks[kBestOfCandidates];
        std::vector<int32_t> limits = {INT32_MIN, -1, 0, INT32_MAX};
        for (int32_t i = 0; i < count; ++i) {
          // Some candidates repeat an earlier one: equal differences, the later must win.
          blocks[i] = i > 0 && trial % 3 == 0 ? blocks[i / 2] : ref.bytes.data() + place(random);
          const int32_t sad = BlockSad16(curBlock, blocks[i], layout.stride, INT32_MAX, layout.rows);
          limits.insert(limits.end(), {sad - 1, sad, sad + 1});
        }
        for (const int32_t limit : limits) {
          int32_t index = -7;
          int32_t expectedIndex = -7;
          const int32_t sad =
              kernels().blockSadBest(curBlock, blocks, count, layout.stride, limit, layout.rows, &index);
          const int32_t expected =
              BlockSadBest16(curBlock, blocks, count, layout.stride, limit, layout.rows, &expectedIndex);
          ASSERT_EQ(index, expectedIndex) << "count " << count << " stride " << layout.stride << " rows " << layout.rows
                                          << " limit " << limit << " fill " << fill;
          ASSERT_EQ(sad, expected) << "count " << count << " limit " << limit;
        }
      }
    }
  }
}

TEST_P(BlockSadAtLevel, BestOfOnExtremeBlocks) {
  // All-0 against all-255 gives the largest sums a block can have; one candidate equal
  // to the current block among such blocks, at each position in turn.
  constexpr int32_t kStride = 48;
  std::vector<uint8_t> zeros(kStride * 16 + 16, 0);
  std::vector<uint8_t> full(kStride * 16 + 16, 255);
  for (const int32_t rows : {16, 8}) {
    for (int32_t count = 1; count <= kBestOfCandidates; ++count) {
      for (int32_t match = -1; match < count; ++match) {
        const uint8_t* blocks[kBestOfCandidates];
        for (int32_t i = 0; i < count; ++i) blocks[i] = i == match ? zeros.data() + 1 : full.data() + i;
        for (const int32_t limit : {INT32_MAX, 255 * 16 * rows, 255 * 16 * rows - 1, 0, -1}) {
          int32_t index = -7;
          int32_t expectedIndex = -7;
          const int32_t sad = kernels().blockSadBest(zeros.data(), blocks, count, kStride, limit, rows, &index);
          const int32_t expected = BlockSadBest16(zeros.data(), blocks, count, kStride, limit, rows, &expectedIndex);
          ASSERT_EQ(index, expectedIndex)
              << "rows " << rows << " count " << count << " match " << match << " limit " << limit;
          ASSERT_EQ(sad, expected);
        }
      }
    }
  }
}

// Fills `bytes` as an arena of that kind would be filled.
void Fill(std::vector<uint8_t>& bytes, Arena::Fill fill, std::mt19937& random) {
  bytes = Arena(bytes.size(), fill, random).bytes;
}

TEST_P(BlockSadAtLevel, NeighboursChooseWhatTheGroupScanChooses) {
  const uint32_t seed = motion_test::TestSeed(1618);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  struct Case {
    int32_t step;
    int32_t rowBytes;
    int32_t stride;
    int32_t rows;
  };
  // Every step the searches take, frame and field strides; steps they never take and
  // row counts they never use still follow the contract.
  const Case cases[] = {{16, 720, 720, 16}, {8, 720, 720, 16}, {4, 720, 720, 16}, {2, 720, 720, 16}, {1, 720, 720, 16},
                        {16, 720, 1440, 8}, {8, 720, 1440, 8}, {2, 720, 1440, 8}, {16, 53, 53, 16},  {8, 41, 82, 8},
                        {3, 50, 50, 5},     {32, 90, 90, 16},  {16, 60, 60, 0},   {8, 60, 60, 17},   {1, 17, 17, 1}};
  const Arena::Fill fills[] = {Arena::kRandom, Arena::kFlat, Arena::kLowRandom, Arena::kFull};
  for (const Case& c : cases) {
    for (const Arena::Fill fill : fills) {
      // The centre sits so that the top-left neighbour starts the buffer and the
      // bottom-right one's last row ends it.
      const ptrdiff_t down = static_cast<ptrdiff_t>(c.step) * c.rowBytes;
      const ptrdiff_t centreAt = down + c.step;
      const ptrdiff_t lastRow = c.rows > 0 ? static_cast<ptrdiff_t>(c.rows - 1) * c.stride : 0;
      std::vector<uint8_t> ref(static_cast<size_t>(centreAt + down + c.step + lastRow + 16));
      std::vector<uint8_t> cur(static_cast<size_t>(lastRow + 16));
      std::vector<uint8_t> other(cur.size());
      for (int trial = 0; trial < 6; ++trial) {
        Fill(ref, fill, random);
        Fill(cur, trial % 2 == 0 ? fill : Arena::kZeros, random);
        Fill(other, Arena::kRandom, random);
        const uint8_t* centre = ref.data() + centreAt;
        NeighbourStep probe{cur.data(), centre, INT32_MAX, -7};
        BlockSadNeighboursScan(&probe, 1, c.step, c.rowBytes, c.stride, c.rows);
        const int32_t unlimited = probe.limit;
        // One call for several searches, of two blocks, at limits around the best.
        std::vector<NeighbourStep> searches;
        for (const int32_t limit : {INT32_MIN, -1, 0, unlimited - 1, unlimited, unlimited + 1, INT32_MAX}) {
          searches.push_back({searches.size() % 2 == 0 ? cur.data() : other.data(), centre, limit, -7});
        }
        std::vector<NeighbourStep> expected = searches;
        kernels().blockSadNeighbours(searches.data(), static_cast<int32_t>(searches.size()), c.step, c.rowBytes,
                                     c.stride, c.rows);
        BlockSadNeighboursScan(expected.data(), static_cast<int32_t>(expected.size()), c.step, c.rowBytes, c.stride,
                               c.rows);
        for (size_t k = 0; k < searches.size(); ++k) {
          ASSERT_EQ(searches[k].index, expected[k].index) << "step " << c.step << " stride " << c.stride << " rows "
                                                          << c.rows << " search " << k << " fill " << fill;
          ASSERT_EQ(searches[k].limit, expected[k].limit) << "step " << c.step << " search " << k;
        }
      }
    }
  }
}

TEST_P(BlockSadAtLevel, WindowChoosesWhatTheOneByOneScanChooses) {
  const uint32_t seed = motion_test::TestSeed(1414);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  struct Case {
    int32_t columns;
    int32_t windowRows;
    int32_t rowStep;  // window rows apart, in plane rows
    int32_t rows;
    int32_t width;
  };
  // Window widths below, at and between the kernel's runs of eight, up to the widest
  // search (65); around the widths where a register takes four, two or one window rows
  // (16, 32, 64) and where a wide window leaves a strip of columns over (65, 66, 97), with
  // window row counts that leave a register's last rows empty; field windows (two plane
  // rows apart, stride of two rows); row counts the searches never use still follow the
  // contract.
  const Case cases[] = {{1, 3, 1, 16, 40},   {5, 5, 1, 16, 40},    {7, 2, 2, 8, 40},    {8, 3, 1, 16, 40},
                        {9, 4, 1, 16, 48},   {15, 2, 2, 8, 48},    {16, 3, 1, 16, 48},  {21, 21, 1, 16, 60},
                        {21, 11, 2, 8, 720}, {33, 5, 1, 16, 100},  {65, 33, 2, 8, 720}, {65, 65, 1, 16, 80},
                        {12, 2, 1, 3, 30},   {24, 2, 1, 1, 40},    {10, 2, 1, 0, 40},   {17, 2, 1, 17, 40},
                        {40, 1, 1, 16, 56},  {130, 64, 1, 4, 160}, {13, 13, 1, 16, 40}, {17, 17, 1, 16, 48},
                        {31, 3, 1, 16, 60},  {32, 5, 1, 16, 60},   {33, 33, 2, 8, 64},  {48, 7, 1, 16, 80},
                        {63, 2, 1, 16, 96},  {64, 3, 1, 16, 96},   {66, 6, 1, 16, 96},  {97, 5, 1, 16, 128}};
  const std::pair<Arena::Fill, Arena::Fill> fills[] = {{Arena::kRandom, Arena::kRandom},
                                                       {Arena::kFlat, Arena::kFlat},
                                                       {Arena::kLowRandom, Arena::kLowRandom},
                                                       {Arena::kZeros, Arena::kFull}};
  for (const Case& c : cases) {
    for (const auto& [curFill, refFill] : fills) {
      const int32_t stride = c.width * c.rowStep;
      const int32_t rowBytes = c.width * c.rowStep;
      const ptrdiff_t lastRow = c.rows > 0 ? static_cast<ptrdiff_t>(c.rows - 1) * stride : 0;
      // The window's first candidate starts the buffer; its last one's last row ends it.
      std::vector<uint8_t> ref(
          static_cast<size_t>(static_cast<ptrdiff_t>(c.windowRows - 1) * rowBytes + lastRow + c.columns + 15));
      std::vector<uint8_t> cur(static_cast<size_t>(lastRow + 16));
      for (int trial = 0; trial < 3; ++trial) {
        Fill(ref, refFill, random);
        Fill(cur, curFill, random);
        if (trial == 2 && c.rows > 0) {
          // The current block itself somewhere in the window: a sum of 0 to find.
          std::uniform_int_distribution<int32_t> column(0, c.columns - 1);
          std::uniform_int_distribution<int32_t> row(0, c.windowRows - 1);
          uint8_t* at = ref.data() + static_cast<ptrdiff_t>(row(random)) * rowBytes + column(random);
          for (int32_t r = 0; r < c.rows; ++r) {
            for (int32_t k = 0; k < 16; ++k) at[r * stride + k] = cur[static_cast<size_t>(r * stride + k)];
          }
        }
        int32_t column = -7;
        int32_t row = -7;
        const int32_t unlimited = BlockSadWindowScan(cur.data(), ref.data(), c.columns, c.windowRows, rowBytes, stride,
                                                     INT32_MAX, c.rows, &column, &row);
        for (const int32_t limit : {INT32_MIN, -1, 0, unlimited - 1, unlimited, unlimited + 1, 65280, INT32_MAX}) {
          int32_t expectedColumn = -7;
          int32_t expectedRow = -7;
          column = -7;
          row = -7;
          const int32_t sad = kernels().blockSadWindow(cur.data(), ref.data(), c.columns, c.windowRows, rowBytes,
                                                       stride, limit, c.rows, &column, &row);
          const int32_t expected = BlockSadWindowScan(cur.data(), ref.data(), c.columns, c.windowRows, rowBytes, stride,
                                                      limit, c.rows, &expectedColumn, &expectedRow);
          ASSERT_EQ(column, expectedColumn) << "columns " << c.columns << " window rows " << c.windowRows << " rows "
                                            << c.rows << " limit " << limit << " fills " << curFill << "/" << refFill;
          ASSERT_EQ(row, expectedRow) << "columns " << c.columns << " limit " << limit;
          ASSERT_EQ(sad, expected) << "columns " << c.columns << " limit " << limit;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kalvento
