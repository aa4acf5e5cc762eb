// SPDX-License-Identifier: LGPL-2.1-or-later
// The Walsh-Hadamard transform and the block-wise clipping of the luma difference plane.
//
// Expectations are given as the residual that reaches the output relative to the
// history: residual = difference - clipped difference (output luma = history + residual).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "modes/transform.h"

namespace kalvento {
namespace {

using Block = std::array<int32_t, 256>;

// The scalar kernels on one band.
const Dsp kScalar{};

// (-1)^(popcount(n & k)): the natural-order Hadamard basis along one axis.
int32_t BasisSign(int32_t n, int32_t k) { return std::popcount(static_cast<uint32_t>(n & k)) % 2 == 0 ? 1 : -1; }

// amplitude times the basis pattern of vertical index v and horizontal index u.
Block Basis(int32_t v, int32_t u, int32_t amplitude) {
  Block b{};
  for (int32_t r = 0; r < 16; ++r) {
    for (int32_t k = 0; k < 16; ++k) b[r * 16 + k] = amplitude * BasisSign(r, v) * BasisSign(k, u);
  }
  return b;
}

// The limit of coefficient (v, u) for a given adaptB, from the rule rather than the table.
int64_t ScaledLimit(int32_t v, int32_t u, int32_t adaptB) {
  const int64_t base = v == 0 && u == 0 ? 300 : 990 + 10 * (v + u);
  return base * adaptB / 100;
}

// Residuals left by clipping one 16 x 16 block of differences.
Block Residual(const Block& difference, int32_t adaptB) {
  Block plane = difference;
  CoreDeltaTransform(plane.data(), 16, 16, adaptB, kScalar);
  Block residual{};
  for (size_t i = 0; i < residual.size(); ++i) residual[i] = difference[i] - plane[i];
  return residual;
}

std::vector<int32_t> RandomValues(size_t count, int32_t amplitude, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> dist(-amplitude, amplitude);
  std::vector<int32_t> values(count);
  for (int32_t& v : values) v = dist(rng);
  return values;
}

TEST(Hadamard16x16, NamedPatternsLandOnTheirNaturalIndex) {
  struct Case {
    const char* pattern;
    int32_t (*value)(int32_t row, int32_t column);
    int32_t index;  // v * 16 + u
  };
  const Case cases[] = {
      {"columns alternate", [](int32_t, int32_t k) { return k % 2 == 0 ? 1 : -1; }, 1},
      {"left half against right half", [](int32_t, int32_t k) { return k < 8 ? 1 : -1; }, 8},
      {"rows alternate", [](int32_t r, int32_t) { return r % 2 == 0 ? 1 : -1; }, 16},
      {"top half against bottom half", [](int32_t r, int32_t) { return r < 8 ? 1 : -1; }, 8 * 16},
      {"uniform", [](int32_t, int32_t) { return 1; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    Block b{};
    for (int32_t r = 0; r < 16; ++r) {
      for (int32_t k = 0; k < 16; ++k) b[r * 16 + k] = c.value(r, k);
    }
    Hadamard16x16(b.data());
    for (int32_t i = 0; i < 256; ++i) EXPECT_EQ(b[i], i == c.index ? 256 : 0) << "coefficient " << i;
  }
}

TEST(Hadamard16x16, EveryBasisPatternGivesOneCoefficientAtVTimes16PlusU) {
  for (int32_t v = 0; v < 16; ++v) {
    for (int32_t u = 0; u < 16; ++u) {
      Block b = Basis(v, u, -3);
      Hadamard16x16(b.data());
      Block expected{};
      expected[v * 16 + u] = -3 * 256;
      ASSERT_EQ(b, expected) << "v " << v << " u " << u;
    }
  }
}

TEST(Hadamard16x16, TwiceMultipliesBy256Exactly) {
  // 65535 is the largest difference of two 16-bit samples: the second pass then leaves
  // the int32 range on the way, and must still come back exact.
  for (const int32_t amplitude : {8192, 65535}) {
    SCOPED_TRACE(amplitude);
    const std::vector<int32_t> values = RandomValues(256, amplitude, 7u + static_cast<uint32_t>(amplitude));
    Block b{};
    std::copy(values.begin(), values.end(), b.begin());
    Hadamard16x16(b.data());
    Hadamard16x16(b.data());
    for (int32_t i = 0; i < 256; ++i) EXPECT_EQ(b[i], values[i] * 256) << i;
  }
  // Whatever the input, the result is 256 x modulo 2^32.
  Block b{};
  b.fill(INT32_MIN);
  b[17] = INT32_MAX;
  const Block input = b;
  Hadamard16x16(b.data());
  Hadamard16x16(b.data());
  for (int32_t i = 0; i < 256; ++i) EXPECT_EQ(static_cast<uint32_t>(b[i]), static_cast<uint32_t>(input[i]) * 256u) << i;
}

TEST(CoreDeltaTransform, UniformChangeKeepsOnlyTheExcessOfTheDcCoefficient) {
  struct Case {
    int32_t adaptB;
    int32_t change;
    int32_t residual;
  };
  const Case cases[] = {
      {100, +1, 0},    // 256 is within the limit 300
      {100, -1, 0},    //
      {100, +2, +1},   // 512 clipped to 300; 300 >> 8 = 1 is removed
      {100, -2, 0},    // -300 >> 8 = -2: the shift rounds down
      {100, +10, +9},  //
      {100, -10, -8},  //
      {30, +1, +1},    // limit 90: nothing is removed
      {30, -1, 0},     // -90 >> 8 = -1
      {1, +100, +100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "adaptB " << c.adaptB << " change " << c.change);
    Block difference{};
    difference.fill(c.change);
    Block expected{};
    expected.fill(c.residual);
    EXPECT_EQ(Residual(difference, c.adaptB), expected);
  }
}

TEST(CoreDeltaTransform, BasisPatternIsClippedAtTheLimitOfItsOwnPosition) {
  struct Case {
    int32_t v, u, amplitude;
    int32_t residualWherePositive, residualWhereNegative;
  };
  const Case cases[] = {
      {0, 1, 3, 0, 0},    // 768 within the limit 1000
      {0, 1, 4, 1, 0},    // 1024 clipped to 1000: 3 and -4 are removed
      {1, 0, 4, 1, 0},    //
      {0, 8, 5, 1, 0},    // 1280 clipped to 1070
      {0, 15, 4, 0, 0},   // 1024 within 1140
      {15, 15, 5, 0, 0},  // 1280 within 1290
      {15, 15, 6, 1, 0},  // 1536 clipped to 1290
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "v " << c.v << " u " << c.u << " amplitude " << c.amplitude);
    const Block residual = Residual(Basis(c.v, c.u, c.amplitude), 100);
    const Block sign = Basis(c.v, c.u, 1);
    for (int32_t i = 0; i < 256; ++i) {
      EXPECT_EQ(residual[i], sign[i] > 0 ? c.residualWherePositive : c.residualWhereNegative) << i;
    }
  }
}

TEST(CoreDeltaTransform, SinglePixelChange) {
  // Every coefficient of a single-pixel change is +-p and the DC one is +p, so up to
  // |p| = 1000 only the DC coefficient (limit 300 at adaptB 100) can be clipped.
  struct Case {
    int32_t change;
    int32_t residualAtPixel, residualElsewhere;
  };
  const Case cases[] = {
      {+100, 0, 0}, {+300, 0, 0},  // exactly at the limit: not clipped
      {+301, 1, 1},                // the 1 removed from the DC coefficient moves every pixel by -1/256
      {+400, 1, 1}, {-301, 0, 0},  // -1/256 is absorbed by rounding down; +1/256 as well
      {-400, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    Block difference{};
    difference[9 * 16 + 5] = c.change;
    const Block residual = Residual(difference, 100);
    for (int32_t i = 0; i < 256; ++i) {
      EXPECT_EQ(residual[i], i == 9 * 16 + 5 ? c.residualAtPixel : c.residualElsewhere) << i;
    }
  }
}

// The clipping written out from its definition: each coefficient as an explicit signed
// sum in 64 bits, clipped, summed back and divided by 256 rounding down.
Block ClippedByDefinition(const Block& difference, int32_t adaptB) {
  std::array<int64_t, 256> coefficient{};
  for (int32_t v = 0; v < 16; ++v) {
    for (int32_t u = 0; u < 16; ++u) {
      int64_t sum = 0;
      for (int32_t n = 0; n < 256; ++n) sum += int64_t{difference[n]} * BasisSign(n / 16, v) * BasisSign(n % 16, u);
      const int64_t limit = ScaledLimit(v, u, adaptB);
      coefficient[v * 16 + u] = std::clamp(sum, -limit, limit);
    }
  }
  Block clipped{};
  for (int32_t n = 0; n < 256; ++n) {
    int64_t sum = 0;
    for (int32_t i = 0; i < 256; ++i) sum += coefficient[i] * BasisSign(n / 16, i / 16) * BasisSign(n % 16, i % 16);
    clipped[n] = static_cast<int32_t>(sum >> 8);
  }
  return clipped;
}

TEST(CoreDeltaTransform, MatchesTheDefinitionOnRandomBlocks) {
  // With differences beyond +-8192 the inverse may exceed 32 bits; the low 16 bits of
  // the clipped difference, all that reaches the frame, must still be exact.
  struct Case {
    int32_t amplitude;
    uint32_t compareMask;
  };
  const Case cases[] = {{40, 0xFFFFFFFFu}, {700, 0xFFFFFFFFu}, {8192, 0xFFFFFFFFu}, {65535, 0xFFFFu}};
  uint32_t seed = 11;
  for (const Case& c : cases) {
    for (const int32_t adaptB : {1, 30, 77, 100}) {
      SCOPED_TRACE(::testing::Message() << "amplitude " << c.amplitude << " adaptB " << adaptB << " seed " << seed);
      const std::vector<int32_t> values = RandomValues(256, c.amplitude, seed++);
      Block difference{};
      std::copy(values.begin(), values.end(), difference.begin());
      Block plane = difference;
      CoreDeltaTransform(plane.data(), 16, 16, adaptB, kScalar);
      const Block expected = ClippedByDefinition(difference, adaptB);
      for (int32_t i = 0; i < 256; ++i) {
        EXPECT_EQ(static_cast<uint32_t>(plane[i]) & c.compareMask, static_cast<uint32_t>(expected[i]) & c.compareMask)
            << i;
      }
    }
  }
}

// A rows x columns plane placed between guard values that would change the result if
// they were ever read, and that must survive unchanged.
class GuardedPlane {
 public:
  GuardedPlane(int32_t rows, int32_t columns, const std::vector<int32_t>& values)
      : rows_(rows), columns_(columns), storage_(values.size() + 2 * kGuard, kGuardValue) {
    std::copy(values.begin(), values.end(), storage_.begin() + kGuard);
  }
  void Transform(int32_t adaptB) { CoreDeltaTransform(storage_.data() + kGuard, rows_, columns_, adaptB, kScalar); }
  std::vector<int32_t> Values() const { return {storage_.begin() + kGuard, storage_.end() - kGuard}; }
  bool GuardsIntact() const {
    auto intact = [](int32_t v) { return v == kGuardValue; };
    return std::all_of(storage_.begin(), storage_.begin() + kGuard, intact) &&
           std::all_of(storage_.end() - kGuard, storage_.end(), intact);
  }

 private:
  static constexpr size_t kGuard = 300;
  static constexpr int32_t kGuardValue = 30000;
  int32_t rows_, columns_;
  std::vector<int32_t> storage_;
};

struct Size {
  int32_t columns, rows;
};
const Size kOddSizes[] = {{17, 20}, {100, 75}, {16, 40}, {40, 16}, {31, 33}, {5, 20}, {20, 5}, {3, 3}, {1, 1}};

TEST(CoreDeltaTransform, PartialBlocksTreatUniformChangeAsWholeBlocksDo) {
  struct Case {
    int32_t change, residual;
  };
  const Case cases[] = {{+1, 0}, {-1, 0}, {+2, +1}, {+10, +9}, {-10, -8}};
  for (const Size s : kOddSizes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << s.columns << " x " << s.rows << " change " << c.change);
      const size_t count = static_cast<size_t>(s.rows) * static_cast<size_t>(s.columns);
      GuardedPlane plane(s.rows, s.columns, std::vector<int32_t>(count, c.change));
      plane.Transform(100);
      EXPECT_EQ(plane.Values(), std::vector<int32_t>(count, c.change - c.residual));
      EXPECT_TRUE(plane.GuardsIntact());
    }
  }
}

TEST(CoreDeltaTransform, NoiseWithinEveryLimitIsLeftExactly) {
  // Differences of +-1 give coefficients of at most 256, below every limit at adaptB 100.
  uint32_t seed = 23;
  for (const Size s : {Size{48, 32}, Size{37, 21}, Size{7, 40}}) {
    SCOPED_TRACE(::testing::Message() << s.columns << " x " << s.rows << " seed " << seed);
    const std::vector<int32_t> values = RandomValues(static_cast<size_t>(s.rows * s.columns), 1, seed++);
    GuardedPlane plane(s.rows, s.columns, values);
    plane.Transform(100);
    EXPECT_EQ(plane.Values(), values);
    EXPECT_TRUE(plane.GuardsIntact());
  }
}

std::vector<int32_t> SubPlane(const std::vector<int32_t>& plane, int32_t columns, int32_t top, int32_t left,
                              int32_t rows, int32_t width) {
  std::vector<int32_t> sub;
  for (int32_t r = top; r < top + rows; ++r) {
    for (int32_t k = left; k < left + width; ++k) sub.push_back(plane[static_cast<size_t>(r * columns + k)]);
  }
  return sub;
}

TEST(CoreDeltaTransform, BlocksAreIndependentAndEdgeCellsUseTheBlockEndingAtTheEdge) {
  // Noise strong enough to be clipped everywhere. Every whole cell is filtered on its
  // own; a partial cell at the right or bottom edge is filtered exactly as the 16-wide
  // (16-high) strip at that edge would be on its own.
  uint32_t seed = 31;
  for (const Size s : {Size{48, 32}, Size{37, 21}, Size{100, 75}, Size{16, 17}}) {
    SCOPED_TRACE(::testing::Message() << s.columns << " x " << s.rows << " seed " << seed);
    const std::vector<int32_t> input = RandomValues(static_cast<size_t>(s.rows * s.columns), 600, seed++);
    GuardedPlane whole(s.rows, s.columns, input);
    whole.Transform(50);
    ASSERT_TRUE(whole.GuardsIntact());
    const std::vector<int32_t> output = whole.Values();

    auto expectAsAlone = [&](int32_t top, int32_t left, int32_t rows, int32_t width, int32_t keepTop,
                             int32_t keepLeft) {
      std::vector<int32_t> alone = SubPlane(input, s.columns, top, left, rows, width);
      CoreDeltaTransform(alone.data(), rows, width, 50, kScalar);
      for (int32_t r = keepTop; r < rows; ++r) {
        for (int32_t k = keepLeft; k < width; ++k) {
          ASSERT_EQ(output[static_cast<size_t>((top + r) * s.columns + left + k)],
                    alone[static_cast<size_t>(r * width + k)])
              << "row " << top + r << " column " << left + k;
        }
      }
    };
    const int32_t wholeRows = s.rows / 16 * 16;
    const int32_t wholeColumns = s.columns / 16 * 16;
    for (int32_t y0 = 0; y0 < wholeRows; y0 += 16) {
      for (int32_t x0 = 0; x0 < wholeColumns; x0 += 16) expectAsAlone(y0, x0, 16, 16, 0, 0);
    }
    if (wholeColumns != s.columns) {
      expectAsAlone(0, s.columns - 16, s.rows, 16, 0, wholeColumns - (s.columns - 16));
    }
    if (wholeRows != s.rows) {
      expectAsAlone(s.rows - 16, 0, 16, s.columns, wholeRows - (s.rows - 16), 0);
    }
  }
}

TEST(CoreDeltaTransform, AxisShorterThanABlockIsPaddedWithItsLastValue) {
  // The expectation: pad the short axis to 16 by repeating the last row or column,
  // filter, and keep the original part.
  uint32_t seed = 41;
  for (const Size s : {Size{5, 20}, Size{20, 5}, Size{3, 3}, Size{1, 16}}) {
    SCOPED_TRACE(::testing::Message() << s.columns << " x " << s.rows << " seed " << seed);
    const std::vector<int32_t> input = RandomValues(static_cast<size_t>(s.rows * s.columns), 600, seed++);
    const int32_t paddedRows = std::max(s.rows, 16);
    const int32_t paddedColumns = std::max(s.columns, 16);
    std::vector<int32_t> padded(static_cast<size_t>(paddedRows * paddedColumns));
    for (int32_t r = 0; r < paddedRows; ++r) {
      for (int32_t k = 0; k < paddedColumns; ++k) {
        padded[static_cast<size_t>(r * paddedColumns + k)] =
            input[static_cast<size_t>(std::min(r, s.rows - 1) * s.columns + std::min(k, s.columns - 1))];
      }
    }
    CoreDeltaTransform(padded.data(), paddedRows, paddedColumns, 50, kScalar);
    GuardedPlane plane(s.rows, s.columns, input);
    plane.Transform(50);
    EXPECT_EQ(plane.Values(), SubPlane(padded, paddedColumns, 0, 0, s.rows, s.columns));
    EXPECT_TRUE(plane.GuardsIntact());
  }
}

TEST(CoreDeltaTransform, EmptyPlaneIsNotTouched) {
  for (const Size s : {Size{0, 16}, Size{16, 0}, Size{-16, 16}}) {
    GuardedPlane plane(s.rows, s.columns, {});
    plane.Transform(100);
    EXPECT_TRUE(plane.GuardsIntact());
  }
}

}  // namespace
}  // namespace kalvento
