// SPDX-License-Identifier: LGPL-2.1-or-later
// `kalvento denoise --stats`: one row per frame, and pictures drawn without FFmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli_helpers.h"
#include "video/picture.h"
#include "video/video_info.h"

namespace kalvento {
namespace {

namespace fs = std::filesystem;
using testing::FilesIn;
using testing::Kalvento;
using testing::ReadFile;
using testing::TempDir;

std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields(1);
    for (const char c : line) {
      if (c == ',')
        fields.emplace_back();
      else
        fields.back() += c;
    }
    rows.push_back(fields);
  }
  return rows;
}

// The sample clip (6 frames, its scene cut at frame 3) under each mode's settings. The
// built-in filter says itself what it did: a cut passes unfiltered ("none"), marked as a
// key frame or not; a module loaded with --plugin tells only the cuts it marks.
TEST(Stats, OneRowPerFrameWithModeRestartCutAndChange) {
  TempDir dir;
  const std::string noisy = (dir.path() / "noisy.y4m").string();
  ASSERT_EQ(Kalvento({"sample", "-o", noisy, "--frames", "6"}).status, 0);
  struct Case {
    std::vector<std::string> options;
    const char* mode;
    const char* cuts;     // the scene_cut field of frames 1..5 (?: empty, unknown)
    const char* changes;  // luma changed (+) or not (0): a cut passes unfiltered
    bool plugin = false;  // through the module and its table
  };
  const Case cases[] = {
      {{}, "fixed", "00000", "+++++"},
      {{"--threshold", "10"}, "adaptive", "00000", "+++++"},
      {{"--chroma-strength", "0"}, "adaptive", "00000", "+++++"},
      {{"--transform", "80"}, "transform", "00000", "+++++"},
      {{"--transform", "80", "--motion", "50"}, "motion", "00100", "++0++"},  // the cut is not marked
      {{"--preset", "motion", "--scene-cut-level", "20"}, "motion", "00100", "++0++"},
      {{"--transform", "80", "--motion", "50"}, "motion", "?????", "++0++", true},
      {{"--preset", "motion", "--scene-cut-level", "20"}, "motion", "00100", "++0++", true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"denoise",      noisy,   "-o",      (dir.path() / "out.y4m").string(),
                                     "-q",           "-y",    "--stats", (dir.path() / "stats.csv").string(),
                                     "--scene-cuts", "filter"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    if (c.plugin) args.insert(args.end(), {"--plugin", KALVENTO_PLUGIN});
    const auto run = Kalvento(args);
    ASSERT_EQ(run.status, 0) << c.mode << ": " << run.err;
    const auto rows = CsvRows(ReadFile(dir.path() / "stats.csv"));
    ASSERT_EQ(rows.size(), 7u) << c.mode;
    EXPECT_EQ(rows[0], (std::vector<std::string>{"frame", "mode", "restarted", "scene_cut", "luma_change"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"0", "none", "1", "0", "0.0000"})) << c.mode;
    for (size_t frame = 1; frame < 6; ++frame) {
      const std::vector<std::string>& row = rows[frame + 1];
      ASSERT_EQ(row.size(), 5u) << c.mode;
      EXPECT_EQ(row[0], std::to_string(frame));
      // In-process, a frame that passed unfiltered is filtered by no mode.
      const bool unfiltered = !c.plugin && c.changes[frame - 1] == '0';
      EXPECT_EQ(row[1], unfiltered ? "none" : c.mode) << frame;
      EXPECT_EQ(row[2], "0") << frame;
      const char cut = c.cuts[frame - 1];
      EXPECT_EQ(row[3], cut == '?' ? "" : std::string(1, cut)) << c.mode << " frame " << frame;
      if (c.changes[frame - 1] == '0') {
        EXPECT_EQ(row[4], "0.0000") << c.mode << " frame " << frame;
      } else {
        EXPECT_GT(std::stod(row[4]), 0.01) << c.mode << " frame " << frame;
      }
    }
  }
}

TEST(Stats, AFailedRunWritesNoStatistics) {
  TempDir dir;
  const std::string in = (dir.path() / "in.y4m").string();
  testing::WriteFile(in, testing::Y4m("YUV4MPEG2 W8 H8 Cmono", {std::string(64, 'a')}) + "FRAMEX\nabc");
  const auto run = Kalvento(
      {"denoise", in, "-o", (dir.path() / "out.y4m").string(), "--stats", (dir.path() / "stats.csv").string()});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"in.y4m"});
  const auto same = Kalvento({"denoise", in, "-o", (dir.path() / "out.y4m").string(), "--stats", in});
  EXPECT_EQ(same.status, 2);
  EXPECT_NE(same.err.find("is the input"), std::string::npos) << same.err;
  // A folder named for the statistics or the picture is refused before the run: no
  // output is started.
  const std::filesystem::path folder = dir.path() / "folder";
  std::filesystem::create_directory(folder);
  for (const char* option : {"--stats", "--preview"}) {
    const auto refused = Kalvento({"denoise", in, "-o", (dir.path() / "out.y4m").string(), option, folder.string()});
    EXPECT_EQ(refused.status, 1) << option;
    EXPECT_NE(refused.err.find("is a directory: name the file for " + std::string(option)), std::string::npos)
        << refused.err;
    std::vector<std::string> files = FilesIn(dir.path());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"folder", "in.y4m"})) << option;
  }
}

// The tags of a Y4M header survive the trip through VideoInfo.
TEST(VideoInfo, Y4mHeaderTagsRoundTrip) {
  for (const std::string line :
       {"YUV4MPEG2 W720 H480 F30000:1001 It A10:11 C420mpeg2 XCOLORRANGE=LIMITED",
        "YUV4MPEG2 W64 H32 F25:1 Ip A1:1 C444p16 XCOLORRANGE=FULL", "YUV4MPEG2 W8 H8 Ib C420paldv",
        "YUV4MPEG2 W8 H8 F50:1 Im Cmono10", "YUV4MPEG2 W8 H8 C411"}) {
    std::string error;
    const auto format = video::ParseY4mHeader(line, &error);
    ASSERT_TRUE(format) << error;
    const video::VideoInfo info = video::Y4mVideoInfo(line + "\n");
    EXPECT_EQ(video::Y4mHeaderLine(*format, info), line + "\n");
    EXPECT_EQ(video::Y4mColourspace(*format, info.chromaLocation), format->colourspace);
  }
}

// Plots of any length and range stay inside their picture (the sanitizers watch) and show
// the luma line.
TEST(Pictures, PlotsOfAnyShapeDrawTheirLine) {
  const double inf = INFINITY;
  const std::vector<std::vector<double>> series = {
      {30.0}, {inf, inf}, {inf, 25.0, 40.0}, {-5.0, 200.0}, std::vector<double>(5000, 33.3), {30, 30.01, 30.02},
  };
  for (const auto& luma : series) {
    const video::RgbImage plot =
        video::PlotPsnr(luma, luma.size() > 1 ? std::vector<double>{31.0, 29.0} : std::vector<double>{});
    ASSERT_EQ(plot.width, 720);
    ASSERT_EQ(plot.height, 360);
    size_t blue = 0;
    for (size_t i = 0; i < plot.rgb.size(); i += 3)
      blue += plot.rgb[i] == 31 && plot.rgb[i + 1] == 90 && plot.rgb[i + 2] == 200;
    EXPECT_GT(blue, 20u) << luma.size();
  }
}

}  // namespace
}  // namespace kalvento
