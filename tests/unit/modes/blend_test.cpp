// SPDX-License-Identifier: LGPL-2.1-or-later
// Tests of the per-sample rules and the fixed and adaptive blends.
#include "modes/blend.h"

#include <gtest/gtest.h>

#include "band_runners.h"
#include "fake_host.h"

namespace kalvento {
namespace {

using testing::TestFrame;

struct SampleCase {
  int32_t current, history, weight, expected;
};

TEST(BlendSample, KeepsTheHistoryShareAndTruncatesTowardZero) {
  const SampleCase cases[] = {
      // history 100, weight 30: differences below 16 keep the history exactly
      {100, 100, 30, 100},
      {115, 100, 30, 100},
      {99, 100, 30, 99},
      {84, 100, 30, 99},
      {83, 100, 30, 98},
      {116, 100, 30, 100},
      {132, 100, 30, 103},
      {260, 100, 30, 223},
      {900, 100, 30, 890},
      // negative chroma: the quotient truncates toward zero, not down
      {-40, -8, 15, -14},
      {-8, -40, 15, -33},
      // samples far outside 0..4095: products keep their low 32 bits, results their low 16
      {32767, -32768, 30, -17},
      {-32768, 32767, 30, 0},
      {32767, -32768, 200, -17},
      {-32768, 32767, 1, 0},
      {20000, -20000, 100, 71},
      {4096, -4096, 1, 4095},
      {-4096, 4096, 200, -4089},
      {30000, 100, 30, 459},
  };
  for (const SampleCase& c : cases) {
    EXPECT_EQ(BlendSample(c.current, c.history, c.weight), c.expected)
        << c.current << " against " << c.history << " weight " << c.weight;
  }
}

struct WeightCase {
  int dy, dcb, dcr, threshold;
  int32_t luma, chroma;
};

TEST(AdaptiveWeights, FallWithTheWeightedDifference) {
  const WeightCase cases[] = {
      {0, 0, 0, 300, 1, 0},
      {1, 0, 0, 300, 1, 0},
      {2, 0, 0, 300, 1, 0},
      {-2, 0, 0, 300, 1, 0},
      {3, 0, 0, 300, 200, 200},
      {10, 0, 0, 300, 200, 200},
      {100, 0, 0, 300, 92, 45},
      {400, 0, 0, 300, 23, 11},
      {-400, 0, 0, 300, 23, 11},
      {100, 0, 0, 1, 1, 0},
      {0, 50, 50, 300, 46, 22},
      {0, -50, 50, 300, 46, 22},
      // the widest difference there is: no overflow in the scaled sum
      {65535, 65535, -65535, 1, 1, 0},
  };
  for (const WeightCase& c : cases) {
    const YcPixel history{100, -200, 300};
    const YcPixel current{static_cast<int16_t>(history.y + c.dy), static_cast<int16_t>(history.cb + c.dcb),
                          static_cast<int16_t>(history.cr + c.dcr)};
    if (c.dy == 65535) {  // extremes set directly: the deltas above would not fit int16
      const YcPixel lo{-32768, -32768, 32767}, hi{32767, 32767, -32768};
      const BlendWeights w = AdaptiveWeights(hi, lo, 30, 15, c.threshold);
      EXPECT_EQ(w.luma, c.luma);
      EXPECT_EQ(w.chroma, c.chroma);
      continue;
    }
    const BlendWeights w = AdaptiveWeights(current, history, 30, 15, c.threshold);
    EXPECT_EQ(w.luma, c.luma) << "dy " << c.dy << " dcb " << c.dcb << " dcr " << c.dcr;
    EXPECT_EQ(w.chroma, c.chroma) << "dy " << c.dy << " dcb " << c.dcb << " dcr " << c.dcr;
  }
}

// The scalar kernels on one band.
const Dsp kScalar{};

Settings Strengths(int32_t luma, int32_t chroma, int32_t threshold) {
  Settings s = DefaultSettings();
  s.lumaStrength = luma;
  s.chromaStrength = chroma;
  s.threshold = threshold;
  return s;
}

// A host table whose value slots point at the test's own values (the defaults unless set).
struct Table {
  int32_t tracks[6] = {30, 15, 0, 0, 20, 0};
  int32_t checks[1] = {0};
  FilterTable table{};
  Table() {
    table.trackValues = tracks;
    table.checkValues = checks;
  }
};

YcPixel Noisy(int32_t x, int32_t y) {
  const int32_t v = (x * 7919 + y * 104729) % 4001;
  return YcPixel{static_cast<int16_t>(v - 300), static_cast<int16_t>((v % 611) - 305),
                 static_cast<int16_t>(((v * 3) % 523) - 261)};
}
YcPixel Shifted(int32_t x, int32_t y) {
  const YcPixel p = Noisy(x + 3, y + 1);
  return YcPixel{static_cast<int16_t>(p.y + (x % 5) * 9), p.cb, static_cast<int16_t>(p.cr - 20)};
}

// Each frame blend, applied to a frame with padding, equals its per-pixel rule on every
// image pixel, and leaves the padding of frame and history alone.
TEST(FrameBlends, ApplyTheRuleToImagePixelsOnly) {
  struct Case {
    const char* name;
    int32_t luma, chroma, threshold;
    bool adaptive;
  };
  const Case cases[] = {
      {"fixed", 30, 15, 0, false},
      {"adaptive, threshold 0, chroma 0", 30, 0, 0, true},
      {"adaptive, threshold 150", 40, 60, 150, true},
      {"adaptive, threshold 300, chroma 0", 30, 0, 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Settings settings = Strengths(c.luma, c.chroma, c.threshold);
    TestFrame history(13, 5, 16), frame(13, 5, 16);
    history.Fill(Noisy);
    frame.Fill(Shifted);
    const TestFrame before = frame, historyBefore = history;
    const FrameView view{frame.pixels.data(), 13, 5, 16};
    if (c.adaptive)
      BlendAdaptive(view, history.pixels.data(), settings, kScalar);
    else
      BlendFixed(view, history.pixels.data(), settings, kScalar);

    EXPECT_TRUE(testing::SamePixels(history.pixels, historyBefore.pixels));
    for (int32_t y = 0; y < 5; ++y) {
      for (int32_t x = 0; x < 16; ++x) {
        const YcPixel p = before.pixels[y * 16 + x], h = history.pixels[y * 16 + x], got = frame.at(x, y);
        YcPixel want = p;
        if (x < 13) {
          BlendWeights w{c.luma, c.chroma};
          if (c.threshold != 0) w = AdaptiveWeights(p, h, c.luma, c.chroma, c.threshold);
          want.y = BlendSample(p.y, h.y, w.luma);
          if (w.chroma != 0) {
            want.cb = BlendSample(p.cb, h.cb, w.chroma);
            want.cr = BlendSample(p.cr, h.cr, w.chroma);
          }
        }
        ASSERT_EQ(got.y, want.y) << x << "," << y;
        ASSERT_EQ(got.cb, want.cb) << x << "," << y;
        ASSERT_EQ(got.cr, want.cr) << x << "," << y;
      }
    }
    if (c.chroma == 0) {
      for (size_t i = 0; i < frame.pixels.size(); ++i) {
        ASSERT_EQ(frame.pixels[i].cb, before.pixels[i].cb);
        ASSERT_EQ(frame.pixels[i].cr, before.pixels[i].cr);
      }
    }

    // Kept into the history itself as it goes, in bands run last to first: the same
    // frame, and the history becomes that frame, padding included.
    TestFrame again = before, kept = historyBefore;
    const FrameView againView{again.pixels.data(), 13, 5, 16};
    const Dsp banded{kReferenceKernels, bands_test::kReverseOddBands};
    if (c.adaptive)
      BlendAdaptive(againView, kept.pixels.data(), settings, banded, kept.pixels.data());
    else
      BlendFixed(againView, kept.pixels.data(), settings, banded, kept.pixels.data());
    EXPECT_TRUE(testing::SamePixels(again.pixels, frame.pixels));
    EXPECT_TRUE(testing::SamePixels(kept.pixels, frame.pixels));
  }
}

TEST(FrameBlends, IdenticalFrameAndEmptyFramesAreUnchanged) {
  const Settings settings = Strengths(30, 15, 120);
  TestFrame frame(9, 4);
  frame.Fill(Noisy);
  const TestFrame history = frame;
  FrameView view{frame.pixels.data(), 9, 4, 9};
  BlendFixed(view, history.pixels.data(), settings, kScalar);
  BlendAdaptive(view, history.pixels.data(), settings, kScalar);
  EXPECT_TRUE(testing::SamePixels(frame.pixels, history.pixels));
  for (auto [w, h] : {std::pair{0, 4}, std::pair{9, 0}}) {
    view.width = w;
    view.height = h;
    BlendFixed(view, nullptr, settings, kScalar);  // nothing may be read
    BlendAdaptive(view, nullptr, settings, kScalar);
  }
  EXPECT_TRUE(testing::SamePixels(frame.pixels, history.pixels));
}

// Out-of-range host values are taken as the nearest end of their range when the settings
// are read: lumaStrength 0 (and below) blends like 1 instead of dividing by zero, huge
// strengths like the maximum.
TEST(FrameBlends, OutOfRangeStrengthsActAsTheRangeEnds) {
  struct Case {
    int32_t luma, chroma, lumaAs, chromaAs;
  };
  const Case cases[] = {
      {0, 15, 1, 15}, {-5, 15, 1, 15}, {INT32_MIN, 15, 1, 15}, {1000, 15, 100, 15}, {INT32_MAX, INT32_MAX, 100, 100},
      {30, -3, 30, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.luma << " " << c.chroma);
    for (int32_t threshold : {0, 77}) {
      Table odd, clamped;
      odd.tracks[0] = c.luma;
      odd.tracks[1] = c.chroma;
      odd.tracks[2] = threshold;
      clamped.tracks[0] = c.lumaAs;
      clamped.tracks[1] = c.chromaAs;
      clamped.tracks[2] = threshold;
      TestFrame history(7, 3), a(7, 3);
      history.Fill(Noisy);
      a.Fill([](int32_t x, int32_t y) {  // luma differences 0..15 included
        YcPixel p = Noisy(x, y);
        p.y = static_cast<int16_t>(p.y + x * 3 - 6);
        return p;
      });
      TestFrame b = a;
      BlendAdaptive(FrameView{a.pixels.data(), 7, 3, 7}, history.pixels.data(), ReadSettings(&odd.table), kScalar);
      BlendAdaptive(FrameView{b.pixels.data(), 7, 3, 7}, history.pixels.data(), ReadSettings(&clamped.table), kScalar);
      EXPECT_TRUE(testing::SamePixels(a.pixels, b.pixels));
    }
  }
}

}  // namespace
}  // namespace kalvento
