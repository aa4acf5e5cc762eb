// SPDX-License-Identifier: LGPL-2.1-or-later
// Shot-parallel runs through the program: a plan, its units run one after another (as an
// array job's tasks would run them anywhere), and the merge give the very bytes of one
// `kalvento denoise` run; a killed unit reruns, a missing one is named; --frames.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli_helpers.h"
#include "engine/presets.h"
#include "media_helpers.h"

namespace kalvento {
namespace {

namespace fs = std::filesystem;
using testing::Kalvento;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

constexpr int kSampleWidth = 720, kSampleHeight = 480;
constexpr int kWidth = 256, kHeight = 192;  // the clips made here: small, whole 16-pixel blocks

struct Frame {
  std::vector<uint8_t> y, cb, cr;
};

// The frames of a 4:2:0 Y4M stream of plain FRAME lines.
std::vector<Frame> ReadFrames(const std::string& bytes, int width, int height) {
  std::vector<Frame> frames;
  size_t pos = bytes.find('\n') + 1;
  const size_t luma = static_cast<size_t>(width) * height, chroma = luma / 4;
  while (pos < bytes.size()) {
    pos = bytes.find('\n', pos) + 1;
    Frame frame;
    frame.y.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                   bytes.begin() + static_cast<std::ptrdiff_t>(pos + luma));
    pos += luma;
    frame.cb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                    bytes.begin() + static_cast<std::ptrdiff_t>(pos + chroma));
    pos += chroma;
    frame.cr.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                    bytes.begin() + static_cast<std::ptrdiff_t>(pos + chroma));
    pos += chroma;
    frames.push_back(std::move(frame));
  }
  return frames;
}

// A kWidth x kHeight window of a sample frame at (x, y) (even), luma turned negative when `invert`.
Frame Crop(const Frame& from, int x, int y, bool invert) {
  Frame frame;
  for (int row = 0; row < kHeight; ++row) {
    const auto begin = from.y.begin() + (y + row) * kSampleWidth + x;
    frame.y.insert(frame.y.end(), begin, begin + kWidth);
  }
  if (invert) {
    for (uint8_t& sample : frame.y) sample = static_cast<uint8_t>(255 - sample);
  }
  for (int row = 0; row < kHeight / 2; ++row) {
    const size_t at = static_cast<size_t>((y / 2 + row) * (kSampleWidth / 2) + x / 2);
    frame.cb.insert(frame.cb.end(), from.cb.begin() + static_cast<std::ptrdiff_t>(at),
                    from.cb.begin() + static_cast<std::ptrdiff_t>(at + kWidth / 2));
    frame.cr.insert(frame.cr.end(), from.cr.begin() + static_cast<std::ptrdiff_t>(at),
                    from.cr.begin() + static_cast<std::ptrdiff_t>(at + kWidth / 2));
  }
  return frame;
}

// Seeded Gaussian noise of `sigma` on every sample.
void AddNoise(Frame* frame, double sigma, uint32_t seed) {
  std::mt19937 random(seed);
  auto noisy = [&](uint8_t sample) {
    const double u1 = (random() + 1.0) / 4294967297.0, u2 = random() / 4294967296.0;
    const double noise = sigma * std::sqrt(-2 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    return static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(sample + noise)), 0, 255));
  };
  for (auto* plane : {&frame->y, &frame->cb, &frame->cr}) {
    for (uint8_t& sample : *plane) sample = noisy(sample);
  }
}

std::string Stream(const std::vector<Frame>& frames) {
  std::string bytes =
      "YUV4MPEG2 W" + std::to_string(kWidth) + " H" + std::to_string(kHeight) + " F30000:1001 Ip A1:1 C420mpeg2\n";
  for (const Frame& frame : frames) {
    bytes += "FRAME\n";
    for (const auto* plane : {&frame.y, &frame.cb, &frame.cr}) bytes.append(plane->begin(), plane->end());
  }
  return bytes;
}

// The sample clip (noisy, or its clean original) of `count` frames, read back.
std::vector<Frame> Sample(const fs::path& dir, int count, bool clean) {
  fs::remove(dir / "noisy.y4m");
  fs::remove(dir / "clean.y4m");
  const auto made = Kalvento({"sample", "-o", (dir / "noisy.y4m").string(), "--clean", (dir / "clean.y4m").string(),
                              "--frames", std::to_string(count)});
  EXPECT_EQ(made.status, 0) << made.err;
  return ReadFrames(ReadFile(dir / (clean ? "clean.y4m" : "noisy.y4m")), kSampleWidth, kSampleHeight);
}

// Five shots of four frames from the sample's still half, each from another place of it,
// every other one in negative.
std::string FiveShots(const fs::path& dir) {
  const std::vector<Frame> sample = Sample(dir, 40, false);
  std::vector<Frame> frames;
  const int places[5][2] = {{0, 0}, {400, 240}, {200, 100}, {460, 0}, {64, 280}};
  for (int shot = 0; shot < 5; ++shot) {
    for (int f = 0; f < 4; ++f) {
      frames.push_back(
          Crop(sample[static_cast<size_t>(20 + shot * 4 + f)], places[shot][0], places[shot][1], shot % 2 == 1));
    }
  }
  return Stream(frames);
}

// A shot with noise of sigma 3, then another with sigma 12.
std::string SplicedNoise(const fs::path& dir) {
  const std::vector<Frame> clean = Sample(dir, 16, true);
  std::vector<Frame> frames;
  for (int f = 0; f < 12; ++f) {
    Frame frame = Crop(clean[static_cast<size_t>(f < 6 ? f : f + 4)], f < 6 ? 0 : 300, f < 6 ? 0 : 200, false);
    AddNoise(&frame, f < 6 ? 3.0 : 12.0, static_cast<uint32_t>(f));
    frames.push_back(std::move(frame));
  }
  return Stream(frames);
}

// Plans `input` with `settings`, runs each unit in turn, merges: "" or what failed.
std::string RunInUnits(const fs::path& input, const std::vector<std::string>& settings, int unitFrames,
                       const fs::path& work, const fs::path& output, const std::vector<std::string>& mergeExtra = {}) {
  std::vector<std::string> plan = {"plan",
                                   input.string(),
                                   "-o",
                                   (work / "plan.json").string(),
                                   "-y",
                                   "-q",
                                   "--unit-frames",
                                   std::to_string(unitFrames)};
  plan.insert(plan.end(), settings.begin(), settings.end());
  const auto planned = Kalvento(plan);
  if (planned.status != 0) return "plan: " + planned.err;
  const int units = std::stoi(planned.out);
  for (int k = 0; k < units; ++k) {
    const auto unit = Kalvento({"denoise", input.string(), "--plan", (work / "plan.json").string(), "--unit",
                                std::to_string(k), "-o", (work / "units").string(), "-q"});
    if (unit.status != 0) return "unit " + std::to_string(k) + ": " + unit.err;
  }
  std::vector<std::string> merge = {
      "merge", (work / "plan.json").string(), (work / "units").string(), "-o", output.string(), "-y", "-q"};
  merge.insert(merge.end(), mergeExtra.begin(), mergeExtra.end());
  const auto merged = Kalvento(merge);
  return merged.status == 0 ? "" : "merge: " + merged.err;
}

std::string OneRun(const fs::path& input, const std::vector<std::string>& settings, const fs::path& output,
                   const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"denoise", input.string(), "-o", output.string(), "-y", "-q"};
  args.insert(args.end(), settings.begin(), settings.end());
  args.insert(args.end(), extra.begin(), extra.end());
  const auto run = Kalvento(args);
  return run.status == 0 ? "" : "denoise: " + run.err;
}

// The plan's cuts, as its JSON lists them.
std::string PlanCuts(const fs::path& plan) {
  const std::string text = ReadFile(plan);
  const size_t at = text.find("\"cuts\": [");
  return at == std::string::npos ? "" : text.substr(at + 9, text.find(']', at) - at - 9);
}

// Every preset on the sample clip, on five shots, and on a clip spliced from sigma 3 and
// sigma 12: units of single shots give the bytes one process writes, statistics too.
struct Clip {
  const char* name;
  std::string (*make)(const fs::path& dir);
  const char* cuts;  // what the plan must find, to test what it says it does
};

class MergedUnits : public ::testing::TestWithParam<Clip> {};

TEST_P(MergedUnits, AreTheBytesOfOneRun) {
  TempDir dir;
  const Clip& clip = GetParam();
  const fs::path input = dir.path() / "in.y4m";
  WriteFile(input, clip.make(dir.path()));
  // On less (emulator, sanitizers): a preset of one pass and one of both directions.
  std::vector<const char*> presets = {"default", "motion", "live", "best", "auto"};
  if (testing::HeavyTestsOnLess()) presets = {"motion", "best"};
  for (const char* preset : presets) {
    SCOPED_TRACE(std::string(clip.name) + " --preset " + preset);
    const fs::path work = dir.path() / preset;
    fs::create_directories(work);
    ASSERT_EQ(OneRun(input, {"--preset", preset}, work / "one.y4m", {"--stats", (work / "one.csv").string()}), "");
    ASSERT_EQ(RunInUnits(input, {"--preset", preset}, 2, work, work / "merged.y4m",
                         {"--stats", (work / "merged.csv").string()}),
              "");
    EXPECT_EQ(PlanCuts(work / "plan.json"), clip.cuts);
    EXPECT_TRUE(ReadFile(work / "one.y4m") == ReadFile(work / "merged.y4m"));
    EXPECT_EQ(ReadFile(work / "one.csv"), ReadFile(work / "merged.csv"));
  }
}

std::string SampleClip(const fs::path& dir) {
  Sample(dir, 10, false);
  return ReadFile(dir / "noisy.y4m");
}

INSTANTIATE_TEST_SUITE_P(Clips, MergedUnits,
                         ::testing::Values(Clip{"sample", SampleClip, "5"},
                                           Clip{"five_shots", FiveShots, "4, 8, 12, 16"},
                                           Clip{"sigma_3_then_12", SplicedNoise, "6"}),
                         [](const ::testing::TestParamInfo<Clip>& param) { return std::string(param.param.name); });

// The spliced clip's passes are the ones its first shot's noise picks, for every shot.
TEST(Units, TheFirstFramesNoisePicksThePassesOfEveryShot) {
  TempDir dir;
  WriteFile(dir.path() / "in.y4m", SplicedNoise(dir.path()));
  const auto planned = Kalvento({"plan", (dir.path() / "in.y4m").string(), "-o", (dir.path() / "plan.json").string(),
                                 "--preset", "best", "--unit-frames", "1"});
  ASSERT_EQ(planned.status, 0) << planned.err;
  EXPECT_EQ(planned.out, "2\n");
  const std::string plan = ReadFile(dir.path() / "plan.json");
  EXPECT_NE(plan.find("\"noise_tenths\": 3"), std::string::npos) << plan;
  // The lightest row's chain.
  const std::string sigma3 = std::string("\"chain\": \"") + engine::kOfflineRows[0].chain + "\"";
  size_t count = 0;
  for (size_t at = plan.find(sigma3); at != std::string::npos; at = plan.find(sigma3, at + 1)) ++count;
  EXPECT_EQ(count, 3u) << plan;  // the plan's and each shot's
}

// A unit killed with SIGKILL part-way leaves nothing that counts as done; its rerun, and a
// rerun of a complete unit (which does nothing), give the same bytes as one run.
TEST(Units, AKilledUnitRerunsToTheSameBytes) {
  TempDir dir;
  Sample(dir.path(), 16, false);
  const fs::path input = dir.path() / "noisy.y4m", plan = dir.path() / "plan.json", units = dir.path() / "units";
  ASSERT_EQ(Kalvento({"plan", input.string(), "-o", plan.string(), "--preset", "best", "-q"}).status, 0);
  const std::vector<std::string> unit = {KALVENTO_PROGRAM, "denoise", input.string(), "--plan",       plan.string(),
                                         "--unit",         "0",       "-o",           units.string(), "-q",
                                         "--threads",      "1"};
  const pid_t pid = fork();
  if (pid == 0) testing::Exec(unit);
  // Killed once it has begun writing: its statistics or video appear under temporary names.
  for (int wait = 0; wait < 2000; ++wait) {
    std::error_code ignored;
    if (fs::exists(units, ignored) && !fs::is_empty(units, ignored)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_FALSE(fs::exists(units / "unit-0.json"));
  const auto unfinished = Kalvento({"merge", plan.string(), units.string(), "-o", (dir.path() / "m.y4m").string()});
  EXPECT_EQ(unfinished.status, 1);
  EXPECT_NE(unfinished.err.find("unit 0 (frames 0-15): "), std::string::npos) << unfinished.err;
  EXPECT_EQ(unfinished.out, "0\n");
  EXPECT_FALSE(fs::exists(dir.path() / "m.y4m"));

  const std::vector<std::string> rerun(unit.begin() + 1, unit.end());
  ASSERT_EQ(Kalvento(rerun).status, 0);
  const auto again =
      Kalvento({"denoise", input.string(), "--plan", plan.string(), "--unit", "0", "-o", units.string()});
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.err.find("unit 0 is complete; nothing to do"), std::string::npos) << again.err;
  ASSERT_EQ(Kalvento({"merge", plan.string(), units.string(), "-o", (dir.path() / "m.y4m").string(), "-q"}).status, 0);
  ASSERT_EQ(OneRun(input, {"--preset", "best"}, dir.path() / "one.y4m"), "");
  EXPECT_TRUE(ReadFile(dir.path() / "one.y4m") == ReadFile(dir.path() / "m.y4m"));
}

// Missing and damaged units are named with the --array list to resubmit; nothing is written.
// A changed input is refused by units and merge alike.
TEST(Units, MergeNamesMissingUnitsAndUnitsRefuseAChangedInput) {
  TempDir dir;
  WriteFile(dir.path() / "five.y4m", FiveShots(dir.path()));
  const fs::path input = dir.path() / "five.y4m", plan = dir.path() / "plan.json", units = dir.path() / "units";
  const auto planned = Kalvento({"plan", input.string(), "-o", plan.string(), "--unit-frames", "4"});
  ASSERT_EQ(planned.status, 0) << planned.err;
  EXPECT_EQ(planned.out, "5\n");
  EXPECT_NE(planned.err.find("20 frames, 5 shots, 5 units"), std::string::npos) << planned.err;
  for (const char* k : {"0", "2", "3"}) {
    ASSERT_EQ(
        Kalvento({"denoise", input.string(), "--plan", plan.string(), "--unit", k, "-o", units.string(), "-q"}).status,
        0);
  }
  // Unit 3's video damaged after its record was written.
  std::string video = ReadFile(units / "unit-3.y4m");
  video[video.size() - 1] ^= 1;
  WriteFile(units / "unit-3.y4m", video);
  const auto merged = Kalvento({"merge", plan.string(), units.string(), "-o", (dir.path() / "out.y4m").string()});
  EXPECT_EQ(merged.status, 1);
  EXPECT_NE(merged.err.find("unit 1 (frames 4-7): missing"), std::string::npos) << merged.err;
  EXPECT_NE(merged.err.find("unit 4 (frames 16-19): missing"), std::string::npos) << merged.err;
  EXPECT_NE(merged.err.find("unit 3 (frames 12-15): its video does not match"), std::string::npos) << merged.err;
  EXPECT_NE(merged.err.find("--array=1,3,4"), std::string::npos) << merged.err;
  EXPECT_EQ(merged.out, "1,3,4\n");
  EXPECT_FALSE(fs::exists(dir.path() / "out.y4m"));

  // The same size, another time of modification: not the planned input.
  fs::last_write_time(input, fs::last_write_time(input) + std::chrono::seconds(5));
  const auto changed =
      Kalvento({"denoise", input.string(), "--plan", plan.string(), "--unit", "1", "-o", units.string()});
  EXPECT_EQ(changed.status, 1);
  EXPECT_NE(changed.err.find("is not the input the plan was made for: it was modified"), std::string::npos)
      << changed.err;
  EXPECT_FALSE(fs::exists(units / "unit-1.y4m"));
  const auto outside =
      Kalvento({"denoise", input.string(), "--plan", plan.string(), "--unit", "5", "-o", units.string()});
  EXPECT_EQ(outside.status, 2);
  EXPECT_NE(outside.err.find("it has 5 units, 0 to 4"), std::string::npos) << outside.err;
  const auto settings =
      Kalvento({"denoise", input.string(), "--plan", plan.string(), "--preset", "best", "-o", units.string()});
  EXPECT_EQ(settings.status, 2);
  EXPECT_NE(settings.err.find("--preset does not go with --plan"), std::string::npos) << settings.err;
}

// --frames is exact: the first frame of the range passes unfiltered (the recursion starts
// there) and the range's length comes out. --start at a frame's rounded time starts there.
TEST(Units, FramesAndStartAreFrameExact) {
  TempDir dir;
  const std::vector<Frame> frames = Sample(dir.path(), 8, false);
  const fs::path input = dir.path() / "noisy.y4m", out = dir.path() / "out.y4m";
  auto luma = [](const std::string& bytes, size_t f) {
    const size_t frameBytes = 6 + kSampleWidth * kSampleHeight * 3 / 2;
    return bytes.substr(bytes.find('\n') + 1 + f * frameBytes + 6, kSampleWidth * kSampleHeight);
  };
  const struct {
    std::vector<std::string> args;
    size_t first, count;
  } cases[] = {
      {{"--frames", "3-5"}, 3, 3},
      {{"--frames", "6-"}, 6, 2},
      {{"--frames", "2-2"}, 2, 1},
      {{"--start", "33367us"}, 1, 7},  // frame 1 is at 33366.7 us
      {{"--start", "33368us", "--duration", "66733us"}, 2, 2},
  };
  const std::string in = ReadFile(input);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ASSERT_EQ(OneRun(input, c.args, out), "");
    const std::string bytes = ReadFile(out);
    EXPECT_EQ(ReadFrames(bytes, kSampleWidth, kSampleHeight).size(), c.count);
    EXPECT_TRUE(luma(bytes, 0) == luma(in, c.first));
  }
  const auto both = Kalvento({"denoise", input.string(), "-o", out.string(), "--frames", "1-2", "--start", "1"});
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("give --frames or --start, not both"), std::string::npos);
  const auto bad = Kalvento({"denoise", input.string(), "-o", out.string(), "--frames", "5-2"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--frames must be FIRST-LAST"), std::string::npos);
}

// A media file with sound: the merge carries the audio over once, as one run does, and the
// video's timestamps end where one run's end; --no-audio leaves it out.
TEST(Units, MediaWithSoundMergesAsOneRun) {
  if (!testing::HaveFfmpegTools() || !testing::HaveEncoder("ffv1") || !testing::HaveEncoder("flac")) {
    GTEST_SKIP() << "SKIPPED: needs ffmpeg and ffprobe with the FFV1 and FLAC encoders";
  }
  const auto version = Kalvento({"version"});
  if (version.out.find("through FFmpeg") == std::string::npos) GTEST_SKIP() << "SKIPPED: built without FFmpeg";
  TempDir dir;
  WriteFile(dir.path() / "five.y4m", FiveShots(dir.path()));
  ASSERT_EQ(testing::Shell(dir.path(), testing::kFfmpeg + "-i five.y4m -f lavfi -i sine=frequency=440:duration=0.7 "
                                                          "-c:v ffv1 -c:a flac -shortest in.mkv"),
            "");
  const fs::path input = dir.path() / "in.mkv";
  ASSERT_EQ(OneRun(input, {"--preset", "motion"}, dir.path() / "one.mkv"), "");
  ASSERT_EQ(RunInUnits(input, {"--preset", "motion"}, 10, dir.path(), dir.path() / "merged.mkv"), "");
  EXPECT_NE(testing::PacketBytes(dir.path() / "merged.mkv", "a:0"), "");
  EXPECT_EQ(testing::PacketBytes(dir.path() / "one.mkv", "a:0"),
            testing::PacketBytes(dir.path() / "merged.mkv", "a:0"));
  auto lastPts = [&](const char* name) {
    const std::string all =
        testing::Output("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '" +
                        (dir.path() / name).string() + "' | sort -g | tail -1");
    return all;
  };
  EXPECT_NE(lastPts("merged.mkv"), "");
  EXPECT_EQ(lastPts("one.mkv"), lastPts("merged.mkv"));
  EXPECT_EQ(testing::Output("ffmpeg -v error -i '" + (dir.path() / "one.mkv").string() + "' -map 0:v -f md5 -"),
            testing::Output("ffmpeg -v error -i '" + (dir.path() / "merged.mkv").string() + "' -map 0:v -f md5 -"));
  // The units hold video alone; so does a run with --no-audio.
  EXPECT_EQ(testing::Probe(dir.path() / "units" / "unit-0.mkv", "a", "stream=index"), "");
  ASSERT_EQ(OneRun(input, {"--no-audio"}, dir.path() / "silent.mkv"), "");
  EXPECT_EQ(testing::Probe(dir.path() / "silent.mkv", "a", "stream=index"), "");
}

}  // namespace
}  // namespace kalvento

namespace kalvento {
namespace {

// A one-node Slurm cluster of the test's own (tests/slurm/cluster.sh), for as long as it lives.
class SlurmCluster {
 public:
  explicit SlurmCluster(const fs::path& dir) : dir_(dir) {
    const std::string script = "source '" + std::string(KALVENTO_SOURCE_DIR) +
                               "/tests/slurm/cluster.sh'; StartCluster '" + dir.string() +
                               "' || { echo \"$reason\"; exit 1; }";
    testing::WriteFile(dir.parent_path() / "start.sh", script);
    reason_ = testing::Output("bash '" + (dir.parent_path() / "start.sh").string() + "' 2>&1");
    up_ = fs::exists(dir / "slurm.conf") && reason_.empty();
    setenv("SLURM_CONF", (dir / "slurm.conf").string().c_str(), 1);
  }
  ~SlurmCluster() {
    testing::Output("bash -c \"source '" + std::string(KALVENTO_SOURCE_DIR) +
                    "/tests/slurm/cluster.sh'; cluster_dir='" + dir_.string() + "' StopCluster\"");
    unsetenv("SLURM_CONF");
  }
  bool up() const { return up_; }
  const std::string& reason() const { return reason_; }

 private:
  fs::path dir_;
  std::string reason_;
  bool up_ = false;
};

// The submit script on a cluster, all runs at once: every preset on the five shots, best on
// the other clips; the merged output is one run's bytes. Each unit's first try is killed with
// SIGKILL part-way (by a wrapper around the program): the task requeues itself and its second
// try completes.
TEST(Units, SlurmArrayGivesTheBytesOfOneRun) {
#ifndef KALVENTO_SLURM_TEST
  GTEST_SKIP() << "SKIPPED: the Slurm cluster test runs in the native build only";
#endif
  if (!testing::LauncherWords().empty()) GTEST_SKIP() << "SKIPPED: the cluster runs the machine's own programs only";
  TempDir dir;
  SlurmCluster cluster(dir.path() / "cluster");
  if (!cluster.up()) GTEST_SKIP() << "SKIPPED: no Slurm cluster: " << cluster.reason();
  const fs::path wrapper = dir.path() / "kalvento-killed-once";
  // The first try of each unit is killed once its output appears (or, for a quick one, as it
  // ends): the try fails either way, and the second one completes or finds it complete.
  testing::WriteFile(wrapper,
                     "#!/usr/bin/env bash\n"
                     "if [ \"$1\" = denoise ] && [ \"${SLURM_RESTART_COUNT:-0}\" = 0 ]; then\n"
                     "  '" KALVENTO_PROGRAM
                     "' \"$@\" & pid=$!\n"
                     "  while kill -0 $pid 2>/dev/null && ! compgen -G \"${@: "
                     "-2:1}/unit-$SLURM_ARRAY_TASK_ID.*partial*\" >/dev/null; do sleep 0.005; done\n"
                     "  kill -KILL $pid 2>/dev/null; wait $pid; exit 137\n"
                     "fi\n"
                     "exec '" KALVENTO_PROGRAM "' \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  const Clip clips[] = {
      {"sample", SampleClip, ""}, {"five_shots", FiveShots, ""}, {"sigma_3_then_12", SplicedNoise, ""}};
  std::vector<fs::path> runs;
  for (const Clip& clip : clips) {
    const fs::path clipDir = dir.path() / clip.name;
    fs::create_directories(clipDir);
    WriteFile(clipDir / "in.y4m", clip.make(clipDir));
    // Every preset on the five shots, the heaviest on the others (MergedUnits runs every
    // preset on every clip without a cluster), within the test's time on a loaded machine.
    const std::vector<const char*> presets = clip.make == FiveShots
                                                 ? std::vector<const char*>{"default", "motion", "live", "best", "auto"}
                                                 : std::vector<const char*>{"best"};
    for (const char* preset : presets) {
      const fs::path work = clipDir / preset;
      fs::create_directories(work);
      ASSERT_EQ(OneRun(clipDir / "in.y4m", {"--preset", preset}, work / "one.y4m"), "");
      // Submitted, not waited for: sbatch --wait polls at ever longer intervals.
      setenv("KALVENTO", wrapper.c_str(), 1);
      const int status =
          testing::RunProgram({"/bin/bash", std::string(KALVENTO_SOURCE_DIR) + "/dist/slurm/kalvento-slurm", "-w", "4",
                               "-d", (work / "units").string(), (clipDir / "in.y4m").string(),
                               (work / "merged.y4m").string(), "--preset", preset, "--unit-frames", "2"},
                              (work / "submit.log").string());
      unsetenv("KALVENTO");
      ASSERT_EQ(status, 0) << ReadFile(work / "submit.log");
      runs.push_back(work);
    }
  }
  // The merges write their outputs whole, under temporary names until then.
  for (int wait = 0; wait < 1800; ++wait) {
    bool all = true;
    for (const fs::path& work : runs) all = all && fs::exists(work / "merged.y4m");
    if (all) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (const fs::path& work : runs) {
    SCOPED_TRACE(work.string());
    EXPECT_TRUE(ReadFile(work / "one.y4m") == ReadFile(work / "merged.y4m"))
        << ReadFile(work / "submit.log") << ReadFile(work / "units" / "merge.log");
    EXPECT_NE(ReadFile(work / "units" / "unit-0.log").find("try 1 of 3): requeued"), std::string::npos);
  }
}

}  // namespace
}  // namespace kalvento
