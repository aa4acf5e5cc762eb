// SPDX-License-Identifier: LGPL-2.1-or-later
// The parts of shot-parallel runs on their own: the JSON the plan is written in, the units
// of whole shots, the plan's checks of itself, the statistics joined, frame ranges and the
// frame a time starts at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/frame_range.h"
#include "cli/json.h"
#include "cli/merge.h"
#include "cli/plan.h"
#include "cli/units.h"
#include "video/frame_io.h"

namespace kalvento::cli {

using namespace kalvento::video;
namespace {

TEST(Json, WhatIsWrittenReadsBackTheSame) {
  Json json = Json::Object();
  // The text mixes a quote, a backslash, a newline, a tab, a raw control byte and a two-byte UTF-8
  // character, so the writer must escape some of them and pass the rest through for the parser to
  // give back the same bytes.
  json.Add("text", Json::String("a \"quoted\" \\ path\n\twith\x01 control and \xc3\xa9"));
  // Add returns the value it stored, so Push goes into the new array; INT64_MIN here and INT64_MAX
  // below are the two ends a whole number may take.
  json.Add("numbers", Json::Array()).Push(Json::Number(INT64_MIN)).kind = Json::Kind::kNumber;
  // members keeps names and values in the order added, so back() is the "numbers" array pushed
  // into above.
  json.members.back().second.Push(Json::Number(INT64_MAX));
  json.Add("empty", Json::Array());
  json.Add("nested", Json::Object()).Add("yes", Json::Bool(true));
  // A default-constructed value is stored as well and must also survive the trip.
  json.Add("nothing", Json());
  const std::string text = WriteJson(json);
  std::string error;
  const std::optional<Json> back = ParseJson(text, &error);
  ASSERT_TRUE(back) << error;
  // Writing what was read gives the same text again, so member order and escaping are decided by
  // the value alone.
  EXPECT_EQ(WriteJson(*back), text);
  EXPECT_EQ(back->Find("text")->text, json.Find("text")->text);
  EXPECT_EQ(back->Find("numbers")->items[0].number, INT64_MIN);
  EXPECT_EQ(back->Find("nested")->Find("yes")->boolean, true);
  // Escapes a writer elsewhere may use.
  const std::optional<Json> escaped = ParseJson(R"(["\u00e9\ud83d\ude00\/"])", &error);
  ASSERT_TRUE(escaped) << error;
  EXPECT_EQ(escaped->items[0].text, "\xc3\xa9\xf0\x9f\x98\x80/");
}

TEST(Json, BrokenDocumentsAreRefusedWithTheirLine) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "ends where a value"},
      {"{\n\"a\": 1,\n}", "line 3: an object member without a quoted name"},
      {"[1 2]", "without ',' or ']'"},
      {"{\"a\": 1} x", "more after the end"},
      {"1.5", "not whole"},
      {"1e3", "not whole"},
      {"9223372036854775808", "too large"},
      {"-9223372036854775809", "too large"},
      {"012", "leading 0"},
      {"\"abc", "closing quote"},
      {"\"a\tb\"", "control character"},
      {"\"\\x\"", "unknown escape"},
      {"\"\\ud800\"", "surrogate"},
      {"\"\\u12g4\"", "hexadecimal"},
      {"{\"a\": 1, \"a\": 2}", "twice"},
      {"tru", "unexpected 't'"},
      {std::string(65, '[') + std::string(65, ']'), "nested more than 64"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseJson(c.text, &error)) << c.text;
    // Only a part of the message is matched, so its wording around that part may change; the first
    // object case also pins the line number.
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << ": " << error;
  }
  std::string error;
  // Together with the last case above, this shows that 64 levels of nesting are allowed and 65 are
  // not.
  EXPECT_TRUE(ParseJson(std::string(64, '[') + std::string(64, ']'), &error)) << error;
}

TEST(Plan, UnitsAreRunsOfWholeShotsLongestFirst) {
  const struct {
    int64_t frames;
    std::vector<int64_t> cuts;
    int64_t unitFrames;
    std::vector<PlanUnit> units;
  } cases[] = {
      {10, {}, 4, {{0, 10}}},                        // one shot is never split
      {12, {4, 8}, 4, {{0, 4}, {4, 4}, {8, 4}}},     // shots of the size asked
      {12, {3, 6, 9}, 5, {{0, 6}, {6, 6}}},          // 3 + 3 is nearer 5 than 3
      {12, {1, 2, 3}, 100, {{0, 12}}},               // everything fits one
      {20, {2, 12}, 5, {{2, 10}, {12, 8}, {0, 2}}},  // a long shot, longest first
      {9, {1, 2, 3, 4, 5, 6, 7, 8}, 3, {{0, 3}, {3, 3}, {6, 3}}},
      {11, {5, 6}, 5, {{5, 6}, {0, 5}}},  // a shot of one frame joins the next: 1 + 5 overshoots by less
  };
  for (const auto& c : cases) {
    // Units are given as first frame and frame count. In the case of 20 frames with cuts at 2 and
    // 12, the shots are 2, 10 and 8 frames long. None is split, and adding the 10 to the 2 would
    // give 12, which is further from 5 than 2 is, so they stay apart. Longest first, that gives
    // {2,10}, {12,8}, {0,2}.
    EXPECT_EQ(MakeUnits(c.frames, c.cuts, c.unitFrames), c.units) << c.frames << " frames, units of " << c.unitFrames;
  }
}

// A plan that passes every check: cuts at 4 and 8 make three shots of 4 frames in 12, and each
// unit is one shot.
Plan SmallPlan() {
  Plan plan;
  plan.version = "1";
  // The input as path, size, modification value and stream header; AChangedInputIsNamed shows
  // which field each change is reported by.
  plan.input = {"/in.y4m", 100, 5, "YUV4MPEG2 W8 H8"};
  plan.frames = 12;
  plan.rate = {25, 1};
  plan.settings = {"--preset", "best"};
  plan.chain = "motion+transform";
  plan.noisePicked = true;
  plan.bothDirections = true;
  plan.noiseTenths = 30;
  plan.cuts = {4, 8};
  plan.unitFrames = 4;
  // The units are not in frame order, yet the plan reads back, so the checks ask that the frames
  // be covered, not that units be sorted.
  plan.units = {{4, 4}, {0, 4}, {8, 4}};
  plan.unitExtension = "y4m";
  return plan;
}

TEST(Plan, ReadsBackWhatItWrites) {
  const Plan plan = SmallPlan();
  std::string error;
  // The plan goes through written text, not just a Json value, so the writer and the parser are
  // both in the round trip.
  const std::optional<Json> json = ParseJson(WriteJson(PlanToJson(plan)), &error);
  ASSERT_TRUE(json) << error;
  const std::optional<Plan> back = PlanFromJson(*json, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->input, plan.input);
  EXPECT_EQ(back->units, plan.units);
  EXPECT_EQ(back->cuts, plan.cuts);
  EXPECT_EQ(back->settings, plan.settings);
  EXPECT_EQ(back->chain, plan.chain);
  EXPECT_EQ(back->noiseTenths, 30);
  EXPECT_TRUE(back->noisePicked && back->bothDirections);
}

// A plan whose units leave out frames, repeat them or split a shot cannot give the whole
// output: it is refused, not run.
TEST(Plan, InconsistentPlansAreRefused) {
  const struct {
    const char* what;
    void (*spoil)(Plan*);
    const char* message;
  } cases[] = {
      {"a gap",
       [](Plan* p) {
         // Frames 4 to 7 are in no unit.
         p->units = {{0, 4}, {8, 4}};
       },
       "cover the frames"},
      {"an overlap",
       [](Plan* p) {
         // Frames 4 to 7 are in two units.
         p->units = {{0, 8}, {4, 4}, {8, 4}};
       },
       "cover the frames"},
      {"a unit inside a shot",
       [](Plan* p) {
         // These units cover all 12 frames, but 6 is not a cut, so a unit starting inside a shot
         // is refused under the same message.
         p->units = {{0, 6}, {6, 6}};
       },
       "cover the frames"},
      {"past the end",
       [](Plan* p) {
         p->units = {{0, 4}, {4, 4}, {8, 8}};
       },
       "cover the frames"},
      {"short of the end",
       [](Plan* p) {
         // Units that stop early get their own message naming where they end and the frame count.
         p->units = {{0, 4}, {4, 4}};
       },
       "end at frame 8 of 12"},
      {"cuts out of order",
       [](Plan* p) {
         p->cuts = {8, 4};
       },
       "increasing order"},
      {"a cut past the end",
       [](Plan* p) {
         // A cut equal to the frame count (12) is refused: each cut must lie strictly before the
         // end.
         p->cuts = {4, 12};
       },
       "before the end"},
      {"another unit format", [](Plan* p) { p->unitExtension = "mp4"; }, "not y4m or mkv"},
  };
  for (const auto& c : cases) {
    Plan plan = SmallPlan();
    c.spoil(&plan);
    std::string error;
    // PlanToJson writes the spoiled plan without complaint; only PlanFromJson checks it.
    EXPECT_FALSE(PlanFromJson(PlanToJson(plan), &error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
  std::string error;
  Json other = Json::Object();
  other.Add("frames", Json::Number(3));
  // An object with a frame count but nothing else is not taken as a plan at all.
  EXPECT_FALSE(PlanFromJson(other, &error));
  EXPECT_NE(error.find("not a plan"), std::string::npos) << error;
}

TEST(Plan, AChangedInputIsNamed) {
  const InputIdentity planned{"/in.y4m", 100, 5, "YUV4MPEG2 W8 H8"};
  // An empty string means no change; otherwise the text names what differs.
  EXPECT_EQ(IdentityChange(planned, planned), "");
  // The path alone is not compared.
  EXPECT_EQ(IdentityChange(planned, {"/elsewhere/in.y4m", 100, 5, "YUV4MPEG2 W8 H8"}), "");  // moved: the same file
  EXPECT_NE(IdentityChange(planned, {"/in.y4m", 101, 5, "YUV4MPEG2 W8 H8"}).find("size"), std::string::npos);
  EXPECT_NE(IdentityChange(planned, {"/in.y4m", 100, 6, "YUV4MPEG2 W8 H8"}).find("modified"), std::string::npos);
  EXPECT_NE(IdentityChange(planned, {"/in.y4m", 100, 5, "YUV4MPEG2 W8 H4"}).find("stream"), std::string::npos);
}

TEST(Merge, StatisticsTakeTheWholeFilesFrameNumbersAndItsCuts) {
  const std::string header = "frame,mode,restarted,scene_cut,luma_change\n";
  std::string error;
  const std::string merged = MergeStats(
      {header + "0,none,1,0,0.0000\n1,blend,0,0,0.5000\n", header + "0,none,1,0,0.0000\n1,motion,0,,1.2500\n"}, {0, 2},
      &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(merged, header +
                        "0,none,1,0,0.0000\n1,blend,0,0,0.5000\n"
                        "2,none,1,1,0.0000\n3,motion,0,,1.2500\n");
  // On failure the result is empty and the reason goes to error; a header that is only "frame" is
  // not taken as a header.
  EXPECT_EQ(MergeStats({"frame\n"}, {0}, &error), "");
  EXPECT_NE(error.find("no header"), std::string::npos);
  // This row differs from the written form: it has no line end and a shorter number.
  EXPECT_EQ(MergeStats({header + "0,none,1,0,0.0"}, {0}, &error), "");
  EXPECT_NE(error.find("broken row"), std::string::npos);
}

TEST(Units, RecordsReadBack) {
  const UnitRecord record{3, 40, 12, 123456, "0123456789abcdef"};
  std::string error;
  const std::optional<UnitRecord> back = ParseUnitRecord(UnitRecordText(record), &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->unit, 3);
  EXPECT_EQ(back->first, 40);
  EXPECT_EQ(back->frames, 12);
  EXPECT_EQ(back->size, 123456);
  EXPECT_EQ(back->checksum, record.checksum);
  // A record that is missing fields is refused.
  EXPECT_FALSE(ParseUnitRecord("{\"unit\": 3}", &error));
}

TEST(Units, TheIndexComesFromTheOptionOrTheArrayTask) {
  std::string error;
  // Both variables are cleared first, so a value set where the tests run cannot change the
  // outcome.
  unsetenv("SLURM_ARRAY_TASK_ID");
  unsetenv("JOB_COMPLETION_INDEX");
  EXPECT_FALSE(UnitIndex(std::nullopt, &error));
  EXPECT_NE(error.find("--unit"), std::string::npos);
  setenv("JOB_COMPLETION_INDEX", "4", 1);
  EXPECT_EQ(UnitIndex(std::nullopt, &error), 4);
  setenv("SLURM_ARRAY_TASK_ID", "7", 1);
  // With both set, SLURM_ARRAY_TASK_ID is taken over JOB_COMPLETION_INDEX; an explicit option is
  // taken over either.
  EXPECT_EQ(UnitIndex(std::nullopt, &error), 7);
  EXPECT_EQ(UnitIndex(2, &error), 2);
  setenv("SLURM_ARRAY_TASK_ID", "x", 1);
  // A value that is not a number is an error quoting it, not a reason to fall back to the other
  // variable.
  EXPECT_FALSE(UnitIndex(std::nullopt, &error));
  EXPECT_NE(error.find("SLURM_ARRAY_TASK_ID is 'x'"), std::string::npos);
  // They are cleared again so later tests do not see them.
  unsetenv("SLURM_ARRAY_TASK_ID");
  unsetenv("JOB_COMPLETION_INDEX");
}

TEST(FrameRange, Parses) {
  // Both ends are inclusive, so "12-12" is one frame.
  EXPECT_EQ(ParseFrameRange("0-299"), (FrameRange{0, 299}));
  EXPECT_EQ(ParseFrameRange("12-12"), (FrameRange{12, 12}));
  // An open end is held as INT64_MAX, and FrameRangeText turns it back into a trailing dash.
  EXPECT_EQ(ParseFrameRange("300-"), (FrameRange{300, INT64_MAX}));
  // Signs, spaces, a missing or reversed end, extra dashes and a first frame this long are all
  // refused.
  for (const char* bad : {"", "-", "-5", "5", "5-4", "a-b", "1-2-3", " 1-2", "1-+2", "1234567890123456-"}) {
    EXPECT_FALSE(ParseFrameRange(bad)) << bad;
  }
  EXPECT_EQ(FrameRangeText({3, 9}), "3-9");
  EXPECT_EQ(FrameRangeText({3, INT64_MAX}), "3-");
}

// A time given in whole microseconds names the frame whose time rounds to it.
TEST(FrameRange, ATimeStartsAtTheFrameItRoundsTo) {
  const Rational ntsc{30000, 1001};
  const struct {
    int64_t microseconds;
    Rational rate;
    int64_t frame;
  } cases[] = {
      {0, ntsc, 0},
      {1, ntsc, 1},
      {33366, ntsc, 1},
      {33367, ntsc, 1},
      {33368, ntsc, 2},
      {1001000, ntsc, 30},
      {40000, {25, 1}, 1},
      {39999, {25, 1}, 1},
      {40001, {25, 1}, 2},
      {3600000000, ntsc, 107893},
      {INT64_MAX / 2, {25, 1}, INT64_MAX / 2 / 40000 + 1},  // too large for whole numbers: still in order
  };
  for (const auto& c : cases) {
    // For NTSC, frame 1 starts at 1001/30000 s, about 33366.67 microseconds, which rounds to
    // 33367. So times 1 through 33367 give frame 1 and 33368 gives frame 2. An hour, at 3600 ×
    // 30000 / 1001 ≈ 107892.1 frames, gives 107893.
    EXPECT_EQ(FirstFrameAt(c.microseconds, c.rate), c.frame) << c.microseconds << "us";
  }
}

}  // namespace
}  // namespace kalvento::cli
