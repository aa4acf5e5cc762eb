// SPDX-License-Identifier: LGPL-2.1-or-later
// Every mode on odd geometry with settings a host should never send: the frame comes
// back with its padding untouched, nothing is read or written outside a buffer (the
// sanitizer build checks that), and a value outside its track bar's range acts exactly
// as the nearest end of the range.
#include <gtest/gtest.h>

#include <algorithm>

#include "abi/parameters.h"
#include "fake_host.h"

namespace kalvento {
namespace {

using testing::SamePixels;
using testing::TestFrame;

constexpr int16_t kPadding = 0x7A7A;

struct Geometry {
  int32_t width, height, pitch;
};

const Geometry kGeometries[] = {{1, 1, 1},     {15, 15, 16},  {17, 33, 20}, {100, 75, 100},
                                {17, 480, 17}, {33, 480, 40}, {0, 5, 3},    {48, 32, 48}};

using Tracks = std::array<int32_t, kTrackCount>;

// lumaStrength, chromaStrength, threshold, adaptA, scLevel, adaptB
const Tracks kHostile[] = {
    {0, 15, 0, 0, 20, 0},      // lumaStrength 0: would divide by zero
    {-40, -1, -1, 0, 20, 0},   // negative strengths and threshold
    {30, 15, 0, 50, 0, 0},     // motion with scLevel 0
    {30, 15, 0, 50, -7, 0},    // motion with a negative scLevel
    {0, 0, 0, 101, 51, 0},     // motion above its range
    {30, 15, 0, 0, 20, -3},    // transform off through a negative value
    {30, 15, 0, 0, 20, 1000},  // transform above its range
    {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
    {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
    {INT32_MIN, 7, 300, INT32_MIN, 20, INT32_MAX},
};

Tracks Clamped(const Tracks& t) {
  Tracks c{};
  for (int i = 0; i < kTrackCount; ++i) c[i] = std::clamp(t[i], kTrackBars[i].minimum, kTrackBars[i].maximum);
  return c;
}

YcPixel Content(int32_t index, int32_t x, int32_t y) {
  const uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
                     static_cast<uint32_t>(index) * 83492791u;
  if (index == 3) return YcPixel{static_cast<int16_t>(h), static_cast<int16_t>(h >> 8), static_cast<int16_t>(h >> 16)};
  return YcPixel{static_cast<int16_t>(1000 + ((x + 2 * index) * 37 + y * 11) % 2000 + (h & 63)),
                 static_cast<int16_t>((h >> 8 & 127) - 64), static_cast<int16_t>(x - y)};
}

class HostileInput : public testing::FakeHostTest {
 protected:
  // Frames 0..4 of `g` with `tracks` and the key-frame check box on; returns the outputs.
  std::vector<std::vector<YcPixel>> Run(const Geometry& g, const Tracks& tracks) {
    SetUp();
    for (int i = 0; i < kTrackCount; ++i) host().SetTrackValue(i, tracks[i]);
    host().SetCheckValue(0, 1);
    std::vector<std::vector<YcPixel>> out;
    for (int32_t index = 0; index < 5; ++index) {
      TestFrame f(g.width, g.height, g.pitch);
      f.Fill([&](int32_t x, int32_t y) {
        return x < g.width ? Content(index, x, y) : YcPixel{kPadding, kPadding, kPadding};
      });
      Process(f, index);
      for (int32_t y = 0; y < g.height; ++y) {
        for (int32_t x = g.width; x < g.pitch; ++x) {
          EXPECT_EQ(f.at(x, y).y, kPadding);
          EXPECT_EQ(f.at(x, y).cr, kPadding);
        }
      }
      out.push_back(f.pixels);
    }
    TearDown();
    return out;
  }
};

TEST_F(HostileInput, OutOfRangeSettingsActAsTheRangeEndsOnAnyGeometry) {
  for (const Geometry& g : kGeometries) {
    for (const Tracks& t : kHostile) {
      SCOPED_TRACE(::testing::Message() << g.width << "x" << g.height << " pitch " << g.pitch << " settings " << t[0]
                                        << " " << t[1] << " " << t[2] << " " << t[3] << " " << t[4] << " " << t[5]);
      const auto hostile = Run(g, t);
      const auto clamped = Run(g, Clamped(t));
      for (size_t i = 0; i < hostile.size(); ++i) EXPECT_TRUE(SamePixels(hostile[i], clamped[i])) << "frame " << i;
    }
  }
}

}  // namespace
}  // namespace kalvento
