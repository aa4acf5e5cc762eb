// SPDX-License-Identifier: LGPL-2.1-or-later
// The transform-domain mode as the host reaches it: selected by adaptB when adaptA is 0,
// filtering a continuing frame against the history and leaving it unfiltered when its
// work plane cannot be had; and on its own, with the work memory it is handed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "abi/parameters.h"
#include "fake_host.h"
#include "modes/transform.h"
#include "modes/work_memory.h"
#include "plugin/entry_points.h"

namespace kalvento {
namespace {

using testing::SamePixels;
using testing::TestFrame;

// Smooth content with a noise-like luma change between frames 0 and 1, large enough in
// places to be clipped, and chroma that the blend pulls back.
YcPixel Content(int32_t index, int32_t x, int32_t y) {
  const int32_t wobble = index == 0 ? 0 : ((x * 7 + y * 13) % 11 - 5) * 9 + (x > 30 ? 120 : 0);
  return YcPixel{static_cast<int16_t>(1500 + 23 * x - 17 * y + wobble), static_cast<int16_t>(-80 + 3 * x + index * 40),
                 static_cast<int16_t>(90 - 2 * y - index * 35)};
}

// Frame 1 after frame 0 of a 37 x 21 image in rows of 40 pixels.
struct TwoFrames {
  TestFrame first{37, 21, 40};
  TestFrame second{37, 21, 40};
  TwoFrames() {
    first.Fill([](int32_t x, int32_t y) { return Content(0, x, y); });
    second.Fill([](int32_t x, int32_t y) { return Content(1, x, y); });
  }
  // The second frame as the mode's three steps make it from the first, run directly with
  // the scalar kernels.
  std::vector<YcPixel> Expected(const Settings& settings) const {
    TestFrame out = second;
    const FrameView frame{out.pixels.data(), out.width, out.height, out.pitch};
    const Dsp scalar{};
    std::vector<int32_t> plane(static_cast<size_t>(out.width * out.height));
    ComputeLumaDelta(frame, first.pixels.data(), plane.data(), scalar);
    CoreDeltaTransform(plane.data(), out.height, out.width, settings.adaptB, scalar);
    ApplyLumaDelta(frame, first.pixels.data(), plane.data(), settings.chromaStrength, scalar);
    return out.pixels;
  }
};

class TransformModeThroughTheHost : public testing::FakeHostTest {};

TEST_F(TransformModeThroughTheHost, AdaptBFiltersAContinuingFrameWhenAdaptAIsOff) {
  for (const int32_t chromaStrength : {0, 15}) {
    SCOPED_TRACE(chromaStrength);
    SetUp();
    host().SetTrackValue(kAdaptB, 60);
    host().SetTrackValue(kChromaStrength, chromaStrength);
    TwoFrames frames;
    Process(frames.first, 0);
    const std::vector<YcPixel> expected = frames.Expected(ReadSettings(host().table()));
    ASSERT_FALSE(SamePixels(expected, frames.second.pixels)) << "the case must change the frame";
    Process(frames.second, 1);
    EXPECT_TRUE(SamePixels(frames.second.pixels, expected));
    TearDown();
  }
}

bool gFailing = false;
size_t gRequested = 0;
int32_t gGranted = 0;
void* FailingAllocator(size_t bytes) {
  gRequested = bytes;
  if (gFailing) return nullptr;
  ++gGranted;
  return std::malloc(bytes);
}

TEST_F(TransformModeThroughTheHost, FrameStaysUnfilteredWithoutItsWorkPlane) {
  host().SetTrackValue(kAdaptB, 100);
  ModuleFilter().memory().SetHook(&FailingAllocator);
  TwoFrames frames;
  Process(frames.first, 0);
  const std::vector<YcPixel> before = frames.second.pixels;
  gFailing = true;
  Process(frames.second, 1);
  gFailing = false;
  ModuleFilter().memory().SetHook(nullptr);
  EXPECT_TRUE(SamePixels(frames.second.pixels, before));
}

// The mode on its own: its plane, width x height values, comes from the work memory it is
// handed; without it the frame is left as it came, with it the frame is the three steps'.
TEST(RunTransformDomain, TakesItsPlaneFromTheWorkMemoryItIsHanded) {
  Settings settings = DefaultSettings();
  settings.adaptB = 60;
  WorkMemory memory;
  memory.SetHook(&FailingAllocator);
  for (const bool failing : {true, false}) {
    SCOPED_TRACE(failing ? "no plane" : "plane granted");
    TwoFrames frames;
    const std::vector<YcPixel> expected = failing ? frames.second.pixels : frames.Expected(settings);
    gFailing = failing;
    gRequested = 0;
    gGranted = 0;
    const FrameView frame{frames.second.pixels.data(), frames.second.width, frames.second.height, frames.second.pitch};
    EXPECT_EQ(RunTransformDomain(frame, frames.first.pixels.data(), settings, memory, Dsp{}), !failing);
    gFailing = false;
    EXPECT_EQ(gRequested, static_cast<size_t>(frames.second.width * frames.second.height) * sizeof(int32_t));
    EXPECT_EQ(gGranted, failing ? 0 : 1);
    EXPECT_TRUE(SamePixels(frames.second.pixels, expected));
  }
}

}  // namespace
}  // namespace kalvento
