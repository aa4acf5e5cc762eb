// SPDX-License-Identifier: LGPL-2.1-or-later
// The element's continuity rule: sequences of timestamps played forward and backward, frames
// left out upstream and by the element, and where the rule must restart.
#include "gst/continuity.h"

#include <gtest/gtest.h>

#include <vector>

namespace kalvento::gst {
namespace {

// One frame at 30000/1001 frames a second in nanoseconds: 1001/30000 s is 33366666.67 ns, rounded
// up to 33366667.
constexpr uint64_t kFrame = 33366667;  // 30000/1001 fps, rounded
constexpr uint64_t kNone = Continuity::kNone;

// One call to Next: its timestamp, duration and direction of play, then the join and index it must
// give.
struct Step {
  uint64_t pts;
  uint64_t duration;
  bool forward;
  Join join;
  int32_t index;
};

struct Case {
  const char* what;
  std::vector<Step> steps;
};

// Each case starts a fresh Continuity. A timestamp one nanosecond short of the previous one plus
// its duration still continues. One frame missing gives kAfterSkip with the index counting the gap
// (2), and two missing restart at 0. A repeated timestamp, a turned direction, or timestamps
// moving against play all restart. With no timestamps, or no durations, frames continue, even five
// frames apart.
TEST(GstContinuity, JoinsFramesAsTheirTimestampsFollowInTheDirectionOfPlay) {
  const Case cases[] = {
      {"forward", {{0, kFrame, true, Join::kRestart, 0}, {kFrame, kFrame, true, Join::kContinues, 1}}},
      {"forward, a nanosecond off",
       {{0, kFrame, true, Join::kRestart, 0}, {kFrame - 1, kFrame, true, Join::kContinues, 1}}},
      {"backward",
       {{5 * kFrame, kFrame, false, Join::kRestart, 0},
        {4 * kFrame, kFrame, false, Join::kContinues, 1},
        {3 * kFrame, kFrame, false, Join::kContinues, 2}}},
      {"one left out forward",
       {{0, kFrame, true, Join::kRestart, 0},
        {2 * kFrame, kFrame, true, Join::kAfterSkip, 2},
        {3 * kFrame, kFrame, true, Join::kContinues, 3}}},
      {"one left out backward",
       {{5 * kFrame, kFrame, false, Join::kRestart, 0}, {3 * kFrame, kFrame, false, Join::kAfterSkip, 2}}},
      {"two left out", {{0, kFrame, true, Join::kRestart, 0}, {3 * kFrame, kFrame, true, Join::kRestart, 0}}},
      {"falling while forward", {{kFrame, kFrame, true, Join::kRestart, 0}, {0, kFrame, true, Join::kRestart, 0}}},
      {"rising while backward", {{0, kFrame, false, Join::kRestart, 0}, {kFrame, kFrame, false, Join::kRestart, 0}}},
      {"the same timestamp again", {{0, kFrame, true, Join::kRestart, 0}, {0, kFrame, true, Join::kRestart, 0}}},
      {"direction turned", {{kFrame, kFrame, true, Join::kRestart, 0}, {0, kFrame, false, Join::kRestart, 0}}},
      {"no timestamps", {{kNone, kNone, true, Join::kRestart, 0}, {kNone, kNone, true, Join::kContinues, 1}}},
      {"no durations", {{0, kNone, true, Join::kRestart, 0}, {5 * kFrame, kNone, true, Join::kContinues, 1}}},
  };
  for (const Case& test : cases) {
    Continuity continuity;
    for (size_t i = 0; i < test.steps.size(); ++i) {
      const Step& step = test.steps[i];
      const FramePlace place = continuity.Next(step.pts, step.duration, step.forward);
      EXPECT_EQ(place.join, step.join) << test.what << ", frame " << i;
      EXPECT_EQ(place.index, step.index) << test.what << ", frame " << i;
    }
  }
}

TEST(GstContinuity, ADroppedFrameIsCarriedAcrossOnceThenTheNextMustBeFiltered) {
  Continuity continuity;
  continuity.Next(0, kFrame, true);
  // The first frame after a restart cannot be dropped.
  EXPECT_FALSE(continuity.Droppable()) << "a restart frame";
  EXPECT_EQ(continuity.Next(kFrame, kFrame, true).join, Join::kContinues);
  ASSERT_TRUE(continuity.Droppable());
  // With frame 1 dropped, frame 2 is joined to frame 0, the filter's last: one skip, so kAfterSkip
  // at index 2.
  continuity.Dropped();
  const FramePlace after = continuity.Next(2 * kFrame, kFrame, true);
  EXPECT_EQ(after.join, Join::kAfterSkip);
  EXPECT_EQ(after.index, 2) << "two after the filter's last frame, index 0";
  EXPECT_FALSE(continuity.Droppable()) << "right after a skip";
  // A drop right after a skip leaves two frames missing from the filter's run, so frame 3
  // restarts.
  continuity.Dropped();  // dropped all the same (far behind): what follows restarts
  EXPECT_EQ(continuity.Next(3 * kFrame, kFrame, true).join, Join::kRestart);
  // A frame left out upstream right after one the element dropped: two missing.
  continuity.Next(4 * kFrame, kFrame, true);
  // Frame 4 is dropped and frame 5 never arrives, so frame 6 is two frames after the filter's last
  // and restarts.
  continuity.Dropped();
  EXPECT_EQ(continuity.Next(6 * kFrame, kFrame, true).join, Join::kRestart);
  // A break wins over timestamps that follow.
  continuity.Break();
  EXPECT_EQ(continuity.Next(7 * kFrame, kFrame, true).join, Join::kRestart);
}

}  // namespace
}  // namespace kalvento::gst
