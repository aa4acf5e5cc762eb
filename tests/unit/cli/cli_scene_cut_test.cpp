// SPDX-License-Identifier: LGPL-2.1-or-later
// Tests of scene cuts on the command line: the motion preset on clean cartoon-like clips
// (large flat areas, where block searches tie), the count in the summary and the warning
// when cuts storm.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_helpers.h"

namespace kalvento {
namespace {

namespace fs = std::filesystem;
using testing::Kalvento;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// A clean 4:2:0 cartoon: flat ground and sky, two flat boxes moving at their own speeds;
// at frame `frames` / 2 a hard cut to other colours and boxes elsewhere.
std::string Cartoon(int width, int height, int frames) {
  struct Box {
    int x, y, w, h, dx, dy;
    uint8_t luma, cb, cr;
  };
  std::string clip = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F25:1 C420jpeg\n";
  for (int n = 0; n < frames; ++n) {
    const bool second = n >= frames / 2;
    const int t = second ? n - frames / 2 : n;
    const uint8_t sky[3] = {static_cast<uint8_t>(second ? 70 : 170), 150, static_cast<uint8_t>(second ? 140 : 110)};
    const uint8_t ground[3] = {static_cast<uint8_t>(second ? 200 : 90), 100, static_cast<uint8_t>(second ? 90 : 120)};
    const Box boxes[2] = {
        second ? Box{width - 120, 40, 64, 48, -3, 1, 30, 200, 60} : Box{20, height / 2, 72, 40, 4, 0, 230, 90, 170},
        second ? Box{30, height - 90, 40, 56, 2, -1, 150, 60, 200} : Box{width / 2, 24, 48, 48, -2, 1, 40, 180, 100},
    };
    std::string planes[3] = {std::string(static_cast<size_t>(width * height), '\0'),
                             std::string(static_cast<size_t>(width * height / 4), '\0'),
                             std::string(static_cast<size_t>(width * height / 4), '\0')};
    for (int p = 0; p < 3; ++p) {
      const int shift = p == 0 ? 0 : 1;
      const int w = width >> shift, h = height >> shift;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          uint8_t value = (y << shift) < height / 3 ? sky[p] : ground[p];
          for (const Box& b : boxes) {
            const int bx = b.x + b.dx * t, by = b.y + b.dy * t;
            const int px = x << shift, py = y << shift;
            if (px >= bx && px < bx + b.w && py >= by && py < by + b.h) value = p == 0 ? b.luma : p == 1 ? b.cb : b.cr;
          }
          planes[p][static_cast<size_t>(y * w + x)] = static_cast<char>(value);
        }
      }
    }
    clip += "FRAME\n" + planes[0] + planes[1] + planes[2];
  }
  return clip;
}

// The frames marked as scene cuts in a --stats file.
std::vector<int> MarkedCuts(const std::string& csv) {
  std::vector<int> cuts;
  size_t at = csv.find('\n');
  while (at != std::string::npos && at + 1 < csv.size()) {
    const size_t end = csv.find('\n', at + 1);
    const std::string row = csv.substr(at + 1, end - at - 1);
    // frame,mode,restarted,scene_cut,luma_change
    size_t comma[3];
    comma[0] = row.find(',');
    comma[1] = row.find(',', comma[0] + 1);
    comma[2] = row.find(',', comma[1] + 1);
    if (row.substr(comma[2] + 1, 1) == "1") cuts.push_back(std::stoi(row.substr(0, comma[0])));
    at = end;
  }
  return cuts;
}

// The motion preset on clean flat clips at 480 lines (searched as fields) and at other
// heights: at most a quarter of the frames are cuts, and the hard cut is found.
TEST(SceneCuts, TheMotionPresetDoesNotStormOnFlatClips) {
  TempDir dir;
  const fs::path d = dir.path();
  for (const auto& [width, height] : {std::pair(720, 480), std::pair(352, 288), std::pair(640, 360)}) {
    const int frames = 24;
    WriteFile(d / "in.y4m", Cartoon(width, height, frames));
    const auto run = Kalvento({"denoise", (d / "in.y4m").string(), "-o", (d / "out.y4m").string(), "--preset",
                               "motion", "--stats", (d / "stats.csv").string(), "-y"});
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    ASSERT_EQ(run.status, 0) << size << ": " << run.err;
    const std::vector<int> cuts = MarkedCuts(ReadFile(d / "stats.csv"));
    EXPECT_LE(4 * cuts.size(), static_cast<size_t>(frames)) << size << ": " << run.err;
    EXPECT_NE(std::find(cuts.begin(), cuts.end(), frames / 2), cuts.end()) << size << ": " << run.err;
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << size << ": " << run.err;
  }
}

// The sample clip (a noisy pan at 480 lines) with a scene-cut level far too high: most
// frames pass as cuts. The summary counts them, marked or seen unchanged, and a warning
// says what to try; --quiet silences both.
TEST(SceneCuts, AStormOfCutsIsCountedAndWarnedOf) {
  TempDir dir;
  const fs::path d = dir.path();
  const std::string noisy = (d / "noisy.y4m").string();
  ASSERT_EQ(Kalvento({"sample", "-o", noisy, "--frames", "24"}).status, 0);
  const std::string out = (d / "out.y4m").string();
  const std::string warning =
      " frames passed unfiltered as scene cuts, so little was denoised: the scene-cut test is "
      "too sensitive for this video. Try a lower --scene-cut-level (this run: 40; ";
  for (const bool marked : {true, false}) {
    std::vector<std::string> args = {"denoise", noisy, "-o", out, "--motion", "50", "--scene-cut-level", "40",
                                     "--scene-cuts", "filter", "-y"};
    if (marked) args.push_back("--auto-keyframe");
    const auto run = Kalvento(args);
    ASSERT_EQ(run.status, 0) << run.err;
    // "kalvento denoise: 24 frames, N scene cuts marked, ..." then the warning.
    const std::string head = "kalvento denoise: 24 frames, ";
    ASSERT_EQ(run.err.rfind(head, 0), 0u) << run.err;
    const int cuts = std::stoi(run.err.substr(head.size()));
    EXPECT_GT(4 * cuts, 24) << run.err;
    const std::string count =
        std::to_string(cuts) + (marked ? " scene cuts marked, " : " frames passed unfiltered (scene cuts), ");
    EXPECT_EQ(run.err.find(count, head.size()), head.size()) << run.err;
    EXPECT_NE(run.err.find("\nkalvento denoise: warning: " + std::to_string(cuts) + " of 24" + warning),
              std::string::npos)
        << run.err;
    args.push_back("-q");
    EXPECT_EQ(Kalvento(args).err, "");
  }
  // The same frames either way: only the marks differ.
  ASSERT_EQ(Kalvento({"denoise", noisy, "-o", out, "--motion", "50", "--scene-cut-level", "40", "-q", "-y"}).status, 0);
  const std::string unmarked = ReadFile(out);
  ASSERT_EQ(Kalvento({"denoise", noisy, "-o", out, "--motion", "50", "--scene-cut-level", "40", "--auto-keyframe", "-q",
                      "-y"})
                .status,
            0);
  EXPECT_TRUE(ReadFile(out) == unmarked);
}

// A still clip comes back unchanged from the motion mode without being a cut: frames the
// same as the one before are not counted.
TEST(SceneCuts, UnchangedStillFramesAreNotCuts) {
  TempDir dir;
  const fs::path d = dir.path();
  const std::string frame =
      Cartoon(64, 48, 2).substr(std::string("YUV4MPEG2 W64 H48 F25:1 C420jpeg\nFRAME\n").size(), 64 * 48 * 3 / 2);
  WriteFile(d / "in.y4m", testing::Y4m("YUV4MPEG2 W64 H48 F25:1 C420jpeg", std::vector<std::string>(12, frame)));
  const auto run = Kalvento(
      {"denoise", (d / "in.y4m").string(), "-o", (d / "out.y4m").string(), "--motion", "50", "--scene-cuts", "filter"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.rfind("kalvento denoise: 12 frames, 0 frames passed unfiltered (scene cuts), ", 0), 0u) << run.err;
  EXPECT_TRUE(ReadFile(d / "out.y4m") == ReadFile(d / "in.y4m"));
}

}  // namespace
}  // namespace kalvento
