// SPDX-License-Identifier: LGPL-2.1-or-later
// Golden outputs of the presets and chains of passes: each run's output bytes, as a 64-bit
// FNV-1a sum, must equal the sum kept in tests/engine/golden.txt, at every instruction-set
// level and thread count. The sums were made before the passes, both directions and the
// host's detectors moved below the command line, so any change of bytes shows here.
//
// KALVENTO_UPDATE_GOLDEN=1 rewrites this build's lines of the file (one test at a time:
// ctest -j1; see CONTRIBUTING.md).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli_helpers.h"
#include "dsp/cpu.h"

namespace kalvento {
namespace {

using testing::Kalvento;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

const std::string kGoldenPath = std::string(KALVENTO_SOURCE_DIR) + "/tests/engine/golden.txt";

std::string Fnv1a(const std::string& bytes) {
  uint64_t sum = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    sum ^= static_cast<uint8_t>(c);
    sum *= 0x100000001b3ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(sum));
  return text;
}

// The golden file: "NAME SUM" a line.
std::map<std::string, std::string> ReadGolden() {
  std::map<std::string, std::string> sums;
  std::istringstream lines(ReadFile(kGoldenPath));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.rfind(' ');
    if (space != std::string::npos) sums[line.substr(0, space)] = line.substr(space + 1);
  }
  return sums;
}

void WriteGolden(const std::map<std::string, std::string>& sums) {
  std::string text =
      "# Output sums (64-bit FNV-1a of the output file) of tests/unit/engine/engine_golden_test.cpp.\n"
      "# Made by KALVENTO_UPDATE_GOLDEN=1 ctest --test-dir build/native -R EngineGolden -j1.\n";
  for (const auto& [name, sum] : sums) text += name + " " + sum + "\n";
  WriteFile(kGoldenPath, text);
}

// A window of `width` x `height` at (x, y) of a 720 x 480 8-bit 4:2:0 frame.
std::string Crop(const std::string& frame, int x, int y, int width, int height) {
  std::string out;
  for (int r = 0; r < height; ++r) out += frame.substr(static_cast<size_t>((y + r) * 720 + x), width);
  const size_t chroma = 720 * 480;
  for (int plane = 0; plane < 2; ++plane) {
    const size_t base = chroma + static_cast<size_t>(plane) * 360 * 240;
    for (int r = 0; r < height / 2; ++r) {
      out += frame.substr(base + static_cast<size_t>((y / 2 + r) * 360 + x / 2), static_cast<size_t>(width / 2));
    }
  }
  return out;
}

// The same window as 10-bit 4:2:2: each chroma row twice, each sample times four plus a
// low part that varies, so that the low bits matter.
std::string Deep422(const std::string& crop420, int width, int height) {
  std::string out;
  auto put = [&out](int value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>(value >> 8);
  };
  for (int i = 0; i < width * height; ++i) put(static_cast<uint8_t>(crop420[static_cast<size_t>(i)]) * 4 + (i * 7 % 4));
  const size_t quarter = static_cast<size_t>(width / 2 * height / 2);
  for (int plane = 0; plane < 2; ++plane) {
    const size_t base = static_cast<size_t>(width * height) + static_cast<size_t>(plane) * quarter;
    for (int r = 0; r < height; ++r) {
      for (int c = 0; c < width / 2; ++c) {
        put(static_cast<uint8_t>(crop420[base + static_cast<size_t>(r / 2 * (width / 2) + c)]) * 4 + (r + c) % 4);
      }
    }
  }
  return out;
}

enum ClipKind { kSample, kCuts, kDeep };

// The clips, made in `dir`: the sample clip of 4 frames (720 x 480, a cut at frame 2);
// 12 frames of 176 x 144 cropped from the sample's, three shots (the sample's own cut and
// a jump to another window and time); the same shots' first 8 frames, 96 x 64, 10-bit 4:2:2.
std::string MakeClip(const TempDir& dir, ClipKind kind) {
  const std::string path = (dir.path() / "in.y4m").string();
  const std::string sample = (dir.path() / "sample.y4m").string();
  const int frames = kind == kSample ? 4 : 8;
  EXPECT_EQ(Kalvento({"sample", "-o", kind == kSample ? path : sample, "--frames", std::to_string(frames)}).status, 0);
  if (kind == kSample) return path;
  const std::string bytes = ReadFile(sample);
  constexpr size_t kFrameBytes = 720 * 480 * 3 / 2;
  std::vector<std::string> source;
  for (size_t at = bytes.find('\n') + 1; at < bytes.size(); at += 6 + kFrameBytes) {
    source.push_back(bytes.substr(at + 6, kFrameBytes));
  }
  const int width = kind == kCuts ? 176 : 96, height = kind == kCuts ? 144 : 64;
  std::vector<std::string> out;
  for (int f = 0; f < (kind == kCuts ? 12 : 8); ++f) {
    const std::string& frame = source[static_cast<size_t>(f < 8 ? f : f - 8)];
    const int x = f < 8 ? 200 : 420, y = f < 8 ? 120 : 300;
    const std::string crop = Crop(frame, x, y, width, height);
    out.push_back(kind == kCuts ? crop : Deep422(crop, width, height));
  }
  const std::string header = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) +
                             " F30000:1001 Ip A1:1 " + (kind == kCuts ? "C420jpeg" : "C422p10");
  WriteFile(path, testing::Y4m(header, out));
  return path;
}

struct Case {
  const char* name;
  ClipKind clip;
  std::vector<std::string> options;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  const char* presets[] = {"light", "default", "strong", "adaptive", "motion", "transform", "live", "best", "auto"};
  for (const ClipKind clip : {kSample, kCuts, kDeep}) {
    for (const char* preset : presets) cases.push_back({preset, clip, {"--preset", preset}});
  }
  const std::vector<std::pair<const char*, std::vector<std::string>>> chains = {
      {"chain_align_shift", {"--passes", "motion+transform:transform=40,align=on,shift=8x8"}},
      {"chain_grids_both",
       {"--passes", "motion:luma-strength=60,grids=2+transform:transform=40,align=on,grids=4", "--both-directions"}},
      {"chain_stages_both",
       {"--passes",
        "motion:luma-strength=100,motion=65+transform:transform=60,align=on/transform:transform=30,shift=0x8",
        "--both-directions"}},
      {"chain_stages_forward", {"--passes", "motion=90,luma-strength=60/adaptive+transform:shift=4x4,grids=2"}},
      {"chain_filter_cuts_both", {"--passes", "motion+transform", "--both-directions", "--scene-cuts", "filter"}},
      {"chain_no_cuts", {"--passes", "motion+transform:align=on", "--scene-cuts", "off"}},
      {"preset_best_filter_cuts", {"--preset", "best", "--scene-cuts", "filter"}},
  };
  for (const ClipKind clip : {kSample, kCuts, kDeep}) {
    for (const auto& [name, options] : chains) cases.push_back({name, clip, options});
  }
  return cases;
}

std::string CaseName(const Case& c) {
  static const char* const kClips[] = {"sample", "cuts", "deep"};
  return std::string(kClips[c.clip]) + "_" + c.name;
}

class EngineGolden : public ::testing::TestWithParam<Case> {};

TEST_P(EngineGolden, SameBytesAtEveryLevelAndThreadCount) {
  const Case& c = GetParam();
  TempDir dir;
  const std::string input = MakeClip(dir, c.clip);
  // Under an emulator the heavy clip runs at two settings only.
  const bool emulated = !testing::LauncherWords().empty();
  std::vector<std::pair<CpuLevel, int>> runs = {{DetectedCpuLevel(), 3}, {CpuLevel::kNone, 1}};
  if (!emulated || c.clip != kSample) {
    runs.insert(runs.end(), {{CpuLevel::kSse2, 2}, {CpuLevel::kAvx2, 1}, {CpuLevel::kAvx512, 4}, {CpuLevel::kNone, 3}});
  }
  std::string first;
  for (const auto& [level, threads] : runs) {
    const std::string out = (dir.path() / "out.y4m").string();
    std::vector<std::string> args = {
        "denoise", input, "-o", out, "-y", "-q", "--cpu", CpuLevelName(level), "--threads", std::to_string(threads)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto run = Kalvento(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string sum = Fnv1a(ReadFile(out));
    if (first.empty()) first = sum;
    EXPECT_EQ(sum, first) << "--cpu " << CpuLevelName(level) << " --threads " << threads;
  }
  const std::string name = CaseName(c);
  std::map<std::string, std::string> golden = ReadGolden();
  if (std::getenv("KALVENTO_UPDATE_GOLDEN") != nullptr) {
    golden[name] = first;
    WriteGolden(golden);
    return;
  }
  ASSERT_EQ(golden.count(name), 1u) << name << " is not in " << kGoldenPath;
  EXPECT_EQ(first, golden[name]) << name;
}

INSTANTIATE_TEST_SUITE_P(Runs, EngineGolden, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& param) { return CaseName(param.param); });

}  // namespace
}  // namespace kalvento
