// SPDX-License-Identifier: LGPL-2.1-or-later
// The blend-row and luma-row kernels at every instruction-set level against their scalar
// references, byte for byte, and the floating-point division facts they rest on.
#include "dsp/blend_rows.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "dsp/kernels.h"
#include "kernel_levels.h"

namespace kalvento {
namespace {

using testing::KernelLevelTest;
using testing::RandomSeed;

// How the samples of a row are drawn.
enum class Spread {
  kNoise,       // history within the 12-bit ranges, current = history + noise, sometimes a jump
  kNear,        // both anywhere in -4096..4096, the edges included
  kMostlyNear,  // as kNear, with a sample anywhere in int16 now and then
  kFull,        // anywhere in int16
  kExtremes,    // only values at the edges of the ranges and of the 16-step levels
};
constexpr Spread kSpreads[] = {Spread::kNoise, Spread::kNear, Spread::kMostlyNear, Spread::kFull, Spread::kExtremes};
const char* SpreadName(Spread s) {
  switch (s) {
    case Spread::kNoise:
      return "noise";
    case Spread::kNear:
      return "near";
    case Spread::kMostlyNear:
      return "mostly near";
    case Spread::kFull:
      return "full";
    case Spread::kExtremes:
      return "extremes";
  }
  return "?";
}

constexpr int16_t kExtremeValues[] = {-32768, -32767, -4097, -4096, -4095, -17, -16, -15, -1, 0,
                                      1,      15,     16,    17,    4095,  4096, 4097, 32766, 32767};
// Padding of the frame and of the history: different, so that blending them shows.
const YcPixel kSentinel{0x5A5A, -0x5A5B, 0x1234};
const YcPixel kHistorySentinel{-0x2468, 0x1357, -0x0F0F};

class Samples {
 public:
  Samples(std::mt19937& random, Spread spread) : random_(random), spread_(spread) {}

  // A current and a history value of one channel.
  std::pair<int16_t, int16_t> Pair(bool luma) {
    switch (spread_) {
      case Spread::kNoise: {
        const int32_t h = luma ? Uniform(0, 4095) : Uniform(-2048, 2047);
        int32_t c = h + Uniform(-160, 160);
        if (Uniform(0, 19) == 0) c = luma ? Uniform(0, 4095) : Uniform(-2048, 2047);
        return {static_cast<int16_t>(c), static_cast<int16_t>(h)};
      }
      case Spread::kNear:
        return {Near(), Near()};
      case Spread::kMostlyNear:
        return {Uniform(0, 39) == 0 ? Full() : Near(), Uniform(0, 39) == 0 ? Full() : Near()};
      case Spread::kFull:
        return {Full(), Full()};
      case Spread::kExtremes:
        return {Extreme(), Extreme()};
    }
    return {0, 0};
  }

  void Pixel(YcPixel* current, YcPixel* history) {
    std::tie(current->y, history->y) = Pair(true);
    std::tie(current->cb, history->cb) = Pair(false);
    std::tie(current->cr, history->cr) = Pair(false);
  }

  int32_t Uniform(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random_); }

 private:
  int16_t Near() {
    const int32_t edge = Uniform(0, 9);
    return static_cast<int16_t>(edge == 0 ? -4096 : edge == 1 ? 4096 : Uniform(-4096, 4096));
  }
  int16_t Full() { return static_cast<int16_t>(Uniform(-32768, 32767)); }
  int16_t Extreme() { return kExtremeValues[Uniform(0, static_cast<int32_t>(std::size(kExtremeValues)) - 1)]; }

  std::mt19937& random_;
  Spread spread_;
};

// A row of `count` pixels at a random offset inside a buffer whose other pixels are
// sentinels, and its history laid out alike.
struct GuardedRow {
  std::vector<YcPixel> frame;
  std::vector<YcPixel> history;
  int32_t offset;
  int32_t count;

  GuardedRow(Samples& samples, int32_t n) : offset(samples.Uniform(0, 7)), count(n) {
    frame.assign(static_cast<size_t>(offset + count + 9), kSentinel);
    history.assign(frame.size(), kHistorySentinel);
    for (int32_t x = 0; x < count; ++x) samples.Pixel(&frame[offset + x], &history[offset + x]);
  }
  YcPixel* pixels() { return frame.data() + offset; }
  const YcPixel* historyPixels() const { return history.data() + offset; }
};

// "" when equal, else where and how the two buffers first differ.
std::string FirstDifference(const std::vector<YcPixel>& want, const std::vector<YcPixel>& got) {
  for (size_t i = 0; i < want.size(); ++i) {
    const YcPixel a = want[i], b = got[i];
    if (a.y != b.y || a.cb != b.cb || a.cr != b.cr) {
      std::ostringstream text;
      text << "pixel " << i << ": want (" << a.y << ", " << a.cb << ", " << a.cr << ") got (" << b.y << ", " << b.cb
           << ", " << b.cr << ")";
      return text.str();
    }
  }
  return "";
}

int32_t RowLength(Samples& samples) {
  // Mostly short rows with every remainder of a chunk, now and then a long one.
  return samples.Uniform(0, 9) == 0 ? samples.Uniform(700, 760) : samples.Uniform(0, 70);
}

int32_t Weight(Samples& samples, int32_t lo, int32_t hi) {
  const int32_t edges[] = {lo, lo + 1, hi - 1, hi};
  return samples.Uniform(0, 1) == 0 ? edges[samples.Uniform(0, 3)] : samples.Uniform(lo, hi);
}

BlendRule RandomRule(Samples& samples) {
  return {Weight(samples, 1, 100), Weight(samples, 0, 100), samples.Uniform(0, 7) == 0 ? 0 : Weight(samples, 1, 300)};
}

class BlendRowsTest : public KernelLevelTest {};

// Each level holds vector kernels, and blends of its own beside the level below's: were an
// entry left at a lower level, the tests below would compare that kernel a second time
// and never run this one. (AVX-512 has no luma row of its own.)
TEST_P(BlendRowsTest, HoldsVectorKernels) {
  const Kernels& k = kernels();
  EXPECT_NE(k.blendFixedRow, &BlendFixedRowScalar);
  EXPECT_NE(k.blendAdaptiveRow, &BlendAdaptiveRowScalar);
  EXPECT_NE(k.blendMotionRow, &BlendMotionRowScalar);
  EXPECT_NE(k.extractLumaRow, &ExtractLumaRowScalar);
  const Kernels below = KernelsFor(static_cast<CpuLevel>(static_cast<int32_t>(GetParam()) - 1));
  EXPECT_NE(k.blendFixedRow, below.blendFixedRow);
  EXPECT_NE(k.blendAdaptiveRow, below.blendAdaptiveRow);
  EXPECT_NE(k.blendMotionRow, below.blendMotionRow);
  if (GetParam() != CpuLevel::kAvx512) {
    EXPECT_NE(k.extractLumaRow, below.extractLumaRow);
  }
}

TEST_P(BlendRowsTest, FixedRowMatchesTheReference) {
  const uint32_t seed = RandomSeed();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  for (Spread spread : kSpreads) {
    Samples samples(random, spread);
    for (int trial = 0; trial < 150; ++trial) {
      GuardedRow row(samples, RowLength(samples));
      const int32_t wy = Weight(samples, 1, 200);
      const int32_t wc = samples.Uniform(0, 5) == 0 ? 0 : Weight(samples, 1, 200);
      GuardedRow want = row;
      const std::vector<YcPixel> history = row.history;
      BlendFixedRowScalar(want.pixels(), want.historyPixels(), want.count, wy, wc);
      kernels().blendFixedRow(row.pixels(), row.historyPixels(), row.count, wy, wc);
      ASSERT_EQ(FirstDifference(want.frame, row.frame), "")
          << SpreadName(spread) << ", trial " << trial << ", " << row.count << " pixels at offset " << row.offset
          << ", weights " << wy << " " << wc;
      ASSERT_EQ(FirstDifference(history, row.history), "") << "the history was written";
    }
  }
}

TEST_P(BlendRowsTest, AdaptiveRowMatchesTheReference) {
  const uint32_t seed = RandomSeed();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  for (Spread spread : kSpreads) {
    Samples samples(random, spread);
    for (int trial = 0; trial < 150; ++trial) {
      GuardedRow row(samples, RowLength(samples));
      const BlendRule rule = RandomRule(samples);
      GuardedRow want = row;
      const std::vector<YcPixel> history = row.history;
      BlendAdaptiveRowScalar(want.pixels(), want.historyPixels(), want.count, rule);
      kernels().blendAdaptiveRow(row.pixels(), row.historyPixels(), row.count, rule);
      ASSERT_EQ(FirstDifference(want.frame, row.frame), "")
          << SpreadName(spread) << ", trial " << trial << ", " << row.count << " pixels at offset " << row.offset
          << ", strengths " << rule.lumaStrength << " " << rule.chromaStrength << ", threshold " << rule.threshold;
      ASSERT_EQ(FirstDifference(history, row.history), "") << "the history was written";
    }
  }
}

// Small weighted differences, where D is 0, 1 or 2 and the weights jump (1 and 0, then
// capped at 200): each pixel differs from its history by a few units in one channel.
TEST_P(BlendRowsTest, AdaptiveRowAtTheSmallestDifferences) {
  for (int32_t threshold : {1, 2, 150, 299, 300}) {
    GuardedRow row = [] {
      std::mt19937 random(7);
      Samples samples(random, Spread::kNoise);
      return GuardedRow(samples, 64);
    }();
    for (int32_t x = 0; x < row.count; ++x) {
      YcPixel& p = row.pixels()[x];
      p = row.historyPixels()[x];
      const int16_t step = static_cast<int16_t>(x % 7 - 3);
      (x % 3 == 0 ? p.y : x % 3 == 1 ? p.cb : p.cr) += step;
    }
    for (int32_t chroma : {0, 1, 100}) {
      const BlendRule rule{100, chroma, threshold};
      GuardedRow want = row, got = row;
      BlendAdaptiveRowScalar(want.pixels(), want.historyPixels(), want.count, rule);
      kernels().blendAdaptiveRow(got.pixels(), got.historyPixels(), got.count, rule);
      ASSERT_EQ(FirstDifference(want.frame, got.frame), "") << "threshold " << threshold << ", chroma " << chroma;
    }
  }
}

TEST_P(BlendRowsTest, MotionRowMatchesTheReference) {
  const uint32_t seed = RandomSeed();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  for (Spread spread : kSpreads) {
    Samples samples(random, spread);
    for (int trial = 0; trial < 60; ++trial) {
      const int32_t blocks = samples.Uniform(0, 6);
      const int32_t width = 16 * blocks + samples.Uniform(blocks == 0 ? 1 : 0, 20);
      const int32_t height = samples.Uniform(1, 40);
      const int32_t pitch = width + samples.Uniform(0, 5);
      const int32_t y = samples.Uniform(0, height - 1);
      // The history: its padding holds sentinels, which a read outside the image would show.
      std::vector<YcPixel> history(static_cast<size_t>(pitch) * static_cast<size_t>(height), kHistorySentinel);
      std::vector<YcPixel> frame(static_cast<size_t>(pitch), kSentinel);
      for (int32_t line = 0; line < height; ++line) {
        for (int32_t x = 0; x < width; ++x) {
          YcPixel scratch;
          samples.Pixel(line == y ? &frame[static_cast<size_t>(x)] : &scratch,
                        &history[static_cast<size_t>(line) * pitch + x]);
        }
      }
      // Vectors keeping each block inside the image; neighbours often share one.
      std::vector<int32_t> vx(static_cast<size_t>(blocks)), vy(static_cast<size_t>(blocks));
      for (int32_t b = 0; b < blocks; ++b) {
        const int32_t lowX = -16 * b, highX = width - 16 - 16 * b;
        if (b > 0 && samples.Uniform(0, 1) == 0 && vx[b - 1] >= lowX && vx[b - 1] <= highX) {
          vx[b] = vx[b - 1];
          vy[b] = vy[b - 1];
        } else {
          vx[b] = samples.Uniform(lowX, highX);
          vy[b] = samples.Uniform(-y, height - 1 - y);
        }
      }
      const BlendRule rule = RandomRule(samples);
      std::vector<YcPixel> want = frame;
      const std::vector<YcPixel> historyBefore = history;
      const YcPixel* historyRow = history.data() + static_cast<ptrdiff_t>(y) * pitch;
      BlendMotionRowScalar(want.data(), historyRow, pitch, vx.data(), vy.data(), blocks, width, rule);
      kernels().blendMotionRow(frame.data(), historyRow, pitch, vx.data(), vy.data(), blocks, width, rule);
      ASSERT_EQ(FirstDifference(want, frame), "")
          << SpreadName(spread) << ", trial " << trial << ", " << width << " x " << height << " line " << y << ", "
          << blocks << " blocks, threshold " << rule.threshold;
      ASSERT_EQ(FirstDifference(historyBefore, history), "") << "the history was written";
    }
  }
}

TEST_P(BlendRowsTest, LumaRowMatchesTheReference) {
  const uint32_t seed = RandomSeed();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  for (Spread spread : kSpreads) {
    Samples samples(random, spread);
    for (int trial = 0; trial < 100; ++trial) {
      GuardedRow row(samples, RowLength(samples));
      const int32_t start = samples.Uniform(0, 15);
      std::vector<uint8_t> want(static_cast<size_t>(start + row.count + 33), 0xEE);
      std::vector<uint8_t> got = want;
      const std::vector<YcPixel> frame = row.frame;
      ExtractLumaRowScalar(row.pixels(), want.data() + start, row.count);
      kernels().extractLumaRow(row.pixels(), got.data() + start, row.count);
      ASSERT_EQ(want, got) << SpreadName(spread) << ", trial " << trial << ", " << row.count << " pixels";
      ASSERT_EQ(FirstDifference(frame, row.frame), "") << "the frame was written";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, BlendRowsTest, ::testing::ValuesIn(testing::kVectorLevels), testing::LevelName);

// --- The division facts ----------------------------------------------------------------
//
// The vector kernels divide in floating point (dsp/blend_rows.h gives the argument). These
// tests check the facts themselves over the numerators and denominators that occur, in
// every rounding mode a host may have left set.

constexpr int kRoundingModes[] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};

class RoundingMode {
 public:
  explicit RoundingMode(int mode) : saved_(std::fegetround()) { std::fesetround(mode); }
  ~RoundingMode() { std::fesetround(saved_); }

 private:
  int saved_;
};

// n / d in double, truncated; volatile so that the division happens at run time, in the mode set.
int32_t DoubleQuotient(int32_t n, int32_t d) {
  volatile double numerator = n, denominator = d;
  const double q = numerator / denominator;
  return static_cast<int32_t>(q);
}

// Every 32-bit numerator, wrapped or not, over every denominator BlendSample can form
// (level^2 + weight): the extremes and the numerators next to a whole quotient.
TEST(VectorDivision, DoubleQuotientOfAny32BitNumeratorTruncatesExactly) {
  for (int mode : kRoundingModes) {
    const RoundingMode rounding(mode);
    for (int32_t level = 0; level <= 4096; ++level) {
      for (int32_t weight : {1, 2, 29, 100, 199, 200}) {
        const int32_t d = level * level + weight;
        const int64_t k = INT32_MAX / d;
        const int64_t candidates[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX, INT32_MAX - 1,
                                      k * d,     k * d - 1,     -k * d, -k * d + 1, -k * d - 1, d - 1, 1 - d,
                                      d,         -d,            d + 1};
        for (int64_t n : candidates) {
          if (n < INT32_MIN || n > INT32_MAX) continue;
          const int32_t numerator = static_cast<int32_t>(n);
          ASSERT_EQ(DoubleQuotient(numerator, d), numerator / d) << numerator << " / " << d << ", mode " << mode;
        }
      }
    }
  }
}

// The samples of -4096..4096: floor((h - c) w / (level^2 + w)) in float, and whether it is
// whole, for every difference and weight.
TEST(VectorDivision, FloatQuotientsOfTheNearRangeFloorExactly) {
  for (int mode : kRoundingModes) {
    const RoundingMode rounding(mode);
    for (int32_t diff = -8192; diff <= 8192; ++diff) {  // h - c
      const int32_t level = (-diff) >> 4;
      for (int32_t w = 1; w <= 200; ++w) {
        const int32_t m = diff * w, d = level * level + w;
        volatile float fm = static_cast<float>(m), fd = static_cast<float>(d);
        const float x = fm / fd;
        const int32_t truncated = static_cast<int32_t>(x);
        const int32_t below = truncated - (x < static_cast<float>(truncated) ? 1 : 0);
        const int32_t floorQuotient = m / d - (m % d != 0 && m < 0 ? 1 : 0);
        ASSERT_EQ(below, floorQuotient) << m << " / " << d << ", mode " << mode;
        ASSERT_EQ(x != static_cast<float>(truncated), m % d != 0) << m << " / " << d << ", mode " << mode;
      }
    }
  }
}

// AdaptiveWeights' three divisions in float: D = sum * 128 / threshold, as
// sum / (threshold / 128), for every capped sum and threshold, and strength * 128 / D for
// every D up to 12801 (above it both quotients are 0).
TEST(VectorDivision, AdaptiveWeightQuotientsInFloatAreExact) {
  for (int mode : kRoundingModes) {
    const RoundingMode rounding(mode);
    for (int32_t threshold = 1; threshold <= 300; ++threshold) {
      volatile float scaled = static_cast<float>(threshold) / 128.0f;
      for (int32_t sum = 0; sum <= 32767; ++sum) {
        const float d = static_cast<float>(sum) / scaled;
        ASSERT_EQ(static_cast<int32_t>(d), sum * 128 / threshold) << sum << ", threshold " << threshold;
      }
    }
    for (int32_t d = 1; d <= 12801; ++d) {
      volatile float divisor = static_cast<float>(d);
      for (int32_t strength = 0; strength <= 100; ++strength) {
        const float q = static_cast<float>(strength * 128) / divisor;
        ASSERT_EQ(static_cast<int32_t>(q), strength * 128 / d) << strength << " * 128 / " << d;
      }
    }
  }
}

}  // namespace
}  // namespace kalvento
