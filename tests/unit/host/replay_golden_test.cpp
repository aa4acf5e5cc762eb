// SPDX-License-Identifier: LGPL-2.1-or-later
// Replays every golden case under tests/replay through the kalvento program and compares
// its exit status, log and per-frame digests with the checked-in expectation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "replay_cases.h"

namespace kalvento {
namespace {

namespace fs = std::filesystem;
using testing::kReplayCases;

// Each test instance takes one case name as its parameter, and the instances are made from the
// names that ReplayCaseNames returns.
class ReplayGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(ReplayGolden, MatchesExpectation) {
  const std::string name = GetParam();
  const testing::TempDir dir;
  const fs::path input = testing::ReplayInput(name, dir.path());
  const fs::path out = dir.path() / "out";
  const fs::path log = dir.path() / "log";
  // The exit status is not asserted here; ReplayOutcome folds it together with the log and output
  // into one text, so a changed status shows up as a differing expectation.
  const int status = testing::RunProgram({KALVENTO_PROGRAM, "replay", (kReplayCases / (name + ".script")).string(),
                                          "--in", input.string(), "--out", out.string(), "--log", log.string()});
  const std::string actual = testing::ReplayOutcome(name, status, log, out);
  const fs::path expect = kReplayCases / (name + ".expect");
  // With KALVENTO_UPDATE_GOLDEN set, the outcome becomes the new expectation and the test skips,
  // so a regeneration run passes even where the old file differed or was missing.
  if (std::getenv("KALVENTO_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(expect.string(), std::ios::binary) << actual;
    GTEST_SKIP() << "expectation rewritten";
  }
  ASSERT_TRUE(fs::exists(expect)) << "no expectation for " << name << ": run with KALVENTO_UPDATE_GOLDEN=1";
  EXPECT_EQ(actual, testing::ReadFile(expect));
}

// The case name itself becomes the test's name suffix, so case names must be valid GoogleTest
// parameter names.
INSTANTIATE_TEST_SUITE_P(Cases, ReplayGolden, ::testing::ValuesIn(testing::ReplayCaseNames()),
                         [](const auto& param) { return param.param; });

}  // namespace
}  // namespace kalvento
