// SPDX-License-Identifier: LGPL-2.1-or-later
// Tests of the command line's conventions, the same for every command: help and version,
// how options are written, usage errors, and standard streams that are terminals.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_helpers.h"
#include "terminal.h"

namespace kalvento {
namespace {

namespace fs = std::filesystem;
using testing::FilesIn;
using testing::Kalvento;
using testing::ReadFile;
using testing::RunOnTerminal;
using testing::RunProgram;
using testing::TempDir;
using testing::WriteFile;
using testing::Y4m;

const std::vector<std::string> kCommands = {"denoise", "compare", "sample", "info", "replay", "version", "help"};

// Each command's --help must exit 0, print text beginning "usage: kalvento COMMAND" on standard
// output and nothing on standard error; that text is then the reference for the two other ways of
// asking for it.
TEST(CommandLine, EveryCommandHasHelpAndTheProgramAVersion) {
  for (const std::string& command : kCommands) {
    const auto asked = Kalvento({command, "--help"});
    EXPECT_EQ(asked.status, 0) << command << ": " << asked.err;
    // rfind with start position 0 looks only at position 0, so a result of 0 means the output
    // starts with the usage line.
    EXPECT_EQ(asked.out.rfind("usage: kalvento " + command, 0), 0u) << command << ": " << asked.out;
    EXPECT_EQ(asked.err, "") << command;
    // The same text three ways; -h wins over anything wrong beside it.
    EXPECT_EQ(Kalvento({"help", command}).out, asked.out) << command;
    // The bad option stands before -h here, so status 0 and the same help text show the parse did
    // not stop on the unknown option.
    const auto beside = Kalvento({command, "--no-such-option", "-h"});
    EXPECT_EQ(beside.status, 0) << command << ": " << beside.err;
    EXPECT_EQ(beside.out, asked.out) << command;
  }
  // The option and the command form are checked alike: both must exit 0 and print the program's
  // version line and the filter's line.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"version"}}) {
    const auto run = Kalvento(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("kalvento 0.", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("filter: KALVENTO ver0.04b by QV"), std::string::npos) << run.out;
  }
  const auto list = Kalvento({"help"});
  EXPECT_EQ(list.status, 0);
  // The two leading spaces match an indented entry of the command list, not a command name that
  // only appears somewhere else in the text.
  for (const std::string& command : kCommands) EXPECT_NE(list.out.find("  " + command), std::string::npos) << command;
}

// Every usage error: status 2, one message naming what is wrong (replay and info add
// their usage line), nothing on standard output.
TEST(CommandLine, UsageErrorsExitTwoWithAMessage) {
  // Each pair is an argument list and the start of the expected standard error; some messages are
  // cut short (as "given twice ('a.so' and") because only the prefix is compared.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "usage: kalvento COMMAND"},
      {{"nosuch"}, "kalvento: unknown command 'nosuch'"},
      {{"help", "nosuch"}, "kalvento help: unknown command 'nosuch' (commands: denoise"},
      {{"help", "denoise", "compare"}, "kalvento help: give one COMMAND (got 2)"},
      {{"version", "now"}, "kalvento version: unexpected argument 'now'"},
      {{"info", "--plugin"}, "kalvento info: option --plugin needs a value"},
      {{"info", "--plugin", "a.so", "--plugin=b.so"}, "kalvento info: option --plugin is given twice ('a.so' and"},
      {{"info", "extra"}, "kalvento info: unexpected argument 'extra'"},
      {{"compare", "a.y4m", "b.y4m", "--per-frame", "--per-frame"}, "kalvento compare: option --per-frame is given"},
      {{"compare", "a.y4m", "b.y4m", "--per-frame=yes"}, "kalvento compare: option --per-frame takes no value"},
      {{"compare", "a.y4m", "b.y4m", "--plot-ref", "c.y4m"}, "kalvento compare: --plot-ref needs --plot FILE.png"},
      {{"compare", "a.y4m", "-", "--plot", "p.png", "--plot-ref", "-"},
       "kalvento compare: only one clip can come from standard input"},
      {{"sample", "-o", "a.y4m", "--output=b.y4m"}, "kalvento sample: option --output is given twice"},
      {{"sample", "-o", "a.y4m", "extra"}, "kalvento sample: unexpected argument 'extra'"},
      {{"replay", "s", "--in", "a", "--out", "b", "--in", "c"}, "kalvento replay: option --in is given twice"},
      {{"denoise", "in.y4m", "-o"}, "kalvento denoise: option --output needs a value"},
      {{"denoise", "in.y4m", "-o", "out.y4m", "--preset", "motion", "--preset", "light"},
       "kalvento denoise: option --preset is given twice ('motion' and 'light')"},
  };
  for (const auto& [args, message] : cases) {
    const auto run = Kalvento(args);
    EXPECT_EQ(run.status, 2) << message << "\n  stderr: " << run.err;
    // A prefix match, so a usage line that replay or info print after the message is allowed.
    EXPECT_EQ(run.err.rfind(message, 0), 0u) << run.err;
    EXPECT_EQ(run.out, "") << message;
  }
}

// -oFILE, --output=FILE and -o FILE are one option; -- ends the options, so a file whose
// name begins with '-' can be read.
TEST(CommandLine, OptionsCanBeWrittenEveryUsualWay) {
  TempDir dir;
  const fs::path d = dir.path();
  // Two 16x16 C420 frames of 384 bytes each (256 luma and two 64-byte chroma planes).
  const std::string clip = Y4m("YUV4MPEG2 W16 H16 C420", {std::string(384, 'a'), std::string(384, 'k')});
  WriteFile(d / "-in.y4m", clip);
  const std::string k = testing::ProgramCommand();
  // One shell script runs three denoise commands from inside the folder, so the relative output
  // names land there; && stops at the first failure.
  WriteFile(d / "run.sh", "cd '" + d.string() + "' && " + k + " denoise -q -oshort.y4m -- -in.y4m && " + k +
                              " denoise -q --output=long.y4m -- -in.y4m && " + k +
                              " denoise -q -o spaced.y4m --luma-strength=60 -- -in.y4m\n");
  // ASSERT, so the file comparisons below never run on outputs a failed script did not write.
  ASSERT_EQ(RunProgram({"/bin/sh", (d / "run.sh").string()}, (d / "err").string()), 0) << ReadFile(d / "err");
  // The short and the long form carry the same settings, so their bytes must match; the next check
  // makes sure the match is not two empty files.
  EXPECT_EQ(ReadFile(d / "short.y4m"), ReadFile(d / "long.y4m"));
  EXPECT_FALSE(ReadFile(d / "short.y4m").empty());
  // The -o FILE run alone adds --luma-strength=60; output that differs shows the option after "-o
  // spaced.y4m" was read as a setting and not taken as the file.
  EXPECT_FALSE(ReadFile(d / "spaced.y4m") == ReadFile(d / "short.y4m"));  // its setting was taken
}

TEST(CommandLine, VideoIsNotWrittenToATerminal) {
  TempDir dir;
  const std::string in = (dir.path() / "in.y4m").string();
  const std::string err = (dir.path() / "err").string();
  WriteFile(in, Y4m("YUV4MPEG2 W8 H8 Cmono", {std::string(64, 'a')}));
  // Each case sends video to "-" while standard output (descriptor 1 here) is a pseudo-terminal.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"denoise", in, "-o", "-"}, "kalvento denoise: will not write video to a terminal"},
      {{"sample", "-o", "-"}, "kalvento sample: will not write video to a terminal"},
      {{"replay", in, "--in", in, "--out", "-"}, "kalvento replay: will not write frames to a terminal"},
  };
  for (const auto& [args, message] : cases) {
    const auto run = RunOnTerminal(args, 1, "", "/dev/null", "/dev/null", err);
    // An empty result means no pseudo-terminal could be opened; the test is skipped, not failed.
    if (!run) GTEST_SKIP() << "no pseudo-terminal on this machine";
    EXPECT_EQ(run->status, 2) << message;
    EXPECT_EQ(ReadFile(err).rfind(message, 0), 0u) << ReadFile(err);
    // Nothing at all may reach the terminal, not even part of a header.
    EXPECT_EQ(run->terminal, "") << message;
  }
  // Not a terminal: written.
  const auto run = Kalvento({"denoise", in, "-o", "-", "-q"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("YUV4MPEG2 W8 H8 Cmono", 0), 0u);
}

// Here standard input is the terminal. On a terminal, Ctrl-D as the first input is end of file, so
// each command reads an empty stream: status 1, the waiting notice first, then the empty-input
// error.
TEST(CommandLine, ReadingATerminalSaysItWaitsForAStream) {
  TempDir dir;
  const std::string err = (dir.path() / "err").string();
  const std::string out = (dir.path() / "out.y4m").string();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"denoise", "-", "-o", out, "-y"}, std::vector<std::string>{"compare", out, "-"}}) {
    // Rewritten on every pass, so compare always has a readable first clip, whatever the denoise
    // run left in that file.
    WriteFile(out, Y4m("YUV4MPEG2 W8 H8 Cmono", {std::string(64, 'a')}));
    // Ctrl-D at once: the stream is empty.
    const auto run = RunOnTerminal(args, 0, "\x04", "/dev/null", "/dev/null", err);
    if (!run) GTEST_SKIP() << "no pseudo-terminal on this machine";
    const std::string text = ReadFile(err);
    EXPECT_EQ(run->status, 1) << text;
    EXPECT_EQ(text.rfind("kalvento " + args[0] + ": waiting for a video stream on standard input (the terminal)", 0),
              0u)
        << text;
    EXPECT_NE(text.find("standard input: the input is empty"), std::string::npos) << text;
  }
}

// A message in the middle of a run starts on a line of its own, after the progress line.
TEST(CommandLine, TheProgressLineEndsBeforeAMessage) {
  TempDir dir;
  const std::string in = (dir.path() / "in.y4m").string();
  const std::string frame(16 * 16 * 3 / 2, 'a');
  // Two whole frames, then "FRAMEX": the fault is found only once progress has been printed for
  // the earlier frames.
  WriteFile(in, Y4m("YUV4MPEG2 W16 H16 C420", {frame, frame}) + "FRAMEX\nabc");
  const auto run = RunOnTerminal({"denoise", in, "-o", (dir.path() / "out.y4m").string()}, 2);
  if (!run) GTEST_SKIP() << "no pseudo-terminal on this machine";
  EXPECT_EQ(run->status, 1);
  // Progress lines start with a carriage return so each one overwrites the last.
  const size_t progress = run->terminal.find("\rframe 1");
  const size_t message = run->terminal.find("kalvento denoise: " + in + ": frame 2: expected a FRAME line");
  ASSERT_NE(progress, std::string::npos) << run->terminal;
  ASSERT_NE(message, std::string::npos) << run->terminal;
  EXPECT_LT(progress, message);
  // The byte before the message must be a newline, which ends the progress line so the message
  // starts on a line of its own.
  EXPECT_EQ(run->terminal[message - 1], '\n') << run->terminal;
  // The failed run leaves only its input: no output and no temporary file.
  EXPECT_TRUE(FilesIn(dir.path()) == std::vector<std::string>{"in.y4m"});
}

}  // namespace
}  // namespace kalvento
