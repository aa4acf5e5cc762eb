// SPDX-License-Identifier: LGPL-2.1-or-later
// Loading a filter module with --plugin: a table that lacks what a host needs is refused
// with what is missing; a name with a slash is a path, a bare name is looked up as the
// system looks up libraries, and the message says so.
#include <gtest/gtest.h>

#include <filesystem>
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

TEST(PluginModule, ATableOfZerosIsRefusedNamingWhatIsMissing) {
  TempDir dir;
  const std::string in = (dir.path() / "in.y4m").string(), out = (dir.path() / "out.y4m").string();
  ASSERT_EQ(Kalvento({"sample", "-o", in, "--frames", "2"}).status, 0);
  WriteFile(dir.path() / "one.script", "size 16 16\nframe 0\n");
  WriteFile(dir.path() / "frames.in", std::string(16 * 16 * 6, '\0'));
  const std::string module = KALVENTO_EMPTY_TABLE_MODULE;
  const std::vector<std::vector<std::string>> commands = {
      {"denoise", in, "-o", out, "--plugin", module},
      {"info", "--plugin", module},
      {"replay", (dir.path() / "one.script").string(), "--in", (dir.path() / "frames.in").string(), "--out",
       (dir.path() / "frames.out").string(), "--plugin", module},
  };
  for (const auto& command : commands) {
    const auto run = Kalvento(command);
    EXPECT_EQ(run.status, 1) << command[0] << ": " << run.err;
    EXPECT_NE(run.err.find("filter module '" + module +
                           "' is not a filter this host can run: its table (from GetFilterTable) lacks ProcessFrame, "
                           "InitFilter, ExitFilter, FilterWindowMessage"),
              std::string::npos)
        << command[0] << ": " << run.err;
    EXPECT_EQ(run.out, "") << command[0];
  }
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(dir.path() / "frames.out"));
}

// The real module copied into a folder under a name of its own, asked for from there.
TEST(PluginModule, ANameWithASlashIsAPathAndABareNameIsSearched) {
  TempDir dir;
  fs::copy_file(KALVENTO_PLUGIN, dir.path() / "my-filter.so");
  auto infoFromThere = [&](const std::string& name) {
    const std::string command =
        "cd '" + dir.path().string() + "' && " + testing::ProgramCommand() + " info --plugin " + name;
    const int status = testing::RunProgram({"/bin/sh", "-c", command}, (dir.path() / "err").string(), "/dev/null",
                                           (dir.path() / "out").string());
    return std::pair(status, ReadFile(dir.path() / "err"));
  };
  const auto [pathStatus, pathErr] = infoFromThere("./my-filter.so");
  EXPECT_EQ(pathStatus, 0) << pathErr;
  EXPECT_NE(ReadFile(dir.path() / "out").find("name: "), std::string::npos);
  const auto [bareStatus, bareErr] = infoFromThere("my-filter.so");
  EXPECT_EQ(bareStatus, 1);
  EXPECT_NE(bareErr.find("a name without a '/' is looked for in the system's library folders and LD_LIBRARY_PATH, "
                         "not in the current folder: give ./my-filter.so for the file here"),
            std::string::npos)
      << bareErr;
}

}  // namespace
}  // namespace kalvento
