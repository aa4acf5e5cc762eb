// SPDX-License-Identifier: LGPL-2.1-or-later
// The transform mode's kernels of every instruction-set level against the scalar
// references: the Hadamard clip on small, wrapping and boundary-hitting blocks; the luma
// difference and the update rows (division by the blend's denominator included) over the
// whole 16-bit range, at every row length and unaligned.
#include "dsp/transform_kernels.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cfenv>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "dsp/kernels.h"
#include "kernel_levels.h"
#include "motion_fixtures.h"

namespace kalvento {
namespace {

class TransformKernelsAtLevel : public testing::KernelLevelTest {};
INSTANTIATE_TEST_SUITE_P(Levels, TransformKernelsAtLevel, ::testing::ValuesIn(testing::kVectorLevels),
                         testing::LevelName);

using Block = std::array<int32_t, 256>;

TEST(TransformKernelEntries, LevelNoneHoldsTheReferences) {
  const Kernels kernels = KernelsFor(CpuLevel::kNone);
  EXPECT_EQ(kernels.clipBlock, &ClipBlock);
  EXPECT_EQ(kernels.lumaDeltaRow, &LumaDeltaRow);
  EXPECT_EQ(kernels.applyDeltaRow, &ApplyDeltaRow);
}

// Each level holds kernels of its own where it has them: were an entry left at the level
// below, the tests below would compare that kernel a second time and never run this one.
TEST_P(TransformKernelsAtLevel, HoldsKernelsOfItsOwn) {
  const Kernels& k = kernels();
  EXPECT_NE(k.clipBlock, &ClipBlock);
  EXPECT_NE(k.lumaDeltaRow, &LumaDeltaRow);
  EXPECT_NE(k.applyDeltaRow, &ApplyDeltaRow);
  if (GetParam() >= CpuLevel::kAvx2) {
    EXPECT_NE(k.clipBlock, &ClipBlockSse2);
    EXPECT_NE(k.lumaDeltaRow, &LumaDeltaRowSse2);
    EXPECT_NE(k.applyDeltaRow, &ApplyDeltaRowSse2);
  }
  if (GetParam() >= CpuLevel::kAvx512) {
    EXPECT_NE(k.lumaDeltaRow, &LumaDeltaRowAvx2);
    EXPECT_NE(k.applyDeltaRow, &ApplyDeltaRowAvx2);
  }
}

// Symmetric limits: the mode's rule scaled by adaptB, or random ones.
Block RuleLimits(int32_t adaptB) {
  Block limits{};
  for (int32_t v = 0; v < 16; ++v) {
    for (int32_t u = 0; u < 16; ++u) limits[v * 16 + u] = (v == 0 && u == 0 ? 300 : 990 + 10 * (v + u)) * adaptB / 100;
  }
  return limits;
}

Block RandomSymmetricLimits(std::mt19937& random, int32_t largest) {
  std::uniform_int_distribution<int32_t> value(0, largest);
  Block limits{};
  for (int32_t v = 0; v < 16; ++v) {
    for (int32_t u = 0; u <= v; ++u) limits[v * 16 + u] = limits[u * 16 + v] = value(random);
  }
  return limits;
}

int32_t BasisSign(int32_t n, int32_t k) { return std::popcount(static_cast<uint32_t>(n & k)) % 2 == 0 ? 1 : -1; }

TEST_P(TransformKernelsAtLevel, ClipBlockMatchesTheReference) {
  const uint32_t seed = motion_test::TestSeed(9001);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  std::vector<Block> blocks;
  auto randomBlock = [&](int32_t lo, int32_t hi) {
    std::uniform_int_distribution<int32_t> value(lo, hi);
    Block b{};
    for (int32_t& v : b) v = value(random);
    return b;
  };
  for (int i = 0; i < 8; ++i) {
    blocks.push_back(randomBlock(-40, 40));               // noise: mostly within the limits
    blocks.push_back(randomBlock(-8191, 8191));           // real change: many clipped
    blocks.push_back(randomBlock(INT32_MIN, INT32_MAX));  // sums wrap modulo 2^32
  }
  // Single coefficients landing exactly on, just inside and just beyond their limits
  // (each basis pattern of amplitude a has the coefficient 256 a).
  for (const int32_t amplitude : {3, 4, 5, -4, -5, 1000}) {
    for (const int32_t v : {0, 1, 8, 15}) {
      for (const int32_t u : {0, 3, 8, 15}) {
        Block b{};
        for (int32_t r = 0; r < 16; ++r) {
          for (int32_t k = 0; k < 16; ++k) b[r * 16 + k] = amplitude * BasisSign(r, v) * BasisSign(k, u);
        }
        blocks.push_back(b);
      }
    }
  }
  blocks.push_back(Block{});
  Block extreme{};
  for (int32_t i = 0; i < 256; ++i) extreme[i] = i % 2 == 0 ? INT32_MAX : INT32_MIN;
  blocks.push_back(extreme);

  std::vector<Block> limitSets = {RuleLimits(100), RuleLimits(50), RuleLimits(1), RuleLimits(0)};
  limitSets.push_back(RandomSymmetricLimits(random, 2000));
  limitSets.push_back(RandomSymmetricLimits(random, 1 << 30));
  for (size_t l = 0; l < limitSets.size(); ++l) {
    for (size_t i = 0; i < blocks.size(); ++i) {
      Block expected{};
      ClipBlock(blocks[i].data(), 16, expected.data(), 16, limitSets[l].data());
      // In place, and between blocks of a wider plane (rows 21 values apart).
      Block inPlace = blocks[i];
      kernels().clipBlock(inPlace.data(), 16, inPlace.data(), 16, limitSets[l].data());
      ASSERT_EQ(inPlace, expected) << "block " << i << ", limits " << l;
      std::vector<int32_t> wide(21 * 16 + 5, 0x5EED);
      for (int32_t r = 0; r < 16; ++r) {
        for (int32_t k = 0; k < 16; ++k) wide[static_cast<size_t>(1 + 21 * r + k)] = blocks[i][r * 16 + k];
      }
      std::vector<int32_t> out(wide.size(), 0x5EED);
      kernels().clipBlock(wide.data() + 1, 21, out.data() + 2, 21, limitSets[l].data());
      for (size_t j = 0; j < out.size(); ++j) {
        const auto r = static_cast<int32_t>((j + 21 - 2) / 21) - 1;
        const int32_t k = static_cast<int32_t>(j) - 2 - 21 * r;
        const bool written = j >= 2 && r < 16 && k >= 0 && k < 16;
        ASSERT_EQ(out[j], written ? expected[r * 16 + k] : 0x5EED) << "block " << i << ", limits " << l << ", at " << j;
      }
    }
  }
}

// Pixels across the whole 16-bit range, and the extremes side by side; or within the
// 12-bit span -4096..4096, where the kernels may divide differently, and its edges.
std::vector<YcPixel> RandomPixels(size_t count, std::mt19937& random, bool twelveBits = false) {
  std::uniform_int_distribution<int32_t> sample(twelveBits ? -4096 : INT16_MIN, twelveBits ? 4096 : INT16_MAX);
  std::uniform_int_distribution<int32_t> pick(0, 3);
  const int16_t extremes[] = {static_cast<int16_t>(twelveBits ? -4096 : INT16_MIN),
                              static_cast<int16_t>(twelveBits ? 4096 : INT16_MAX), 0, -1};
  std::vector<YcPixel> pixels(count);
  for (YcPixel& p : pixels) {
    auto value = [&] { return pick(random) == 0 ? extremes[pick(random)] : static_cast<int16_t>(sample(random)); };
    p = {value(), value(), value()};
  }
  return pixels;
}

bool Same(const std::vector<YcPixel>& a, const std::vector<YcPixel>& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].y != b[i].y || a[i].cb != b[i].cb || a[i].cr != b[i].cr) return false;
  }
  return a.size() == b.size();
}

TEST_P(TransformKernelsAtLevel, LumaDeltaRowMatchesTheReference) {
  const uint32_t seed = motion_test::TestSeed(31337);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  for (int32_t count = 0; count <= 70; ++count) {
    for (const int32_t start : {0, 1, 3}) {  // 6-byte pixels: any alignment
      const std::vector<YcPixel> current = RandomPixels(static_cast<size_t>(start + count), random);
      const std::vector<YcPixel> history = RandomPixels(current.size(), random);
      std::vector<int32_t> expected(static_cast<size_t>(count) + 2, 0x5EED);
      std::vector<int32_t> found = expected;
      LumaDeltaRow(current.data() + start, history.data() + start, expected.data() + 1, count);
      kernels().lumaDeltaRow(current.data() + start, history.data() + start, found.data() + 1, count);
      ASSERT_EQ(found, expected) << "count " << count << " start " << start;  // the guards included
    }
  }
}

TEST_P(TransformKernelsAtLevel, ApplyDeltaRowMatchesTheReference) {
  const uint32_t seed = motion_test::TestSeed(4711);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int32_t> anyDelta(INT32_MIN, INT32_MAX);
  for (const bool twelveBits : {false, true}) {
    for (const int32_t strength : {0, 1, 15, 100, 200}) {
      for (int32_t count = 0; count <= 70; ++count) {
        const int32_t start = count % 3;
        const std::vector<YcPixel> pixels = RandomPixels(static_cast<size_t>(start + count + 1), random, twelveBits);
        const std::vector<YcPixel> history = RandomPixels(pixels.size(), random, twelveBits);
        std::vector<int32_t> delta(pixels.size());
        for (int32_t& d : delta) d = anyDelta(random);
        std::vector<YcPixel> expected = pixels;
        std::vector<YcPixel> found = pixels;
        ApplyDeltaRow(expected.data() + start, history.data() + start, delta.data() + start, count, strength);
        kernels().applyDeltaRow(found.data() + start, history.data() + start, delta.data() + start, count, strength);
        ASSERT_TRUE(Same(found, expected))
            << "count " << count << " strength " << strength << " 12-bit " << twelveBits;  // the pixel after too
      }
    }
  }
}

TEST_P(TransformKernelsAtLevel, ChromaBlendIsExactOverTheWholeSampleRange) {
  // The blend divides a numerator that wraps modulo 2^32 by up to 2^24 + 200: every pair
  // of samples from a grid dense at the ends and around the steps of the >> 4, at the
  // smallest, a middle and the largest weight.
  std::vector<int16_t> grid;
  for (int32_t v = INT16_MIN; v <= INT16_MAX; v += 1021) grid.push_back(static_cast<int16_t>(v));
  for (int32_t v = -4096; v <= 4096; v += 37) grid.push_back(static_cast<int16_t>(v));  // the 12-bit span, densely
  for (const int32_t edge : {INT16_MIN, INT16_MIN + 1, -4097, -4096, -17, -16, -15, -1, 0, 1, 15, 16, 17, 4095, 4096,
                             INT16_MAX - 1, INT16_MAX}) {
    grid.push_back(static_cast<int16_t>(edge));
  }
  // In every rounding mode: a host may leave any set.
  for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    for (const int32_t strength : {1, 15, 200}) {
      std::vector<YcPixel> pixels;
      std::vector<YcPixel> history;
      for (const int16_t c : grid) {
        for (const int16_t h : grid) {
          pixels.push_back({c, c, h});
          history.push_back({h, h, c});
        }
      }
      const std::vector<int32_t> delta(pixels.size(), 0);
      std::vector<YcPixel> expected = pixels;
      ApplyDeltaRow(expected.data(), history.data(), delta.data(), static_cast<int32_t>(pixels.size()), strength);
      std::fesetround(mode);
      kernels().applyDeltaRow(pixels.data(), history.data(), delta.data(), static_cast<int32_t>(pixels.size()),
                              strength);
      std::fesetround(FE_TONEAREST);
      for (size_t i = 0; i < pixels.size(); ++i) {
        ASSERT_TRUE(pixels[i].cb == expected[i].cb && pixels[i].cr == expected[i].cr)
            << "current " << history[i].cr << " history " << history[i].cb << " weight " << strength
            << " rounding mode " << mode;
      }
    }
  }
}

}  // namespace
}  // namespace kalvento
