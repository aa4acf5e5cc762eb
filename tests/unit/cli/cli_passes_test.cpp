// SPDX-License-Identifier: LGPL-2.1-or-later
// Tests of chains of passes, of both directions and of the cuts the host finds, on the
// command line: each against runs of the single pass that it must equal byte for byte.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <random>
#include <string>
#include <vector>

#include "cli/progress.h"
#include "cli/spool.h"
#include "cli_helpers.h"
#include "engine/both_directions.h"
#include "engine/presets.h"

namespace kalvento {
namespace {

namespace fs = std::filesystem;
using testing::Kalvento;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The sample clip's frames: 720 x 480, 8-bit 4:2:0, plain FRAME lines.
constexpr size_t kFrameBytes = 720 * 480 * 3 / 2;

struct Clip {
  std::string header;  // without its newline
  std::vector<std::string> frames;

  static Clip Of(const std::string& bytes) {
    Clip clip;
    const size_t end = bytes.find('\n');
    clip.header = bytes.substr(0, end);
    for (size_t at = end + 1; at < bytes.size(); at += 6 + kFrameBytes) {
      clip.frames.push_back(bytes.substr(at + 6, kFrameBytes));
    }
    return clip;
  }
  std::string Bytes() const { return testing::Y4m(header, frames); }
  Clip Part(size_t begin, size_t end) const {
    return {header, std::vector<std::string>(frames.begin() + static_cast<std::ptrdiff_t>(begin),
                                             frames.begin() + static_cast<std::ptrdiff_t>(end))};
  }
  Clip Reversed() const { return {header, std::vector<std::string>(frames.rbegin(), frames.rend())}; }
  // The middle 360 x 240 of each frame, for the heavy tests on less (emulator, sanitizers).
  Clip Quarter() const {
    Clip quarter{header, {}};
    quarter.header.replace(quarter.header.find("W720 H480"), 9, "W360 H240");
    for (const std::string& frame : frames) {
      std::string out;
      for (int y = 0; y < 240; ++y) out += frame.substr(static_cast<size_t>(120 + y) * 720 + 180, 360);
      for (size_t base : {size_t{720 * 480}, size_t{720 * 480 + 360 * 240}}) {
        for (int y = 0; y < 120; ++y) out += frame.substr(base + static_cast<size_t>(60 + y) * 360 + 90, 180);
      }
      quarter.frames.push_back(out);
    }
    return quarter;
  }
};

class PassesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    noisy_ = (dir_.path() / "noisy.y4m").string();
    ASSERT_EQ(Kalvento({"sample", "-o", noisy_, "--frames", "40"}).status, 0);
    clip_ = Clip::Of(ReadFile(noisy_));
  }

  // `kalvento denoise INPUT -o OUT -q OPTIONS`: the output's bytes.
  std::string Denoise(const std::string& input, const std::vector<std::string>& options) {
    const std::string out = (dir_.path() / ("out" + std::to_string(runs_++) + ".y4m")).string();
    std::vector<std::string> args = {"denoise", input, "-o", out, "-q"};
    args.insert(args.end(), options.begin(), options.end());
    const auto run = Kalvento(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return ReadFile(out);
  }
  std::string Denoise(const Clip& clip, const std::vector<std::string>& options) {
    const std::string in = (dir_.path() / ("in" + std::to_string(runs_) + ".y4m")).string();
    WriteFile(in, clip.Bytes());
    return Denoise(in, options);
  }

  TempDir dir_;
  std::string noisy_;
  Clip clip_;
  int runs_ = 0;
};

// The rows of a --stats file, split at the commas.
std::vector<std::vector<std::string>> StatsRows(const std::string& csv) {
  std::vector<std::vector<std::string>> rows;
  size_t at = csv.find('\n') + 1;
  while (at < csv.size()) {
    const size_t end = csv.find('\n', at);
    std::vector<std::string> fields;
    size_t start = at;
    for (;;) {
      const size_t comma = csv.find(',', start);
      if (comma == std::string::npos || comma > end) break;
      fields.push_back(csv.substr(start, comma - start));
      start = comma + 1;
    }
    fields.push_back(csv.substr(start, end - start));
    rows.push_back(fields);
    at = end + 1;
  }
  return rows;
}

TEST_F(PassesTest, OnePassChainEqualsTheSinglePass) {
  const std::vector<std::vector<std::string>> pairs[] = {
      {{"--passes", "transform"}, {"--preset", "transform"}},
      {{"--passes", "motion"}, {"--preset", "motion"}},
      {{"--passes", "motion:luma-strength=70,scene-cut-level=9"},
       {"--preset", "motion", "--luma-strength", "70", "--scene-cut-level", "9", "--scene-cuts", "host"}},
      {{"--passes", "threshold=300,chroma-strength=30", "--scene-cuts", "filter"},
       {"--threshold", "300", "--chroma-strength", "30", "--scene-cuts", "filter"}},
      // A module is given the host's cuts as the key-frame bit of the frame's status.
      {{"--passes", "transform"}, {"--preset", "transform", "--plugin", KALVENTO_PLUGIN}},
  };
  // On less (emulator, sanitizers): 8 frames across the sample's cut, a quarter of the picture.
  std::string input = noisy_;
  if (testing::HeavyTestsOnLess()) {
    input = (dir_.path() / "light.y4m").string();
    WriteFile(input, clip_.Part(16, 24).Quarter().Bytes());
  }
  for (const auto& pair : pairs) {
    EXPECT_TRUE(Denoise(input, pair[0]) == Denoise(input, pair[1])) << pair[0][1];
  }
}

// A chain is its passes run one after the other, each reading the samples the last wrote.
TEST_F(PassesTest, AChainEqualsRunsPipedThroughEachOther) {
  const std::string chained = Denoise(noisy_, {"--passes", "motion+transform+adaptive", "--scene-cuts", "off"});
  std::string piped = ReadFile(noisy_);
  for (const char* preset : {"motion", "transform", "adaptive"}) {
    piped = Denoise(Clip::Of(piped), {"--preset", preset, "--scene-cuts", "off"});
  }
  EXPECT_TRUE(chained == piped);
  EXPECT_FALSE(chained == Denoise(noisy_, {"--preset", "motion", "--scene-cuts", "off"}));
}

// The host's cut (the sample's, at its middle) restarts every pass of every mode: the
// chain over the clip is the chain over each shot alone; the statistics say so.
TEST_F(PassesTest, HostCutsRestartEveryPass) {
  const std::string stats = (dir_.path() / "stats.csv").string();
  const std::string whole = Denoise(noisy_, {"--passes", "strong+transform", "--stats", stats});
  const auto rows = StatsRows(ReadFile(stats));
  ASSERT_EQ(rows.size(), 40u);
  for (size_t frame = 0; frame < rows.size(); ++frame) {
    const bool start = frame == 0 || frame == 20;
    EXPECT_EQ(rows[frame][1], start ? "none+none" : "fixed+transform") << frame;
    EXPECT_EQ(rows[frame][2], start ? "1" : "0") << frame;
    EXPECT_EQ(rows[frame][3], frame == 20 ? "1" : "0") << frame;
  }
  Clip shots = Clip::Of(Denoise(clip_.Part(0, 20), {"--passes", "strong+transform", "--scene-cuts", "off"}));
  const Clip second = Clip::Of(Denoise(clip_.Part(20, 40), {"--passes", "strong+transform", "--scene-cuts", "off"}));
  shots.frames.insert(shots.frames.end(), second.frames.begin(), second.frames.end());
  EXPECT_TRUE(whole == shots.Bytes());
  // Left to the filter, the fixed and transform modes run across the cut.
  EXPECT_FALSE(whole == Denoise(noisy_, {"--passes", "strong+transform", "--scene-cuts", "filter"}));
}

// Each shot forward and time-reversed through the passes, averaged, a half to the even; its
// first frame from the backward run alone, its last from the forward run alone.
TEST_F(PassesTest, BothDirectionsAverageTheForwardAndBackwardRunsOfEachShot) {
  const std::vector<std::string> chain = {"--passes", "transform+motion"};
  const std::string both = Denoise(noisy_, {"--passes", "transform+motion", "--both-directions"});
  Clip expected{clip_.header, {}};
  for (const auto& [begin, end] : {std::pair<size_t, size_t>{0, 20}, {20, 40}}) {
    const Clip shot = clip_.Part(begin, end);
    const Clip forward = Clip::Of(Denoise(shot, {"--passes", "transform+motion", "--scene-cuts", "off"}));
    const Clip backward =
        Clip::Of(Denoise(shot.Reversed(), {"--passes", "transform+motion", "--scene-cuts", "off"})).Reversed();
    for (size_t i = 0; i < shot.frames.size(); ++i) {
      std::string frame = i == 0 ? backward.frames[i] : forward.frames[i];
      if (i > 0 && i + 1 < shot.frames.size()) {
        for (size_t s = 0; s < frame.size(); ++s) {
          const int sum = static_cast<uint8_t>(forward.frames[i][s]) + static_cast<uint8_t>(backward.frames[i][s]);
          frame[s] = static_cast<char>(sum % 4 == 3 ? sum / 2 + 1 : sum / 2);
        }
      }
      expected.frames.push_back(frame);
    }
  }
  EXPECT_TRUE(both == expected.Bytes());
}

// Stages follow one another: each reads the last one's averaged frames.
TEST_F(PassesTest, BothDirectionsStagesEqualRunsPipedThroughEachOther) {
  const std::string staged =
      Denoise(noisy_, {"--passes", "transform/strong", "--both-directions", "--scene-cuts", "off"});
  const std::string first = Denoise(noisy_, {"--passes", "transform", "--both-directions", "--scene-cuts", "off"});
  EXPECT_TRUE(staged == Denoise(Clip::Of(first), {"--passes", "strong", "--both-directions", "--scene-cuts", "off"}));
}

// Threads, instruction sets and a pipe for the input change no byte, also where passes run
// on several grids; --preset auto on the sample's noise (sigma 6) takes the best preset's
// passes.
// On less (emulator, sanitizers): 6 frames across the cut, a quarter of the picture, one other thread
// count and level (the programs there run on one thread by default).
TEST_F(PassesTest, ThreadsLevelsPipesAndAutoChangeNoByte) {
  const bool light = testing::HeavyTestsOnLess();
  std::string noisy = noisy_;
  if (light) {
    noisy = (dir_.path() / "light.y4m").string();
    WriteFile(noisy, clip_.Part(17, 23).Quarter().Bytes());
  }
  for (const std::vector<std::string>& chain :
       {std::vector<std::string>{"--preset", "live"}, std::vector<std::string>{"--preset", "best"},
        std::vector<std::string>{"--passes", "motion:grids=2+transform:transform=60,align=on,shift=3x5,grids=4"}}) {
    const std::string reference = Denoise(noisy, chain);
    std::vector<std::vector<std::string>> variants = {{"--threads", "3", "--cpu", "sse2"}};
    if (!light) variants.insert(variants.begin(), {"--threads", "1", "--cpu", "none"});
    for (auto& variant : variants) {
      variant.insert(variant.begin(), chain.begin(), chain.end());
      EXPECT_TRUE(Denoise(noisy, variant) == reference) << chain[1] << " " << variant[3] << " " << variant[5];
    }
    std::vector<std::string> piped = {"denoise", "-", "-o", "-", "-q"};
    piped.insert(piped.end(), chain.begin(), chain.end());
    const auto run = Kalvento(piped, ReadFile(noisy));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out == reference) << chain[1];
    if (chain[1] == "best") {
      const std::string out = (dir_.path() / "auto.y4m").string();
      const auto noted = Kalvento({"denoise", noisy, "-o", out, "--preset", "auto"});
      EXPECT_NE(noted.err.find("note: --preset auto: noise sigma 6."), std::string::npos) << noted.err;
      EXPECT_TRUE(ReadFile(out) == reference);
    }
  }
}

// The chain presets run the row their noise picks: the first two frames' noise for live,
// the first three's for best and auto; the same bytes as that row given with --passes, but
// where the row also runs the engine's own stages after the passes, and the input's own
// bytes where it is clean.
// On less (emulator, sanitizers): 4 frames (best and auto look at 3), a quarter of the picture.
TEST_F(PassesTest, ChainPresetsRunTheRowTheNoisePicks) {
  const bool light = testing::HeavyTestsOnLess();
  const size_t frames = light ? 4 : 12;
  const std::string clean = (dir_.path() / "clean.y4m").string();
  ASSERT_EQ(Kalvento({"sample", "-o", (dir_.path() / "unused.y4m").string(), "--clean", clean, "--frames",
                      std::to_string(frames)})
                .status,
            0);
  const Clip calm = Clip::Of(ReadFile(clean));
  // The sample's noise (sigma 6) scaled by num / den around the clean frames.
  auto scaled = [&](int num, int den) {
    Clip clip = clip_.Part(0, frames);
    for (size_t f = 0; f < clip.frames.size(); ++f) {
      for (size_t i = 0; i < kFrameBytes; ++i) {
        const int base = static_cast<uint8_t>(calm.frames[f][i]);
        const int noise = static_cast<uint8_t>(clip.frames[f][i]) - base;
        clip.frames[f][i] = static_cast<char>(std::clamp(base + noise * num / den, 0, 255));
      }
    }
    return light ? clip.Quarter() : clip;
  };
  const struct {
    int num, den;
    size_t row;
  } levels[] = {{0, 1, 0}, {1, 2, 1}, {1, 1, 2}, {2, 1, 3}};
  for (const auto& level : levels) {
    const Clip clip = scaled(level.num, level.den);
    const std::string in = (dir_.path() / ("noise" + std::to_string(level.row) + ".y4m")).string();
    WriteFile(in, clip.Bytes());
    for (const engine::ChainPreset& preset : engine::kChainPresets) {
      const std::string chain = preset.rows[level.row].chain;
      const std::string out = (dir_.path() / "picked.y4m").string();
      const auto run = Kalvento({"denoise", in, "-o", out, "-y", "--preset", preset.name});
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_NE(run.err.find(std::string("note: --preset ") + preset.name + ": noise sigma"), std::string::npos);
      const std::string said = chain.empty() ? ", no passes" : ", passes " + chain + "\n";
      // Offline, three frames of the first shot; on the light clip of four frames the shot
      // may end after two (at the sample's cut in its middle, where it is found).
      const bool said2 = run.err.find("first 2 frames" + said) != std::string::npos;
      const bool said3 = run.err.find("first 3 frames" + said) != std::string::npos;
      EXPECT_TRUE(preset.bothDirections ? said3 || (light && said2) : said2)
          << preset.name << " row " << level.row << ": " << run.err;
      if (chain.empty()) {  // clean: the frames pass unchanged
        EXPECT_TRUE(ReadFile(out) == ReadFile(in)) << preset.name;
        continue;
      }
      std::vector<std::string> same = {"--passes", chain};
      if (preset.bothDirections) same.push_back("--both-directions");
      EXPECT_EQ(ReadFile(out) == Denoise(in, same), !preset.rows[level.row].finish)
          << preset.name << " row " << level.row;
    }
  }
}

// Each shot runs the row its own noise picks: a quiet shot (sigma 3) spliced to a noisy one
// (sigma 12) gains on each part what that shot gains alone, and the statistics name each
// frame's row. The sample's two shots, 360 x 240, 12 frames.
TEST_F(PassesTest, EachShotRunsItsOwnRow) {
  const std::string clean = (dir_.path() / "clean.y4m").string();
  ASSERT_EQ(
      Kalvento({"sample", "-o", (dir_.path() / "unused.y4m").string(), "--clean", clean, "--frames", "12"}).status, 0);
  const Clip calm = Clip::Of(ReadFile(clean)).Quarter();
  const size_t luma = 360 * 240, cut = 6;
  std::mt19937 random(17);
  Clip spliced = calm;
  for (size_t f = 0; f < spliced.frames.size(); ++f) {
    std::normal_distribution<double> noise(0.0, f < cut ? 3.0 : 12.0);
    for (char& sample : spliced.frames[f]) {
      sample = static_cast<char>(std::clamp<long>(std::lround(static_cast<uint8_t>(sample) + noise(random)), 0, 255));
    }
  }
  // Luma PSNR of frames [begin, end) of `out` against the clean frames, from its own frame `from`.
  auto psnr = [&](const Clip& out, size_t from, size_t begin, size_t end) {
    double squares = 0;
    for (size_t f = begin; f < end; ++f) {
      for (size_t i = 0; i < luma; ++i) {
        const double d = static_cast<uint8_t>(out.frames[f - from][i]) - static_cast<uint8_t>(calm.frames[f][i]);
        squares += d * d;
      }
    }
    return 10 * std::log10(255.0 * 255.0 / (squares / static_cast<double>(luma * (end - begin))));
  };
  auto quarterOf = [](const std::string& bytes) {
    Clip clip;
    const size_t end = bytes.find('\n');
    clip.header = bytes.substr(0, end);
    for (size_t at = end + 1; at < bytes.size(); at += 6 + luma * 3 / 2)
      clip.frames.push_back(bytes.substr(at + 6, luma * 3 / 2));
    return clip;
  };
  // On less (emulator, sanitizers): best alone.
  std::vector<const char*> presets = {"best", "live"};
  if (testing::HeavyTestsOnLess()) presets = {"best"};
  for (const char* preset : presets) {
    const std::string stats = (dir_.path() / "stats.csv").string();
    const Clip whole = quarterOf(Denoise(spliced, {"--preset", preset, "--stats", stats, "-y"}));
    const Clip first = quarterOf(Denoise(spliced.Part(0, cut), {"--preset", preset}));
    const Clip second = quarterOf(Denoise(spliced.Part(cut, 12), {"--preset", preset}));
    ASSERT_EQ(whole.frames.size(), 12U);
    EXPECT_NEAR(psnr(whole, 0, 0, cut), psnr(first, 0, 0, cut), 0.3) << preset;
    EXPECT_NEAR(psnr(whole, 0, cut, 12), psnr(second, cut, cut, 12), 0.3) << preset;
    // Filtered at all (live's recursion has only six frames to build up in).
    EXPECT_GT(psnr(whole, 0, cut, 12), psnr(spliced, 0, cut, 12) + 2) << preset;
    // The row is the last column: light on the quiet shot, heavy on the noisy one.
    const std::string csv = ReadFile(stats);
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "frame,mode,restarted,scene_cut,luma_change,row");
    size_t line = csv.find('\n') + 1;
    for (size_t f = 0; f < 12; ++f) {
      const size_t end = csv.find('\n', line);
      const std::string row = csv.substr(line, end - line);
      EXPECT_EQ(row.substr(row.rfind(',') + 1), f < cut ? "light" : "heavy") << preset << " " << row;
      line = end + 1;
    }
  }
}

TEST(SpoolFolder, BesideAFileElseTheTemporaryFolder) {
  const std::string temporary = fs::temp_directory_path().string();
  EXPECT_EQ(cli::SpoolFolderFor("out/clip.y4m"), "out");
  EXPECT_EQ(cli::SpoolFolderFor("clip.y4m"), ".");
  EXPECT_EQ(cli::SpoolFolderFor("-"), temporary);
  EXPECT_EQ(cli::SpoolFolderFor("/dev/null"), temporary);  // /dev is no place for large files
}

// --spool-dir takes the spool files of both directions elsewhere, the frames unchanged; a
// folder that cannot hold them is refused before anything is read or written.
TEST_F(PassesTest, SpoolFolderIsChosenAndCheckedFirst) {
  const std::string input = clip_.Part(0, 8).Bytes();
  const std::vector<std::string> best = {"denoise", "-", "-o", "-", "-q", "--preset", "best"};
  const auto beside = Kalvento(best, input);
  ASSERT_EQ(beside.status, 0) << beside.err;
  TempDir spools;
  std::vector<std::string> elsewhere = best;
  elsewhere.insert(elsewhere.end(), {"--spool-dir", spools.path().string()});
  const auto chosen = Kalvento(elsewhere, input);
  EXPECT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_TRUE(chosen.out == beside.out);
  EXPECT_TRUE(testing::FilesIn(spools.path()).empty());  // removed at the end

  WriteFile(spools.path() / "file", "");
  fs::create_directories(spools.path() / "locked");
  fs::permissions(spools.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const struct {
    std::string folder, says;
  } refused[] = {{(spools.path() / "missing").string(), "does not exist"},
                 {(spools.path() / "file").string(), "is not a folder"},
                 {(spools.path() / "locked").string(), "cannot be written to"}};
  for (const auto& [folder, says] : refused) {
    if (says == "cannot be written to" && geteuid() == 0) {
      std::printf("SKIPPED: root writes to a folder without write permission\n");
      continue;
    }
    const std::string out = (dir_.path() / "refused.y4m").string();
    const auto run = Kalvento({"denoise", noisy_, "-o", out, "--preset", "best", "--spool-dir", folder});
    EXPECT_EQ(run.status, 1) << folder;
    EXPECT_NE(run.err.find("the spool folder '" + folder + "' " + says), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out)) << folder;
  }
  fs::permissions(spools.path() / "locked", fs::perms::owner_all);
}

// The mean of two runs takes a half to the even neighbour, so that it neither brightens
// nor darkens the frames on average, in 8 and 16-bit samples alike.
TEST(AverageSamples, AHalfGoesToTheEvenNeighbour) {
  struct Case {
    unsigned a, b, mean;
  };
  const Case cases[] = {{0, 0, 0},
                        {0, 1, 0},
                        {1, 2, 2},
                        {2, 3, 2},
                        {3, 4, 4},
                        {254, 255, 254},
                        {255, 255, 255},
                        {0, 255, 128},
                        {65534, 65535, 65534},
                        {65535, 65535, 65535},
                        {255, 256, 256},
                        {0, 65535, 32768}};
  for (const Case& c : cases) {
    if (c.a <= 255 && c.b <= 255) {
      uint8_t a = static_cast<uint8_t>(c.a);
      const uint8_t b = static_cast<uint8_t>(c.b);
      engine::AverageSamples(&a, &b, 1, 1);
      EXPECT_EQ(a, c.mean) << c.a << " " << c.b;
    }
    uint8_t a2[2] = {static_cast<uint8_t>(c.a), static_cast<uint8_t>(c.a >> 8)};
    const uint8_t b2[2] = {static_cast<uint8_t>(c.b), static_cast<uint8_t>(c.b >> 8)};
    engine::AverageSamples(a2, b2, 1, 2);
    EXPECT_EQ(unsigned{a2[0]} | unsigned{a2[1]} << 8, c.mean) << c.a << " " << c.b << " (16-bit)";
  }
  // Over every pair of 8-bit samples the means are no brighter than the exact ones.
  int64_t exact = 0, rounded = 0;
  for (unsigned x = 0; x < 256; ++x) {
    for (unsigned y = 0; y < 256; ++y) {
      uint8_t a = static_cast<uint8_t>(x);
      const uint8_t b = static_cast<uint8_t>(y);
      engine::AverageSamples(&a, &b, 1, 1);
      exact += x + y;
      rounded += 2 * a;
    }
  }
  EXPECT_EQ(rounded, exact);
}

// A pass with align=on is given its history moved with the picture's pan before each
// frame: on a pan over the sample's wall (4 pixels right and 2 down a frame) it comes
// closer to the clean frames than the same pass without, forward and both ways, in every
// build and on any number of threads; on a still shot the pan is (0, 0) and nothing
// changes.
TEST_F(PassesTest, AlignedPassesFollowThePan) {
  const std::string cleanSample = (dir_.path() / "clean.y4m").string();
  ASSERT_EQ(
      Kalvento({"sample", "-o", (dir_.path() / "unused.y4m").string(), "--clean", cleanSample, "--frames", "1"}).status,
      0);
  const std::string wall = Clip::Of(ReadFile(cleanSample)).frames[0];
  constexpr size_t kWidth = 320, kHeight = 240, kFrames = 12;
  const std::string header = "YUV4MPEG2 W320 H240 F25:1 Ip A1:1 C420jpeg";
  std::vector<std::string> clean, noisy;
  std::mt19937 random(5);
  std::normal_distribution<double> noise(0.0, 6.0);
  for (size_t t = 0; t < kFrames; ++t) {
    std::string frame;
    for (size_t plane = 0; plane < 3; ++plane) {
      const size_t s = plane == 0 ? 1 : 2;  // 4:2:0: chroma at half the size and the pan
      const size_t from = plane == 0 ? 0 : 720 * 480 + (plane - 1) * (360 * 240);
      for (size_t y = 0; y < kHeight / s; ++y) {
        frame += wall.substr(from + (40 / s + 2 * t / s + y) * (720 / s) + 100 / s + 4 * t / s, kWidth / s);
      }
    }
    clean.push_back(frame);
    for (char& c : frame) {
      c = static_cast<char>(std::clamp<long>(std::lround(static_cast<uint8_t>(c) + noise(random)), 0, 255));
    }
    noisy.push_back(frame);
  }
  auto error = [&](const std::string& bytes) {  // the luma's squared error against the clean frames
    size_t at = bytes.find('\n') + 1;
    double sum = 0;
    for (size_t f = 0; f < kFrames; ++f, at += 6 + kWidth * kHeight * 3 / 2) {
      for (size_t i = 0; i < kWidth * kHeight; ++i) {
        const double d = static_cast<uint8_t>(bytes[at + 6 + i]) - static_cast<uint8_t>(clean[f][i]);
        sum += d * d;
      }
    }
    return sum;
  };
  const std::string pan = (dir_.path() / "pan.y4m").string();
  WriteFile(pan, testing::Y4m(header, noisy));
  for (const std::vector<std::string>& mode : {std::vector<std::string>{}, {"--both-directions"}}) {
    std::vector<std::string> plain = {"--passes", "motion+transform:transform=60"};
    std::vector<std::string> aligned = {"--passes", "motion+transform:transform=60,align=on"};
    plain.insert(plain.end(), mode.begin(), mode.end());
    aligned.insert(aligned.end(), mode.begin(), mode.end());
    const std::string alignedBytes = Denoise(pan, aligned);
    EXPECT_LT(error(alignedBytes), 0.9 * error(Denoise(pan, plain))) << mode.size();
    std::vector<std::string> single = aligned;
    single.insert(single.end(), {"--threads", "1", "--cpu", "none"});
    EXPECT_TRUE(Denoise(pan, single) == alignedBytes);
  }
  // A still shot: every frame the first, with its own noise.
  std::vector<std::string> still(8, noisy[0]);
  for (size_t f = 1; f < still.size(); ++f) std::swap(still[f][f * 1000], still[f][f * 1000 + 1]);
  const std::string stillFile = (dir_.path() / "still.y4m").string();
  WriteFile(stillFile, testing::Y4m(header, still));
  EXPECT_TRUE(Denoise(stillFile, {"--passes", "transform:align=on"}) == Denoise(stillFile, {"--passes", "transform"}));
}

// shift=XxY runs a pass on the frame moved right and down, the gap filled with the
// frame's mirror image, and crops the result: the same bytes as the pass run on such a
// padded clip and cropped by hand. grids=2 is the mean of the pass at its shift and at
// 8x8 more, taken in the filter's own values (16-bit samples carry them whole), a half
// to the even neighbour.
TEST_F(PassesTest, ShiftedAndAveragedGrids) {
  constexpr size_t kWidth = 40, kHeight = 28, kFrames = 8;
  std::mt19937 random(11);
  std::vector<std::vector<uint8_t>> planes;  // per frame: Y, Cb, Cr of 4:4:4, a drifting pattern with noise
  for (size_t t = 0; t < kFrames; ++t) {
    std::vector<uint8_t> frame(kWidth * kHeight * 3);
    for (size_t i = 0; i < frame.size(); ++i) {
      const size_t x = i % kWidth, y = i / kWidth % kHeight;
      const int base = ((x + t) / 5 + y / 7) % 2 != 0 ? 170 : 70;
      frame[i] = static_cast<uint8_t>(std::clamp(base + static_cast<int>(random() % 25) - 12, 0, 255));
    }
    planes.push_back(frame);
  }
  auto file = [&](const std::string& name, const std::string& header, const std::vector<std::string>& frames) {
    const std::string path = (dir_.path() / name).string();
    WriteFile(path, testing::Y4m(header, frames));
    return path;
  };
  auto frames8 = [&](size_t dx, size_t dy) {  // 8-bit, moved by (dx, dy) and mirrored into the gap
    std::vector<std::string> frames;
    for (const auto& frame : planes) {
      std::string padded;
      for (size_t plane = 0; plane < 3; ++plane) {
        for (size_t r = 0; r < kHeight + dy; ++r) {
          const size_t y = r >= dy ? r - dy : std::min(dy - r, kHeight - 1);
          for (size_t c = 0; c < kWidth + dx; ++c) {
            const size_t x = c >= dx ? c - dx : std::min(dx - c, kWidth - 1);
            padded += static_cast<char>(frame[(plane * kHeight + y) * kWidth + x]);
          }
        }
      }
      frames.push_back(padded);
    }
    return frames;
  };
  auto header = [](size_t w, size_t h, const char* colour) {
    return "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 Ip A1:1 C" + colour;
  };
  const std::string clip8 = file("c8.y4m", header(kWidth, kHeight, "444"), frames8(0, 0));
  for (const char* pass : {"motion", "transform:transform=60"}) {
    for (const auto& [dx, dy] : {std::pair<size_t, size_t>{5, 3}, {8, 8}, {14, 0}}) {
      const std::string shift = std::to_string(dx) + "x" + std::to_string(dy);
      const std::string padded = Denoise(file("p.y4m", header(kWidth + dx, kHeight + dy, "444"), frames8(dx, dy)),
                                         {"--passes", pass, "--scene-cuts", "off"});
      const std::string separator = std::string(pass).find(':') == std::string::npos ? ":" : ",";
      const std::string out = Denoise(clip8, {"--passes", pass + separator + "shift=" + shift, "--scene-cuts", "off"});
      ASSERT_EQ(out.size(), out.find('\n') + 1 + kFrames * (6 + kWidth * kHeight * 3));
      size_t at = padded.find('\n') + 1, outAt = out.find('\n') + 1 + 6;
      bool same = true;
      for (size_t f = 0; f < kFrames; ++f, at += 6 + (kWidth + dx) * (kHeight + dy) * 3, outAt += 6) {
        for (size_t plane = 0; plane < 3; ++plane) {
          for (size_t y = 0; y < kHeight; ++y, outAt += kWidth) {
            const size_t from = at + 6 + (plane * (kHeight + dy) + y + dy) * (kWidth + dx) + dx;
            same = same && padded.compare(from, kWidth, out, outAt, kWidth) == 0;
          }
        }
      }
      EXPECT_TRUE(same) << pass << " shift " << shift;
    }
  }

  // 16-bit samples whose low byte is 0: the filter's values are the samples' top 12 bits.
  std::vector<std::string> frames16;
  for (const auto& frame : planes) {
    std::string bytes;
    for (const uint8_t v : frame) bytes += std::string{'\0', static_cast<char>(v)};
    frames16.push_back(bytes);
  }
  const std::string clip16 = file("c16.y4m", header(kWidth, kHeight, "444p16"), frames16);
  for (const char* pass : {"motion", "transform:transform=60,shift=3x2"}) {
    const std::string base = std::string(pass) + (std::string(pass).find(',') == std::string::npos ? ":" : ",");
    const std::string other = std::string(pass) == "motion" ? "motion:shift=8x8" : "transform:transform=60,shift=11x10";
    const std::string a = Denoise(clip16, {"--passes", pass, "--scene-cuts", "off"});
    const std::string b = Denoise(clip16, {"--passes", other, "--scene-cuts", "off"});
    const std::string both = Denoise(clip16, {"--passes", base + "grids=2", "--scene-cuts", "off"});
    ASSERT_TRUE(a.size() == both.size() && b.size() == both.size());
    size_t wrong = 0, halves = 0;
    for (size_t at = both.find('\n') + 1; at < both.size(); at += 6 + kWidth * kHeight * 6) {
      for (size_t i = at + 6; i < at + 6 + kWidth * kHeight * 6; i += 2) {
        const auto value = [&](const std::string& s) {
          return (static_cast<unsigned>(static_cast<uint8_t>(s[i + 1])) << 8 | static_cast<uint8_t>(s[i])) >> 4;
        };
        const unsigned sum = value(a) + value(b);
        const unsigned mean = sum / 2 + (sum & (sum / 2) & 1U);
        halves += sum & 1U;
        wrong += value(both) != mean || (static_cast<uint8_t>(both[i]) & 15) != 0;
      }
    }
    EXPECT_EQ(wrong, 0u) << pass;
    EXPECT_GT(halves, 0u) << pass;  // the rounding was put to the test
    EXPECT_FALSE(a == both) << pass;
  }
}

// A Y4M file is read again backward at its frames' offsets, whatever their FRAME lines
// carry; a pipe is spooled: the same bytes.
TEST_F(PassesTest, BothDirectionsReadAFileAgainAsTheyReadASpool) {
  std::string tagged = clip_.header + "\n";
  for (size_t i = 0; i < 12; ++i)
    tagged += "FRAME" + std::string(i % 3, ' ') + (i % 2 ? " XN=" + std::to_string(i) : "") + "\n" + clip_.frames[i];
  const std::string in = (dir_.path() / "tagged.y4m").string();
  WriteFile(in, tagged);
  const std::string fromFile = Denoise(in, {"--passes", "transform", "--both-directions"});
  const auto piped = Kalvento({"denoise", "-", "-o", "-", "-q", "--passes", "transform", "--both-directions"}, tagged);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(fromFile == piped.out);
  EXPECT_FALSE(fromFile == tagged);
}

// A run that fails or is interrupted half-way through a shot leaves neither its output nor
// a spool file behind.
TEST_F(PassesTest, BothDirectionsLeaveNothingBehindOnErrorOrInterrupt) {
  TempDir out;
  std::string broken = ReadFile(noisy_);  // the last frame's FRAME line broken
  broken[broken.size() - kFrameBytes - 2] = 'X';
  WriteFile(out.path() / "in.y4m", broken);
  const auto failed = Kalvento(
      {"denoise", (out.path() / "in.y4m").string(), "-o", (out.path() / "o.y4m").string(), "--preset", "best"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("frame 39"), std::string::npos) << failed.err;
  EXPECT_TRUE(testing::FilesIn(out.path()) == std::vector<std::string>{"in.y4m"});

  TempDir logs;
  const std::string err = (logs.path() / "err").string();
  const auto program = testing::StartWithInputPipe(
      {KALVENTO_PROGRAM, "denoise", "-", "-o", (out.path() / "o.y4m").string(), "-q", "--preset", "best"}, err);
  ASSERT_GT(program.pid, 0);
  const std::string part = clip_.Part(0, 5).Bytes();
  ASSERT_EQ(write(program.input, part.data(), part.size()), static_cast<ssize_t>(part.size()));
  usleep(200000);
  kill(program.pid, SIGINT);
  close(program.input);
  EXPECT_EQ(testing::WaitForExit(program.pid), 1);
  EXPECT_NE(ReadFile(err).find("interrupted after 0 frames"), std::string::npos) << ReadFile(err);
  EXPECT_TRUE(testing::FilesIn(out.path()) == std::vector<std::string>{"in.y4m"});
}

TEST(PassOptions, RefusedWithAReason) {
  struct Case {
    std::vector<std::string> options;
    const char* message;
  };
  const Case cases[] = {
      {{"--scene-cuts", "often"}, "--scene-cuts must be host, filter or off, got 'often'"},
      {{"--passes", "motion+sharp"}, "--passes: unknown preset 'sharp' in pass 'sharp'"},
      {{"--passes", "motion:speed=3"}, "--passes: unknown setting 'speed' in pass 'motion:speed=3'"},
      {{"--passes", "motion=101"}, "--passes: motion must be 0..100, got '101' in pass 'motion=101'"},
      {{"--passes", "luma-strength"}, "--passes: unknown preset 'luma-strength'"},
      {{"--passes", "luma-strength=x"}, "--passes: luma-strength must be 1..100, got 'x'"},
      {{"--passes", "motion++transform"}, "--passes: a pass is empty"},
      {{"--passes", "transform:align=yes"},
       "--passes: align must be on or off, got 'yes' in pass 'transform:align=yes'"},
      {{"--passes", "transform+motion:align=on"},
       "--passes: align is for passes without a motion search (motion=0), in pass 'motion:align=on'"},
      {{"--passes", "motion/"}, "--passes: a pass is empty"},
      {{"--passes", "motion:grids=3"}, "--passes: grids must be 1, 2 or 4, got '3' in pass 'motion:grids=3'"},
      {{"--passes", "transform:shift=8"}, "--passes: shift must be COLUMNSxLINES, each 0..15, got '8'"},
      {{"--passes", "transform:shift=16x0"}, "--passes: shift must be COLUMNSxLINES, each 0..15, got '16x0'"},
      {{"--passes", "motion", "--preset", "strong"}, "give --passes or --preset, not both"},
      {{"--preset", "best", "--luma-strength", "70"}, "--luma-strength applies to one pass"},
      {{"--passes", "motion+transform", "--plugin", "x.so"}, "a chain of passes needs filter instances of its own"},
      {{"--both-directions", "--plugin", "x.so"}, "--both-directions needs filter instances of its own"},
      {{"--preset", "fastest"},
       "unknown preset 'fastest' (presets: light default strong adaptive motion transform "
       "live best auto)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"denoise", "in.y4m", "-o", "out.y4m"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto run = Kalvento(args);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_EQ(run.err.rfind(std::string("kalvento denoise: ") + c.message, 0), 0u) << run.err;
  }
}

// Progress and the summary count the work of every pass; the time left follows it.
TEST(PassProgress, CountsPassFrames) {
  using cli::FormatProgress;
  using cli::FormatSummary;
  EXPECT_EQ(FormatProgress(120, 600, 2.0, ""), "frame 120 of 600 (20%), 60.0 fps, 0:08 left");
  EXPECT_EQ(FormatProgress(360, 600, 2.0, "1 scene cut found", 3),
            "pass-frame 360 of 1800 (20%), 3 passes, 60.0 fps, 0:08 left, 1 scene cut found");
  EXPECT_EQ(FormatProgress(360, std::nullopt, 2.0, "", 6), "pass-frame 360, 6 passes, 30.0 fps");
  EXPECT_EQ(FormatSummary(600, "2 scene cuts found", 10.0, 6),
            "600 frames, 6 passes (3600 pass-frames), 2 scene cuts found, 10.00 s, 60.0 fps");
  // Both directions say where they are after the counts.
  using Place = engine::ShotPlace;
  const struct {
    Place place;
    const char* text;
  } places[] = {
      {{Place::kReading, 3, 1, 1, 0, 0, 0}, "shot 3: reading, 1 frame"},
      {{Place::kFiltering, 3, 40, 120, 2, 3, 0}, "shot 3, stage 2 of 3: forward and backward, 40 of 120 frames"},
      {{Place::kAveraging, 3, 40, 120, 2, 3, 0}, "shot 3, stage 2 of 3: averaging, 40 of 120 frames"},
      {{Place::kAveraging, 1, 1, 1, 3, 3, 0}, "shot 1, stage 3 of 3: averaging and writing, 1 of 1 frame"},
  };
  for (const auto& [place, text] : places) EXPECT_EQ(cli::PlaceText(place), text);
  EXPECT_EQ(FormatProgress(360, 600, 2.0, "", 6, "shot 1: reading, 9 frames"),
            "pass-frame 360 of 3600 (10%), 6 passes, 30.0 fps, 0:18 left; shot 1: reading, 9 frames");
}

// A both-directions run reports every phase of every shot, frame by frame, in order: the
// reading of the shot, each stage's two runs (the slower one's frames), the averaging.
TEST_F(PassesTest, BothDirectionsSayWhereTheyAreInEveryPhase) {
  std::string error;
  const auto source = video::OpenSource(noisy_, {}, &error);
  ASSERT_TRUE(source) << error;
  struct NoSink : video::FrameSink {
    bool Write(const uint8_t*, const video::FrameExtras&, std::string*) override { return true; }
    bool Finish(std::string*) override { return true; }
  } sink;
  TempDir spools;
  std::vector<engine::ShotPlace> places;
  engine::BothDirectionsHooks hooks;
  hooks.stages = [](const engine::ShotNoise&) {
    std::string ignored;
    return *engine::ParseChain("default/light", &ignored);
  };
  hooks.place = [&](const engine::ShotPlace& place) { places.push_back(place); };
  for (const int32_t threads : {1, 3}) {
    places.clear();
    cli::SpoolFrameStore store(spools.path().string(), "");
    engine::ThreadPool pool(threads);
    engine::BothDirections both(source->format(), sink, pool, CpuLevel::kNone, engine::SceneCuts::kOff, false, false, 0,
                                store, hooks);
    const int64_t shots[] = {3, 2};
    for (const int64_t frames : shots) {
      for (int64_t f = 0; f < frames; ++f) {
        ASSERT_EQ(both.Push(reinterpret_cast<const uint8_t*>(clip_.frames[0].data()), {}, &error),
                  engine::BothDirections::kDone)
            << error;
      }
      ASSERT_EQ(both.Break(&error), engine::BothDirections::kDone) << error;
    }
    // What each shot's reports must be, phase by phase: reading 1..n, then per stage the
    // runs (rising to n) and the averaging 1..n.
    size_t at = 0;
    for (int64_t shot = 1; shot <= 2; ++shot) {
      const int64_t n = shots[shot - 1];
      for (int64_t f = 1; f <= n; ++f, ++at) {
        ASSERT_LT(at, places.size());
        EXPECT_EQ(places[at].phase, engine::ShotPlace::kReading);
        EXPECT_EQ(places[at].shot, shot);
        EXPECT_EQ(places[at].done, f);
      }
      for (int32_t stage = 1; stage <= 2; ++stage) {
        int64_t done = 0;
        for (; at < places.size() && places[at].phase == engine::ShotPlace::kFiltering; ++at) {
          EXPECT_GE(places[at].done, done) << threads << " threads";
          done = places[at].done;
          EXPECT_EQ(places[at].stage, stage);
          EXPECT_EQ(places[at].stages, 2);
          EXPECT_EQ(places[at].frames, n);
        }
        EXPECT_EQ(done, n) << "shot " << shot << " stage " << stage << ", " << threads << " threads";
        for (int64_t f = 1; f <= n; ++f, ++at) {
          ASSERT_LT(at, places.size());
          EXPECT_EQ(places[at].phase, engine::ShotPlace::kAveraging);
          EXPECT_EQ(places[at].done, f);
        }
      }
    }
    EXPECT_EQ(at, places.size());
    EXPECT_EQ(places.back().work, 5 * 2 * 2);  // frames, directions, passes
  }
}

}  // namespace
}  // namespace kalvento
