// SPDX-License-Identifier: LGPL-2.1-or-later
// The motion-compensated mode as the host sees it: frames through the module's entry
// points, with the host's status services recorded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dsp/block_sad.h"
#include "dsp/luma_plane.h"
#include "fake_host.h"
#include "modes/blend.h"
#include "modes/motion/mc_blend.h"
#include "modes/motion/motion_field.h"
#include "motion_fixtures.h"

namespace kalvento {
namespace {

using Calls = std::vector<std::string>;
using testing::TestFrame;

TestFrame Texture(int32_t width, int32_t height, int32_t pitch, std::mt19937& random) {
  TestFrame frame(width, height, pitch);
  std::uniform_int_distribution<int32_t> value(0, 4095);
  frame.Fill([&](int32_t, int32_t) {
    return YcPixel{static_cast<int16_t>(value(random)), static_cast<int16_t>(value(random) / 8 - 256),
                   static_cast<int16_t>(value(random) / 8 - 256)};
  });
  return frame;
}

// The same frame with a little noise in luma: every block stays where it is.
TestFrame WithNoise(const TestFrame& source, std::mt19937& random) {
  TestFrame frame = source;
  std::uniform_int_distribution<int32_t> noise(-24, 24);
  for (int32_t y = 0; y < frame.height; ++y) {
    for (int32_t x = 0; x < frame.width; ++x) frame.at(x, y).y = static_cast<int16_t>(frame.at(x, y).y + noise(random));
  }
  return frame;
}

// What the motion steps make of `incoming` against `history` when they are called by
// hand: planes, estimation right after a restart, and the blend when there is no cut.
struct ByHand {
  bool cut;
  std::vector<YcPixel> pixels;
};

ByHand RunByHand(const TestFrame& incoming, const TestFrame& history, const FilterTable* table, int32_t adaptA,
                 int32_t scLevel, int32_t rowStep) {
  const size_t planeBytes = static_cast<size_t>(incoming.width) * static_cast<size_t>(incoming.height);
  std::vector<uint8_t> cur(planeBytes);
  std::vector<uint8_t> ref(planeBytes);
  std::vector<int32_t> motionX(static_cast<size_t>(MotionFieldEntries(incoming.width, incoming.height)));
  std::vector<int32_t> motionY(motionX.size());
  const Dsp dsp = MakeDsp(DetectedCpuLevel());
  ExtractLumaPlane(dsp, incoming.pixels.data(), cur.data(), incoming.width, incoming.pitch, incoming.height);
  ExtractLumaPlane(dsp, history.pixels.data(), ref.data(), incoming.width, incoming.pitch, incoming.height);
  MotionState state;
  const int32_t sadThreshold = (100 - adaptA) * (100 / rowStep);
  ByHand result{EstimateMotionField(dsp, &state, cur.data(), ref.data(), motionX.data(), motionY.data(), incoming.width,
                                    incoming.height, sadThreshold, rowStep, scLevel) != 0,
                incoming.pixels};
  if (!result.cut) {
    const FrameView frame{result.pixels.data(), incoming.width, incoming.height, incoming.pitch};
    BlendMotionCompensated(frame, history.pixels.data(), motionX.data(), motionY.data(), rowStep, ReadSettings(table),
                           dsp);
  }
  return result;
}

class MotionMode : public testing::FakeHostTest {};

TEST_F(MotionMode, SceneCutLeavesTheFrameAndMarksItWhenAsked) {
  std::mt19937 random(motion_test::TestSeed(3));
  const TestFrame first = Texture(64, 48, 70, random);
  const TestFrame unrelated = Texture(64, 48, 70, random);
  const TestFrame following = WithNoise(unrelated, random);
  // Unrelated textures: the vectors go astray and pass the limit 64 x 48 / 50 - 10 = 51.
  ASSERT_TRUE(RunByHand(unrelated, first, host().table(), 50, 50, 1).cut);

  for (const int32_t autoKeyFrame : {1, 0}) {
    SCOPED_TRACE(::testing::Message() << "autoKeyFrame " << autoKeyFrame);
    TearDown();
    SetUp();
    host().SetTrackValue(kAdaptA, 50);
    host().SetTrackValue(kScLevel, 50);
    host().SetCheckValue(kAutoKeyFrame, autoKeyFrame);
    host().SetStatusFlags(11, 0x100);  // a bit of the host's own, written back as it was

    TestFrame frame = first;
    Process(frame, 10);
    frame = unrelated;
    const Calls calls = Process(frame, 11);
    EXPECT_TRUE(testing::SamePixels(frame.pixels, unrelated.pixels));
    if (autoKeyFrame != 0) {
      // "write 11 257" without " altered": only bit 0 differs from the record read.
      EXPECT_EQ(calls, (Calls{"read 11", "read 11", "write 11 257"}));
      FrameStatus expected = host().StoredStatus(11);
      EXPECT_EQ(expected.flags, 0x101u);
    } else {
      EXPECT_EQ(calls, Calls{"read 11"});
      EXPECT_EQ(host().StoredStatus(11).flags, 0x100u);
    }

    // The cut frame is the history of the next one: blended against it, with the blocks
    // still, exactly as the per-pixel blend would.
    frame = following;
    EXPECT_EQ(Process(frame, 12), Calls{"read 12"});
    TestFrame expected = following;
    const FrameView view{expected.pixels.data(), expected.width, expected.height, expected.pitch};
    BlendAdaptive(view, unrelated.pixels.data(), ReadSettings(host().table()), Dsp{});
    EXPECT_TRUE(testing::SamePixels(frame.pixels, expected.pixels));
  }
}

TEST_F(MotionMode, MarksExactlyTheCutFrameOfAPanningClip) {
  // 720 x 480 (field processing): a texture panning 2 pixels a frame, then from frame 6 an
  // unrelated texture moving diagonally. adaptA 50, default scLevel, autoKeyFrame on.
  auto first = [](double x, double y) {
    return 2048 + 700 * std::sin(x / 23) * std::cos(y / 19) + 400 * std::sin((x + 2 * y) / 41) +
           250 * std::cos((3 * x - y) / 11);
  };
  auto second = [](double x, double y) {
    return 1500 + 600 * std::cos(x / 15 + y / 29) + 500 * std::sin(y / 13) * std::sin(x / 37);
  };
  constexpr int32_t kCutAt = 6;
  std::mt19937 random(motion_test::TestSeed(8));
  std::uniform_int_distribution<int32_t> noise(-60, 60);
  host().SetTrackValue(kAdaptA, 50);
  host().SetCheckValue(kAutoKeyFrame, 1);
  Calls marked;
  for (int32_t f = 0; f < 10; ++f) {
    TestFrame frame(720, 480);
    frame.Fill([&](int32_t x, int32_t y) {
      const double v = f < kCutAt ? first(x - 2 * f, y) : second(x + 2 * f, y - 2 * f);
      return YcPixel{static_cast<int16_t>(static_cast<int32_t>(v) + noise(random)), static_cast<int16_t>(noise(random)),
                     static_cast<int16_t>(noise(random))};
    });
    for (const std::string& call : Process(frame, f)) {
      if (call.rfind("write", 0) == 0) marked.push_back(call);
    }
  }
  EXPECT_EQ(marked, Calls{"write 6 1"});
}

TEST_F(MotionMode, FiltersAsTheMotionStepsDo) {
  // The driver's part: rowStep 2 at exactly 480 lines, the threshold (100 - adaptA) x
  // (100 / rowStep), the planes of frame and history, and the blend when there is no cut.
  struct Case {
    int32_t width;
    int32_t height;
    int32_t pitch;
    int32_t rowStep;
  };
  const Case cases[] = {{64, 48, 70, 1}, {48, 480, 52, 2}, {48, 479, 48, 1}, {40, 481, 41, 1}};
  std::mt19937 random(motion_test::TestSeed(4));
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    TearDown();
    SetUp();
    host().SetTrackValue(kAdaptA, 60);
    host().SetTrackValue(kScLevel, 1);
    host().SetTrackValue(kThreshold, 40);
    const TestFrame first = Texture(c.width, c.height, c.pitch, random);
    const TestFrame second = WithNoise(first, random);
    const ByHand expected = RunByHand(second, first, host().table(), 60, 1, c.rowStep);
    EXPECT_FALSE(expected.cut);

    TestFrame frame = first;
    Process(frame, 0);
    frame = second;
    Process(frame, 1);
    EXPECT_TRUE(testing::SamePixels(frame.pixels, expected.pixels));
    EXPECT_FALSE(testing::SamePixels(frame.pixels, second.pixels));
  }
}

}  // namespace
}  // namespace kalvento
