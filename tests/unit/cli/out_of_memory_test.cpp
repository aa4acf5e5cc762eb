// SPDX-License-Identifier: LGPL-2.1-or-later
// Out of memory, under a cap on the address space (RLIMIT_AS) of the program: whatever
// fails first (a frame's memory, a history, a thread's stack), the run ends in "out of
// memory" with status 1, or with fewer threads, and leaves nothing behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_helpers.h"

namespace kalvento {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;

// Runs the program with its address space capped at `bytes`; the exit status, or -1 for
// a signal (an abort).
int RunCapped(const std::vector<std::string>& argv, uint64_t bytes, const std::string& errPath) {
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit cap{bytes, bytes};
    if (setrlimit(RLIMIT_AS, &cap) != 0 || !freopen("/dev/null", "rb", stdin) || !freopen("/dev/null", "wb", stdout) ||
        !freopen(errPath.c_str(), "wb", stderr)) {
      _exit(127);
    }
    testing::Exec(argv);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OutOfMemory, EndsInAMessageAndStatusOneLeavingNothing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  SKIP_BECAUSE("the sanitizers reserve terabytes of address space, so a cap on it cannot work here");
#endif
  if (testing::UnderEmulator()) SKIP_BECAUSE("the emulator takes the address space cap for its own");
  TempDir dir;
  // Four 1080p frames: the presets of several passes want hundreds of MB at this size.
  const std::string header = "YUV4MPEG2 W1920 H1080 F25:1 C420jpeg";
  std::vector<std::string> frames;
  for (int f = 0; f < 4; ++f) frames.push_back(testing::RandomBytes(1920 * 1080 * 3 / 2, 10 + f));
  const std::string in = (dir.path() / "hd.y4m").string();
  testing::WriteFile(in, testing::Y4m(header, frames));
  frames.clear();
  const std::string out = (dir.path() / "out.y4m").string();
  int outOfMemory = 0;
  for (const char* preset : {"best", "live"}) {
    for (const uint64_t megabytes : {64, 128, 192, 256, 384}) {
      const std::string err = (dir.path() / "err").string();
      const int status =
          RunCapped({KALVENTO_PROGRAM, "denoise", in, "-o", out, "-q", "--preset", preset, "--threads", "8"},
                    megabytes << 20, err);
      const std::string message = ReadFile(err);
      const std::string context = std::string(preset) + " at " + std::to_string(megabytes) + " MB: " + message;
      if (status == 127) continue;  // too little to start the program at all
      EXPECT_TRUE(status == 0 || status == 1) << context;
      if (status == 1) {
        EXPECT_NE(message.find("out of memory"), std::string::npos) << context;
        EXPECT_FALSE(fs::exists(out)) << context;
        ++outOfMemory;
      }
      for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().find("partial"), std::string::npos) << context;
      }
      fs::remove(out);
    }
  }
  EXPECT_GT(outOfMemory, 0) << "no cap was low enough to run out of memory";
}

}  // namespace
}  // namespace kalvento
