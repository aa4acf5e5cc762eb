// SPDX-License-Identifier: LGPL-2.1-or-later
// Every instruction-set level this processor has, on one thread and on three: the golden
// replay cases give their expected bytes, and `kalvento denoise` gives, for every preset
// and several layouts, the bytes it gives with no vector code on one thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "cli/denoise.h"
#include "cli/engine_options.h"
#include "cli/sample_clip.h"
#include "cli_helpers.h"
#include "dsp/cpu.h"
#include "host/replay.h"
#include "replay_cases.h"
#include "video/y4m.h"

namespace kalvento {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;

// Standard error of an in-process command, as text.
class ErrorText {
 public:
  ErrorText() : file_(std::tmpfile()) {}
  ~ErrorText() {
    if (file_ != nullptr) std::fclose(file_);
  }
  std::FILE* file() { return file_; }
  std::string Text() {
    std::string text;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
    return text;
  }

 private:
  std::FILE* file_;
};

// The clips denoised: the sample clip (its scene cut in the middle, 480 lines: the
// motion mode's fields) and random ones in other layouts, odd sizes among them.
struct Clip {
  const char* name;
  const char* header;  // empty: the sample clip
  int frames;
};
const Clip kClips[] = {
    {"sample", "", 6},
    {"p10_422_odd", "YUV4MPEG2 W53 H37 F25:1 C422p10", 4},
    {"444_wide", "YUV4MPEG2 W208 H48 F25:1 C444", 4},
    {"mono_odd", "YUV4MPEG2 W35 H19 F25:1 Cmono", 3},
    {"420_odd", "YUV4MPEG2 W67 H33 F25:1 C420mpeg2", 4},
};

// Writes the clips into `dir` once per test program.
const fs::path& ClipFolder() {
  static TempDir dir;
  static bool made = false;
  if (!made) {
    made = true;
    ErrorText errors;
    for (const Clip& clip : kClips) {
      const fs::path path = dir.path() / (std::string(clip.name) + ".y4m");
      if (clip.header[0] == '\0') {
        EXPECT_EQ(cli::RunSample({"-o", path.string(), "--frames", std::to_string(clip.frames)}, errors.file()), 0)
            << errors.Text();
        continue;
      }
      std::string error;
      const auto format = video::ParseY4mHeader(clip.header, &error);
      EXPECT_TRUE(format) << error;
      if (!format) continue;
      std::vector<std::string> frames;
      for (int f = 0; f < clip.frames; ++f) {
        std::string bytes = testing::RandomBytes(static_cast<size_t>(format->FrameBytes()), 100 + f);
        if (format->bits > 8) {
          for (size_t i = 1; i < bytes.size(); i += 2) bytes[i] = static_cast<char>(bytes[i] & 3);  // 10-bit samples
        }
        frames.push_back(bytes);
      }
      testing::WriteFile(path, testing::Y4m(clip.header, frames));
    }
  }
  return dir.path();
}

// The output of one run of denoise, or the error text of a failed one.
std::string Denoised(const Clip& clip, const char* preset, CpuLevel level, int threads) {
  const TempDir dir;
  const fs::path out = dir.path() / "out.y4m";
  ErrorText errors;
  const int status =
      cli::RunDenoise({(ClipFolder() / (std::string(clip.name) + ".y4m")).string(), "-o", out.string(), "--preset",
                       preset, "--cpu", CpuLevelName(level), "--threads", std::to_string(threads), "--quiet"},
                      errors.file());
  if (status != 0) return "exit " + std::to_string(status) + ": " + errors.Text();
  return ReadFile(out);
}

class AtLevelAndThreads : public ::testing::TestWithParam<std::tuple<CpuLevel, int>> {
 protected:
  void SetUp() override {
    const CpuLevel level = std::get<0>(GetParam());
    if (static_cast<int32_t>(level) > static_cast<int32_t>(DetectedCpuLevel())) {
      GTEST_SKIP() << "this processor has no " << CpuLevelName(level) << " (it has " << CpuLevelName(DetectedCpuLevel())
                   << ")";
    }
  }
};

TEST_P(AtLevelAndThreads, ReplayGoldenCasesGiveTheirExpectedBytes) {
  const auto [level, threads] = GetParam();
  for (const std::string& name : testing::ReplayCaseNames()) {
    const TempDir dir;
    const fs::path out = dir.path() / "out";
    const fs::path log = dir.path() / "log";
    ErrorText errors;
    cli::EngineOptions options;
    options.cpu = level;
    options.threads = threads;
    const cli::Engine engine(options, /*builtInFilter=*/true, "replay", nullptr);
    const int status =
        host::RunReplay({(testing::kReplayCases / (name + ".script")).string(),
                         testing::ReplayInput(name, dir.path()).string(), out.string(), log.string(), ""},
                        errors.file());
    EXPECT_EQ(testing::ReplayOutcome(name, status, log, out), ReadFile(testing::kReplayCases / (name + ".expect")))
        << name << ": " << errors.Text();
  }
}

TEST_P(AtLevelAndThreads, DenoiseGivesTheSameBytesAsPlainCodeOnOneThread) {
  const auto [level, threads] = GetParam();
  static std::map<std::string, std::string> plain;  // the output with no vector code on one thread
  for (const Clip& clip : kClips) {
    for (size_t p = 0; p < engine::kPresetCount; ++p) {
      const char* preset = engine::kPresets[p].name;
      const std::string key = std::string(clip.name) + " " + preset;
      if (plain.count(key) == 0) plain[key] = Denoised(clip, preset, CpuLevel::kNone, 1);
      ASSERT_EQ(plain[key].rfind("exit ", 0), std::string::npos) << key << ": " << plain[key];
      const std::string output = Denoised(clip, preset, level, threads);
      ASSERT_EQ(output.size(), plain[key].size()) << key << ": " << output.substr(0, 200);
      EXPECT_TRUE(output == plain[key]) << key << ": the bytes differ";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, AtLevelAndThreads,
                         ::testing::Combine(::testing::Values(CpuLevel::kNone, CpuLevel::kSse2, CpuLevel::kAvx2,
                                                              CpuLevel::kAvx512),
                                            ::testing::Values(1, 3)),
                         [](const auto& param) {
                           return std::string(CpuLevelName(std::get<0>(param.param))) + "_threads" +
                                  std::to_string(std::get<1>(param.param));
                         });

}  // namespace
}  // namespace kalvento
