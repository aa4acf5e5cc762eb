// SPDX-License-Identifier: LGPL-2.1-or-later
// Tests of the replay command, its script parser and the host's status store.
#include "host/replay.h"

#include <gtest/gtest.h>

#include "host/host_session.h"
#include "plugin/entry_points.h"
#include "run_program.h"

namespace kalvento {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::RunProgram;
using testing::TempDir;
using testing::WriteFile;

TEST(ReplayScript, ReadsEveryCommandAndNumberForm) {
  std::string error;
  const auto script = host::ParseScript(
      "# comment\r\n"
      "size 4 2\t 6   # pitch 6\r\n"
      "\n"
      "set lumaStrength -0x10\n"
      "set autoKeyFrame 1\n"
      "status 3 -2147483648\n"
      "query 0x7fffffff 2147483647\n"
      "frame 0\n"
      "message 0x465\n"
      "init\n"
      "exit",
      "s", &error);
  ASSERT_TRUE(script) << error;
  using C = host::ScriptCommand;
  // The fields are kind, line, a, b and c. "set" puts the setting's index in a (lumaStrength gives
  // 0, autoKeyFrame gives host::kCheckSetting) and its value in b, so -0x10 reads as -16. 0x465 is
  // 4*256+6*16+5 = 1125.
  const std::vector<std::tuple<C::Kind, int, int32_t, int32_t, int32_t>> expected = {
      {C::kSize, 2, 4, 2, 6},
      {C::kSet, 4, 0, -16, 0},
      {C::kSet, 5, host::kCheckSetting, 1, 0},
      {C::kStatus, 6, 3, INT32_MIN, 0},
      {C::kQuery, 7, INT32_MAX, INT32_MAX, 0},
      {C::kFrame, 8, 0, 0, 0},
      {C::kMessage, 9, 1125, 0, 0},
      {C::kInit, 10, 0, 0, 0},
      {C::kExit, 11, 0, 0, 0},
  };
  ASSERT_EQ(script->commands.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const C& c = script->commands[i];
    EXPECT_EQ(std::tuple(c.kind, c.line, c.a, c.b, c.c), expected[i]) << i;
  }
}

// Every error begins with the script name passed in ("s"), then the line. Setting names are
// case-sensitive and a leading '+' is refused. 65536 * 65536 bytes is 4 GiB, which is over the 2
// GiB limit.
TEST(ReplayScript, ErrorsNameTheLineAndTheFault) {
  const std::pair<const char*, const char*> cases[] = {
      {"frame 0", "s:1: 'frame' before any 'size'"},
      {"size 4 2\nframe", "s:2: 'frame' is missing a number"},
      {"size 4 2\nfram 0", "s:2: unknown command 'fram'"},
      {"set lumastrength 3", "s:1: unknown setting 'lumastrength'"},
      {"size 4 2 4 4", "s:1: extra words after 'size'"},
      {"init now", "s:1: extra words after 'init'"},
      {"message +5", "s:1: message number '+5' is not a 32-bit"},
      {"message 2147483648", "s:1: message number '2147483648' is not a 32-bit"},
      {"message -2147483649", "s:1: message number '-2147483649' is not a 32-bit"},
      {"status 1 0x100000000", "s:1: flags '0x100000000' is not a 32-bit"},
      {"set threshold 0x", "s:1: value '0x' is not a 32-bit"},
      {"set threshold 12a", "s:1: value '12a' is not a 32-bit"},
      {"set threshold 0x1g", "s:1: value '0x1g' is not a 32-bit"},
      {"set threshold -", "s:1: value '-' is not a 32-bit"},
      {"size 4 2 3", "s:1: pitch 3 is less than width 4"},
      {"size -4 2", "s:1: width must not be negative"},
      {"size 65536 65536", "s:1: a frame of pitch 65536 and height 65536 is larger than 2 GiB"},
      {"size 2147483647 2147483647", "s:1: a frame of pitch 2147483647 and height 2147483647 is larger"},
      {"size 4 2\nframe -1", "s:2: frame index must not be negative"},
  };
  for (const auto& [text, message] : cases) {
    std::string error;
    EXPECT_FALSE(host::ParseScript(text, "s", &error)) << text;
    // rfind at position 0 checks only the prefix, so the parser may append more text to each
    // message.
    EXPECT_EQ(error.rfind(message, 0), 0u) << text << "\n  gave: " << error;
  }
}

// The stand-in host's status store: writes are kept, and a record written back with any
// word but flags changed is flagged.
TEST(HostSession, StoresWrittenStatusAndNoticesAlteredWords) {
  // The session serves the built-in filter table, and the observer records each service call in
  // its formatted text.
  host::HostSession session(GetFilterTable());
  std::vector<std::string> log;
  session.SetCallObserver([&](const host::ServiceCall& call) { log.push_back(host::FormatServiceCall(call)); });
  HostServices* services = GetFilterTable()->hostServices;
  FrameStatus status{};
  // A record that was never written reads as a pattern: 0x5A000000 plus the frame index times 16
  // plus an offset. For frame 7, reserved0[0] gets offset 0 (0x5A000070) and reserved28[8] gets
  // offset 15 (0x5A00007F).
  services->readFrameStatus(&session, 7, &status);
  EXPECT_EQ(status.reserved0[0], 0x5A000000u + 7 * 16);
  EXPECT_EQ(status.reserved28[8], 0x5A000000u + 7 * 16 + 15);
  // The log prints these flags as unsigned decimal, 0x80000001 = 2147483649.
  status.flags = 0x80000001u;
  services->writeFrameStatus(&session, 7, &status);
  // The second write changes a word other than flags, so its log line carries "altered"; reading
  // back still gives the flags written.
  status.reserved28[0] ^= 1;
  services->writeFrameStatus(&session, 7, &status);
  FrameStatus again{};
  services->readFrameStatus(&session, 7, &again);
  EXPECT_EQ(again.flags, 0x80000001u);
  // Only frame 6 is given an answer; frame 5 has none and answers 0.
  session.SetQueryAnswer(6, -3);
  EXPECT_EQ(services->queryFrameFlag(&session, 6), -3);
  EXPECT_EQ(services->queryFrameFlag(&session, 5), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"read 7", "write 7 2147483649", "write 7 2147483649 altered", "read 7",
                                           "query 6 -3", "query 5 0"}));
}

// Each test gets a temporary directory of its own. ok.script declares 2 x 1 frames and processes
// frames 0 and 1, and two.in holds 24 bytes, 12 for each frame.
class ReplayCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(Path("ok.script"), "size 2 1\nframe 0\nframe 1\n");
    WriteFile(Path("two.in"), std::string(24, '\x01'));
  }
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }
  // The program path and "replay" are put in front of the arguments. Standard error always goes to
  // a file that Errors reads, and standard input and output default to /dev/null.
  int Replay(std::vector<std::string> args, const std::string& stdoutPath = "/dev/null",
             const std::string& stdinPath = "/dev/null") {
    args.insert(args.begin(), {KALVENTO_PROGRAM, "replay"});
    return RunProgram(args, Path("stderr"), stdinPath, stdoutPath);
  }
  std::string Errors() const { return ReadFile(Path("stderr")); }

  TempDir dir_;
};

// The cases are: no arguments, no --out, no --in, an unknown option, an extra word, both --out and
// --log sent to standard output, and --in without a value. Each exits with 2 and prints the usage
// line, and none of them creates "o".
TEST_F(ReplayCommand, UsageErrorsExitTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {Path("ok.script"), "--in", Path("two.in")},
      {Path("ok.script"), "--out", Path("o")},
      {Path("ok.script"), "--in", Path("two.in"), "--out", Path("o"), "--frobnicate"},
      {Path("ok.script"), "--in", Path("two.in"), "--out", Path("o"), "extra"},
      {Path("ok.script"), "--in", Path("two.in"), "--out", "-", "--log", "-"},
      {Path("ok.script"), "--in"},
  };
  for (const auto& args : cases) {
    EXPECT_EQ(Replay(args), 2);
    EXPECT_NE(Errors().find("usage: kalvento replay"), std::string::npos) << Errors();
  }
  EXPECT_FALSE(fs::exists(Path("o")));
}

// "o" is written first so the test can check that a failing run leaves it as it was.
TEST_F(ReplayCommand, InputOutputFailuresExitOneAndLeaveNoOutput) {
  WriteFile(Path("o"), "previous");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{Path("missing.script"), "--in", Path("two.in"), "--out", Path("o")}, "cannot read the script"},
      {{Path("ok.script"), "--in", Path("missing.in"), "--out", Path("o")}, "cannot read the input frames"},
      {{Path("ok.script"), "--in", Path("two.in"), "--out", Path("no/such/dir/o")}, "cannot write"},
      {{Path("ok.script"), "--in", Path("two.in"), "--out", Path("o"), "--log", Path("no/dir/log")},
       "cannot write the log"},
      {{Path("ok.script"), "--in", Path("two.in"), "--out", Path("o"), "--plugin", Path("two.in")},
       "cannot load filter module"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Replay(c.args), 1) << c.message;
    EXPECT_NE(Errors().find(c.message), std::string::npos) << Errors();
  }
  WriteFile(Path("short.in"), std::string(12, '\x01'));
  EXPECT_EQ(Replay({Path("ok.script"), "--in", Path("short.in"), "--out", Path("o"), "--log", Path("log")}), 1);
  EXPECT_NE(Errors().find("input ends in the frame of line 3 (frame 1 needs 12 bytes, 0 were left)"), std::string::npos)
      << Errors();
  EXPECT_EQ(ReadFile(Path("log")), "read 0\n") << "the log keeps the calls made before the failure";
  EXPECT_EQ(ReadFile(Path("o")), "previous") << "a failed run leaves an existing output alone";
  // No file whose name contains ".partial" may remain in the directory after the failure.
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << "temporary file left behind";
  }
}

// The same script run three ways: with files, with standard input and output through the loaded
// plugin, and with the log on standard output. All three must give the same 24 bytes and the same
// log.
TEST_F(ReplayCommand, StandardStreamsAndPluginGiveTheSameResult) {
  ASSERT_EQ(Replay({Path("ok.script"), "--in", Path("two.in"), "--out", Path("a"), "--log", Path("alog")}), 0);
  ASSERT_EQ(
      Replay({Path("ok.script"), "--in", "-", "--out", "-", "--plugin", KALVENTO_PLUGIN}, Path("b"), Path("two.in")), 0)
      << Errors();
  ASSERT_EQ(Replay({Path("ok.script"), "--in", Path("two.in"), "--out", Path("c"), "--log", "-"}, Path("clog")), 0);
  EXPECT_EQ(ReadFile(Path("a")).size(), 24u);
  EXPECT_EQ(ReadFile(Path("a")), ReadFile(Path("b")));
  EXPECT_EQ(ReadFile(Path("a")), ReadFile(Path("c")));
  EXPECT_EQ(ReadFile(Path("alog")), "read 0\nread 1\n");
  EXPECT_EQ(ReadFile(Path("alog")), ReadFile(Path("clog")));
}

// The built-in filter and the loaded plugin must give identical listings: the name, the
// information string, six tracks with default, minimum and maximum, and one check box.
TEST(InfoCommand, ListsTheSettingsFromEitherFilter) {
  const TempDir dir;
  const std::string builtIn = (dir.path() / "a").string(), loaded = (dir.path() / "b").string();
  ASSERT_EQ(RunProgram({KALVENTO_PROGRAM, "info"}, "/dev/null", "/dev/null", builtIn), 0);
  ASSERT_EQ(RunProgram({KALVENTO_PROGRAM, "info", "--plugin", KALVENTO_PLUGIN}, "/dev/null", "/dev/null", loaded), 0);
  EXPECT_EQ(ReadFile(builtIn), ReadFile(loaded));
  EXPECT_EQ(ReadFile(builtIn),
            "name: KALVENTO\n"
            "information: KALVENTO ver0.04b by QV\n"
            "track 0: 輝度強さ default 30 minimum 1 maximum 100\n"
            "track 1: 色強さ default 15 minimum 0 maximum 100\n"
            "track 2: 閾値 default 0 minimum 0 maximum 300\n"
            "track 3: 動適応a default 0 minimum 0 maximum 100\n"
            "track 4: SC_level default 20 minimum 1 maximum 50\n"
            "track 5: 動適応b default 0 minimum 0 maximum 100\n"
            "check 0: キーフレーム自動挿入(動適応a時) default 0\n");
}

}  // namespace
}  // namespace kalvento
