// SPDX-License-Identifier: LGPL-2.1-or-later
// Frame numbers from host times: which frames restart, for the times MLT (seconds) and
// ffmpeg (milliseconds, sometimes whole) pass, seeks, cuts, dropped frames and repeats.
#include "frei0r/frame_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kalvento::frei0r {
namespace {

// The frames that restart ('R') or continue ('.').
std::string Restarts(const std::vector<double>& times) {
  FrameClock clock;
  std::string marks;
  for (double t : times) marks += clock.Next(t).restart ? 'R' : '.';
  return marks;
}

std::vector<double> Steps(double first, double step, int count) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) times.push_back(first + i * step);
  return times;
}

TEST(Frei0rFrameClock, RestartsWhereTheTimesDoNotFollow) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<double> times;
    const char* marks;
  };
  std::vector<double> ntscMs;  // ffmpeg at 30000/1001 with a millisecond time base: 0, 33, 67, 100, ...
  for (int i = 0; i < 12; ++i) ntscMs.push_back(std::round(i * 1001.0 / 30.0));
  const Case cases[] = {
      {"MLT at 25", Steps(0, 1 / 25.0, 6), "R....."},
      {"ffmpeg at 30000/1001", Steps(0, 1001.0 / 30.0, 6), "R....."},
      {"whole milliseconds at 30000/1001", ntscMs, "R..........."},
      {"a clip starting late", Steps(5000, 40, 4), "R..."},
      {"a seek forward", {0, 40, 80, 2000, 2040}, "R..R."},
      {"a seek back", {0, 40, 80, 40, 80}, "R..R."},
      {"a cut between clips (positions 29 then 60)", {1.08, 1.12, 1.16, 2.4, 2.44}, "R..R."},
      {"a frame dropped (select)", {0, 40, 80, 160, 200}, "R..R."},
      {"the same frame again, and the next", {0, 40, 40, 80, 120}, "R.RR."},
      {"a first step too long, then the real one", {0, 120, 160, 200}, "R.R."},
      {"not a number", {0, 40, nan, 80, 120}, "R.RR."},
  };
  for (const Case& c : cases) EXPECT_EQ(Restarts(c.times), c.marks) << c.what;
}

TEST(Frei0rFrameClock, NumbersFromEachRestartAndResets) {
  FrameClock clock;
  const double times[] = {0, 1, 2, 10, 11};
  const int32_t indices[] = {0, 1, 2, 0, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(clock.Next(times[i]).frameIndex, indices[i]) << i;
  EXPECT_EQ(clock.step(), 1);
  clock.Reset();
  EXPECT_TRUE(clock.Next(12).restart);
  EXPECT_FALSE(clock.Next(13).restart);  // the step is kept across a reset

  // A step known from another instance: a seek right after the first frame restarts.
  FrameClock seeded;
  seeded.SeedStep(0.04);
  EXPECT_TRUE(seeded.Next(0).restart);
  EXPECT_TRUE(seeded.Next(10).restart);
  EXPECT_FALSE(seeded.Next(10.04).restart);
}

}  // namespace
}  // namespace kalvento::frei0r
