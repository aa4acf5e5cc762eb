// SPDX-License-Identifier: LGPL-2.1-or-later
// A reader that closes the output pipe early: denoise stops at a frame boundary, says so
// with the number of frames written, and exits non-zero instead of dying of SIGPIPE.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "run_program.h"

namespace kalvento {
namespace {

TEST(ClosedOutputPipe, StopsWithAMessageAndStatusOne) {
  const testing::TempDir dir;
  // 40 frames of 64 x 64 4:2:0: far more than a pipe buffer holds.
  std::string clip = "YUV4MPEG2 W64 H64 F25:1 C420jpeg\n";
  for (int f = 0; f < 40; ++f) clip += "FRAME\n" + std::string(64 * 64 * 3 / 2, static_cast<char>(16 + f));
  testing::WriteFile(dir.path() / "in.y4m", clip);
  const std::string errors = (dir.path() / "errors").string();
  const std::string command = testing::ProgramCommand() + " denoise " + (dir.path() / "in.y4m").string() +
                              " -o - --quiet 2>" + errors;
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char head[100];
  ASSERT_EQ(std::fread(head, 1, sizeof head, pipe), sizeof head);
  const int status = pclose(pipe);  // closes our end, then waits
  ASSERT_TRUE(WIFEXITED(status)) << "killed by a signal instead of stopping";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string message = testing::ReadFile(errors);
  EXPECT_NE(message.find("cannot write standard output: Broken pipe (after "), std::string::npos) << message;
}

}  // namespace
}  // namespace kalvento
