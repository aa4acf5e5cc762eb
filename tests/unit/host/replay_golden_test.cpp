// Replays every golden case under tests/replay through the kalvento program and compares
// its exit status, log and per-frame digests with the checked-in expectation.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/replay.h"
#include "run_program.h"

namespace kalvento {
namespace {

namespace fs = std::filesystem;

const fs::path kCases = fs::path(KALVENTO_SOURCE_DIR) / "tests" / "replay";

std::vector<std::string> CaseNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kCases)) {
    if (entry.path().extension() == ".script") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Digest(const std::string& bytes, size_t offset, size_t size) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (size_t i = offset; i < offset + size; ++i) {
    hash ^= static_cast<uint8_t>(bytes[i]);
    hash *= 0x100000001b3ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Frame sizes in output order, from the script's own geometry commands.
std::vector<size_t> FrameSizes(const std::string& script) {
  std::string error;
  const auto parsed = host::ParseScript(testing::ReadFile(kCases / (script + ".script")), script, &error);
  EXPECT_TRUE(parsed) << error;
  std::vector<size_t> sizes;
  size_t current = 0;
  if (!parsed) return sizes;
  for (const auto& command : parsed->commands) {
    if (command.kind == host::ScriptCommand::kSize) current = host::FrameBytes(command.c, command.b);
    if (command.kind == host::ScriptCommand::kFrame) sizes.push_back(current);
  }
  return sizes;
}

class ReplayGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(ReplayGolden, MatchesExpectation) {
  const std::string name = GetParam();
  const testing::TempDir dir;
  const fs::path input = fs::exists(kCases / (name + ".in")) ? kCases / (name + ".in") : dir.path() / "empty";
  if (!fs::exists(input)) std::ofstream(input.string()).close();
  const fs::path out = dir.path() / "out";
  const fs::path log = dir.path() / "log";
  const int status = testing::RunProgram({KALVENTO_PROGRAM, "replay", (kCases / (name + ".script")).string(), "--in",
                                          input.string(), "--out", out.string(), "--log", log.string()});
  std::ostringstream actual;
  actual << "exit " << status << "\n" << testing::ReadFile(log);
  if (status == 0) {
    const std::string frames = testing::ReadFile(out);
    size_t offset = 0;
    int index = 0;
    for (size_t size : FrameSizes(name)) {
      ASSERT_LE(offset + size, frames.size()) << "output shorter than its frames";
      actual << "frame " << index++ << " " << size << " " << Digest(frames, offset, size) << "\n";
      offset += size;
    }
    EXPECT_EQ(offset, frames.size()) << "output longer than its frames";
  }
  const fs::path expect = kCases / (name + ".expect");
  if (std::getenv("KALVENTO_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(expect.string(), std::ios::binary) << actual.str();
    GTEST_SKIP() << "expectation rewritten";
  }
  ASSERT_TRUE(fs::exists(expect)) << "no expectation for " << name << ": run with KALVENTO_UPDATE_GOLDEN=1";
  EXPECT_EQ(actual.str(), testing::ReadFile(expect));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplayGolden, ::testing::ValuesIn(CaseNames()),
                         [](const auto& param) { return param.param; });

}  // namespace
}  // namespace kalvento
