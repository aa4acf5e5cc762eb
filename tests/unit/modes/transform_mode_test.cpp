// The transform-domain mode as the host reaches it: selected by adaptB when adaptA is 0,
// filtering a continuing frame against the history and leaving it unfiltered when its
// work plane cannot be had.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "abi/parameters.h"
#include "fake_host.h"
#include "modes/transform.h"
#include "modes/work_memory.h"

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
  // The second frame as the mode makes it from the first, run directly.
  std::vector<YcPixel> Expected(const FilterTable* table, int32_t adaptB) const {
    TestFrame out = second;
    FrameJob job{};
    job.pixels = out.pixels.data();
    job.width = out.width;
    job.height = out.height;
    job.pitch = out.pitch;
    std::vector<int32_t> plane(static_cast<size_t>(out.width * out.height));
    ComputeLumaDelta(&job, first.pixels.data(), plane.data());
    CoreDeltaTransform(plane.data(), out.height, out.width, adaptB);
    ApplyLumaDelta(&job, table, first.pixels.data(), plane.data());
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
    const std::vector<YcPixel> expected = frames.Expected(host().table(), 60);
    ASSERT_FALSE(SamePixels(expected, frames.second.pixels)) << "the case must change the frame";
    Process(frames.second, 1);
    EXPECT_TRUE(SamePixels(frames.second.pixels, expected));
    TearDown();
  }
}

bool gFailing = false;
void* FailingAllocator(size_t bytes) { return gFailing ? nullptr : std::malloc(bytes); }

TEST_F(TransformModeThroughTheHost, FrameStaysUnfilteredWithoutItsWorkPlane) {
  host().SetTrackValue(kAdaptB, 100);
  SetAllocationHook(&FailingAllocator);
  TwoFrames frames;
  Process(frames.first, 0);
  const std::vector<YcPixel> before = frames.second.pixels;
  gFailing = true;
  Process(frames.second, 1);
  gFailing = false;
  SetAllocationHook(nullptr);
  EXPECT_TRUE(SamePixels(frames.second.pixels, before));
}

}  // namespace
}  // namespace kalvento
