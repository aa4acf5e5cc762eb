// SPDX-License-Identifier: LGPL-2.1-or-later
// Every allocation a frame makes, failed in turn, in every mode: the frame still comes
// back (unfiltered), nothing is written through a missing buffer (the sanitizer build
// would see it), and the next frame never uses a released or missing history.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_host.h"
#include "modes/work_memory.h"

namespace kalvento {
namespace {

using testing::SamePixels;
using testing::TestFrame;

int64_t gCount = 0;
int64_t gFailAt = -1;
void* CountingAllocator(size_t bytes) {
  ++gCount;
  return gCount == gFailAt ? nullptr : std::malloc(bytes);
}

struct ModeCase {
  const char* name;
  int32_t adaptA, adaptB, threshold, chroma;
  int32_t width, height, pitch;
};

const ModeCase kModes[] = {
    {"fixed", 0, 0, 0, 15, 40, 24, 44},
    {"adaptive", 0, 0, 90, 15, 40, 24, 40},
    {"motion, frames", 60, 0, 0, 15, 48, 32, 50},
    {"motion, odd size", 60, 0, 40, 15, 37, 21, 37},
    {"motion, fields", 60, 0, 0, 15, 32, 480, 32},
    {"transform", 0, 40, 0, 15, 48, 32, 48},
    {"transform, odd size", 0, 40, 0, 0, 37, 21, 40},
};

YcPixel Content(int32_t index, int32_t x, int32_t y) {
  const int32_t u = x + 2 * index, v = y + index;
  return YcPixel{static_cast<int16_t>(1200 + ((u * 29) ^ (v * 53)) % 1500 + (index % 2) * 48),
                 static_cast<int16_t>(u - v), static_cast<int16_t>(3 * v - u)};
}

class FailingMemory : public testing::FakeHostTest {
 protected:
  void TearDown() override {
    ModuleFilter().memory().SetHook(nullptr);
    FakeHostTest::TearDown();
  }
  // Runs frames 0, 1 and 2 with allocation number `failAt` failing; returns the outputs.
  std::vector<TestFrame> Run(const ModeCase& m, int64_t failAt, int64_t* allocations = nullptr) {
    SetUp();
    host().SetTrackValue(1, m.chroma);
    host().SetTrackValue(2, m.threshold);
    host().SetTrackValue(3, m.adaptA);
    host().SetTrackValue(5, m.adaptB);
    gCount = 0;
    gFailAt = failAt;
    ModuleFilter().memory().SetHook(&CountingAllocator);
    std::vector<TestFrame> out;
    for (int32_t index = 0; index < 3; ++index) {
      TestFrame f(m.width, m.height, m.pitch);
      f.Fill([index](int32_t x, int32_t y) { return Content(index, x, y); });
      Process(f, index);
      out.push_back(f);
    }
    ModuleFilter().memory().SetHook(nullptr);
    if (allocations != nullptr) *allocations = gCount;
    return out;
  }
  std::vector<YcPixel> Input(const ModeCase& m, int32_t index) {
    TestFrame f(m.width, m.height, m.pitch);
    f.Fill([index](int32_t x, int32_t y) { return Content(index, x, y); });
    return f.pixels;
  }
};

TEST_F(FailingMemory, EveryAllocationOfEveryMode) {
  for (const ModeCase& m : kModes) {
    SCOPED_TRACE(m.name);
    int64_t total = 0;
    const std::vector<TestFrame> normal = Run(m, -1, &total);
    ASSERT_FALSE(SamePixels(normal[1].pixels, Input(m, 1))) << "the mode must filter when memory is there";
    const int64_t perFrame = (total - 1) / 2;  // frame 0 allocates the history only
    for (int64_t failAt = 1; failAt <= total; ++failAt) {
      SCOPED_TRACE(::testing::Message() << "allocation " << failAt << " of " << total);
      const std::vector<TestFrame> got = Run(m, failAt);
      EXPECT_TRUE(SamePixels(got[0].pixels, Input(m, 0)));
      if (failAt == 1) {
        // No history could be kept: frame 1 restarts, frame 2 is filtered against it.
        EXPECT_TRUE(SamePixels(got[1].pixels, Input(m, 1)));
        EXPECT_FALSE(SamePixels(got[2].pixels, Input(m, 2)));
      } else if (failAt <= 1 + perFrame) {
        // Frame 1 passes unfiltered and becomes the history; frame 2 is filtered as usual.
        EXPECT_TRUE(SamePixels(got[1].pixels, Input(m, 1)));
        EXPECT_FALSE(SamePixels(got[2].pixels, Input(m, 2)));
      } else {
        EXPECT_TRUE(SamePixels(got[1].pixels, normal[1].pixels));
        EXPECT_TRUE(SamePixels(got[2].pixels, Input(m, 2)));
      }
    }
  }
}

}  // namespace
}  // namespace kalvento
