// SPDX-License-Identifier: LGPL-2.1-or-later
// The transform-domain mode on whole frames: the luma difference plane, the luma
// update with its 16-bit wrap-around, the chroma blend, and the frame padding.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "modes/blend.h"
#include "modes/transform.h"

namespace kalvento {
namespace {

constexpr YcPixel kFramePadding{-32768, 32767, -1};
constexpr YcPixel kHistoryPadding{32767, -32768, 1};

// The scalar kernels on one band.
const Dsp kScalar{};

bool Same(const YcPixel& a, const YcPixel& b) { return a.y == b.y && a.cb == b.cb && a.cr == b.cr; }

// A frame and its history with `pitch - width` padding pixels at the end of every row,
// holding sentinels that no step may change.
struct FramePair {
  FramePair(int32_t w, int32_t h, int32_t p)
      : width(w),
        height(h),
        pitch(p),
        current(static_cast<size_t>(p * h), kFramePadding),
        history(static_cast<size_t>(p * h), kHistoryPadding) {}

  YcPixel& Current(int32_t x, int32_t y) { return current[static_cast<size_t>(y * pitch + x)]; }
  YcPixel& History(int32_t x, int32_t y) { return history[static_cast<size_t>(y * pitch + x)]; }

  template <typename Fn>
  void ForEachImagePixel(Fn fn) {
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) fn(x, y, Current(x, y), History(x, y));
    }
  }

  // The mode's three steps over the whole frame, with a plane of its own of width x height
  // values (the cell-row order the driver runs gives the same frame: see
  // transform_levels_test.cpp).
  void Filter(int32_t adaptB, int32_t chromaStrength) {
    const FrameView frame{current.data(), width, height, pitch};
    std::vector<int32_t> plane(static_cast<size_t>(width * height));
    ComputeLumaDelta(frame, history.data(), plane.data(), kScalar);
    CoreDeltaTransform(plane.data(), height, width, adaptB, kScalar);
    ApplyLumaDelta(frame, history.data(), plane.data(), chromaStrength, kScalar);
  }

  bool PaddingIntact() const {
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = width; x < pitch; ++x) {
        const size_t i = static_cast<size_t>(y * pitch + x);
        if (!Same(current[i], kFramePadding) || !Same(history[i], kHistoryPadding)) return false;
      }
    }
    return true;
  }

  int32_t width, height, pitch;
  std::vector<YcPixel> current, history;
};

TEST(TransformDomainMode, FrameIdenticalToTheHistoryIsUnchanged) {
  FramePair f(37, 21, 40);
  std::mt19937 rng(5);
  std::uniform_int_distribution<int32_t> sample(-4096, 4096);
  f.ForEachImagePixel([&](int32_t, int32_t, YcPixel& cur, YcPixel& hist) {
    cur = {static_cast<int16_t>(sample(rng)), static_cast<int16_t>(sample(rng)), static_cast<int16_t>(sample(rng))};
    hist = cur;
  });
  const std::vector<YcPixel> before = f.current;
  f.Filter(100, 15);
  for (size_t i = 0; i < before.size(); ++i) ASSERT_TRUE(Same(f.current[i], before[i])) << "element " << i;
}

TEST(TransformDomainMode, NoiseWithinTheLimitsTakesTheHistoryLumaExactly) {
  // Luma differences of -1..1 give no coefficient beyond its limit at adaptB 100. The
  // plane has no row padding while the frame has: a cursor mixing the two would
  // misplace differences and miss the history.
  for (const int32_t width : {48, 37}) {
    SCOPED_TRACE(width);
    FramePair f(width, 35, width + 5);
    std::mt19937 rng(static_cast<uint32_t>(width));
    std::uniform_int_distribution<int32_t> luma(0, 4095);
    std::uniform_int_distribution<int32_t> noise(-1, 1);
    f.ForEachImagePixel([&](int32_t, int32_t, YcPixel& cur, YcPixel& hist) {
      hist = {static_cast<int16_t>(luma(rng)), 0, 0};
      cur = {static_cast<int16_t>(hist.y + noise(rng)), 0, 0};
    });
    f.Filter(100, 0);
    f.ForEachImagePixel([](int32_t x, int32_t y, const YcPixel& cur, const YcPixel& hist) {
      ASSERT_EQ(cur.y, hist.y) << "x " << x << " y " << y;
    });
    EXPECT_TRUE(f.PaddingIntact());
  }
}

TEST(TransformDomainMode, UniformChangeIsFilteredAlikeAtEveryPixelWhateverTheSize) {
  // Sizes that are not multiples of 16 included: the edge pixels must neither freeze
  // on the history nor escape the filter.
  struct Size {
    int32_t width, height;
  };
  struct Case {
    int32_t change, residual;
  };
  for (const Size s : {Size{48, 32}, Size{17, 20}, Size{100, 75}, Size{5, 3}}) {
    for (const Case c : {Case{+1, 0}, Case{+2, +1}, Case{+10, +9}, Case{-10, -8}}) {
      SCOPED_TRACE(::testing::Message() << s.width << " x " << s.height << " change " << c.change);
      FramePair f(s.width, s.height, s.width + 3);
      f.ForEachImagePixel([&](int32_t x, int32_t y, YcPixel& cur, YcPixel& hist) {
        hist = {static_cast<int16_t>(1000 + 7 * x - 5 * y), 0, 0};
        cur = {static_cast<int16_t>(hist.y + c.change), 0, 0};
      });
      f.Filter(100, 0);
      f.ForEachImagePixel([&](int32_t x, int32_t y, const YcPixel& cur, const YcPixel& hist) {
        ASSERT_EQ(cur.y, hist.y + c.residual) << "x " << x << " y " << y;
      });
      EXPECT_TRUE(f.PaddingIntact());
    }
  }
}

TEST(TransformDomainMode, ChromaFollowsTheBlendOrIsLeftAlone) {
  struct Case {
    int32_t chromaStrength;
    int16_t current, history, expected;
  };
  const Case cases[] = {
      {0, 900, 100, 900},   // untouched
      {0, -40, -8, -40},    //
      {30, 132, 100, 103},  // the blend's own figures
      {30, 260, 100, 223},  //
      {30, 900, 100, 890},  //
      {30, 115, 100, 100},  //
      {15, -40, -8, -14},   // truncation toward zero
      {15, -8, -40, -33},   //
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "chromaStrength " << c.chromaStrength << " current " << c.current
                                      << " history " << c.history);
    FramePair f(16, 16, 19);
    f.ForEachImagePixel([&](int32_t, int32_t, YcPixel& cur, YcPixel& hist) {
      cur = {500, c.current, c.history};  // Cr gets the pair the other way round
      hist = {500, c.history, c.current};
    });
    f.Filter(100, c.chromaStrength);
    const int16_t expectedCr = c.chromaStrength == 0 ? c.history : BlendSample(c.history, c.current, c.chromaStrength);
    f.ForEachImagePixel([&](int32_t, int32_t, const YcPixel& cur, const YcPixel&) {
      ASSERT_EQ(cur.y, 500);
      ASSERT_EQ(cur.cb, c.expected);
      ASSERT_EQ(cur.cr, expectedCr);
    });
    EXPECT_TRUE(f.PaddingIntact());
  }
}

TEST(TransformDomainMode, LumaUpdateKeepsTheLow16Bits) {
  // The plane values given directly, beyond what two 16-bit samples can differ by.
  struct Case {
    int16_t luma;
    int32_t delta;
    int16_t expected;
  };
  const Case cases[] = {
      {5, 70000, -4459},       // 5 - 70000 = -69995, + 2 * 65536
      {-32768, 1, 32767},      //
      {32767, -1, -32768},     //
      {100, 0x10000 + 3, 97},  //
      {0, INT32_MIN, 0},       //
      {-7, INT32_MAX, -6},     // -7 - (2^31 - 1) = -2^31 - 6, whose low 16 bits are -6
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.luma << " - " << c.delta);
    FramePair f(1, 1, 2);
    f.Current(0, 0) = {c.luma, 3, 4};
    f.History(0, 0) = {0, 0, 0};
    ApplyLumaDelta(FrameView{f.current.data(), 1, 1, 2}, f.history.data(), &c.delta, 0, kScalar);
    EXPECT_EQ(f.Current(0, 0).y, c.expected);
    EXPECT_EQ(f.Current(0, 0).cb, 3);  // chromaStrength 0
    EXPECT_EQ(f.Current(0, 0).cr, 4);
    EXPECT_TRUE(f.PaddingIntact());
  }
}

TEST(TransformDomainMode, ExtremeSamplesWrapWithoutOverflow) {
  // Differences of +-65535: the DC coefficient 256 * 65535 is clipped to 300 (+1
  // removed) or -300 (-2 removed), and the luma keeps the low 16 bits.
  struct Case {
    int16_t current, history, expected;
  };
  for (const Case c : {Case{32767, -32768, 32766}, Case{-32768, 32767, -32766}}) {
    SCOPED_TRACE(c.current);
    FramePair f(20, 18, 24);
    f.ForEachImagePixel([&](int32_t, int32_t, YcPixel& cur, YcPixel& hist) {
      cur = {c.current, c.current, c.history};
      hist = {c.history, c.history, c.current};
    });
    f.Filter(100, 100);
    f.ForEachImagePixel([&](int32_t x, int32_t y, const YcPixel& cur, const YcPixel&) {
      ASSERT_EQ(cur.y, c.expected) << "x " << x << " y " << y;
    });
    EXPECT_TRUE(f.PaddingIntact());
  }
}

}  // namespace
}  // namespace kalvento
