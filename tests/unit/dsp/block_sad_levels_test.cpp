// The block-difference kernels of every instruction-set level against the table-driven
// references: the single kernel's early stop and partial sums, and the best-of kernel's
// choice among candidates (ties included), on random, flat and extreme blocks at
// misaligned addresses and odd strides.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "dsp/block_sad.h"
#include "kernel_levels.h"
#include "motion_fixtures.h"

namespace kalvento {
namespace {

class BlockSadAtLevel : public testing::KernelLevelTest {};
INSTANTIATE_TEST_SUITE_P(Levels, BlockSadAtLevel, ::testing::ValuesIn(testing::kVectorLevels), testing::LevelName);

TEST(BlockSadSlots, LevelNoneKeepsTheReferences) {
  InitKernels(CpuLevel::kNone);
  EXPECT_EQ(BlockSadFn, &BlockSad16);
  EXPECT_EQ(BlockSadBestFn, nullptr);  // the searches take candidates one by one
  InitKernels(ActiveCpuLevel());
}

TEST_P(BlockSadAtLevel, InstallsKernelsOfItsOwn) {
  EXPECT_NE(BlockSadFn, &BlockSad16);
  ASSERT_NE(BlockSadBestFn, nullptr);
  EXPECT_NE(BlockSadBestFn, &BlockSadBest16);
  if (GetParam() >= CpuLevel::kAvx2) {
    EXPECT_NE(BlockSadBestFn, &BlockSadBestSse2);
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
          ASSERT_EQ(BlockSadFn(curBlock, refBlock, layout.stride, limit, layout.rows),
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
          const int32_t sad = BlockSadBestFn(curBlock, blocks, count, layout.stride, limit, layout.rows, &index);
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
          const int32_t sad = BlockSadBestFn(zeros.data(), blocks, count, kStride, limit, rows, &index);
          const int32_t expected = BlockSadBest16(zeros.data(), blocks, count, kStride, limit, rows, &expectedIndex);
          ASSERT_EQ(index, expectedIndex)
              << "rows " << rows << " count " << count << " match " << match << " limit " << limit;
          ASSERT_EQ(sad, expected);
        }
      }
    }
  }
}

}  // namespace
}  // namespace kalvento
