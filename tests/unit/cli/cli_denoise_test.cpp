// SPDX-License-Identifier: LGPL-2.1-or-later
// Tests of `kalvento denoise` on Y4M clips: settings, presets, errors, outputs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/denoise.h"
#include "cli_helpers.h"

namespace kalvento {
namespace {

namespace fs = std::filesystem;
using testing::FilesIn;
using testing::Kalvento;
using testing::RandomBytes;
using testing::ReadFile;
using testing::RunProgram;
using testing::StartWithInputPipe;
using testing::TempDir;
using testing::WaitForExit;
using testing::WriteFile;
using testing::Y4m;

// Replaces IN and OUT by the paths of the input and output files, INDIR and OUTDIR by
// their folders.
std::vector<std::string> Expand(const std::vector<std::string>& words, const fs::path& in, const fs::path& out) {
  std::vector<std::string> expanded;
  for (const std::string& word : words) {
    if (word == "IN")
      expanded.push_back(in.string());
    else if (word == "OUT")
      expanded.push_back(out.string());
    else if (word == "INDIR")
      expanded.push_back(in.parent_path().string());
    else if (word.rfind("OUTDIR", 0) == 0)
      expanded.push_back(out.parent_path().string() + word.substr(6));
    else
      expanded.push_back(word);
  }
  return expanded;
}

// Every kind of bad input: one line on standard error saying what is wrong, a non-zero
// exit status, and nothing left in the output folder.
TEST(Denoise, BadInputGetsOneLineAndLeavesNoOutput) {
  const std::string mono = "YUV4MPEG2 W4 H2 Cmono";
  const std::string frame = "abcdefgh";
  struct Case {
    std::optional<std::string> input;  // written to IN; none: IN does not exist
    std::vector<std::string> args;
    int status;
    std::string message;  // part of the line, after "kalvento denoise: "
  };
  const Case cases[] = {
      {"", {"IN", "-o", "OUT"}, 1, "in.y4m: the input is empty: no yuv4mpeg2 header"},
      {"YUV4MPEG W4 H2\n", {"IN", "-o", "OUT"}, 1, "in.y4m: not a yuv4mpeg2 stream: it begins with 'YUV4MPEG W4 H2'"},
      {"YUV4MPEG2 H2\n", {"IN", "-o", "OUT"}, 1, "in.y4m: the yuv4mpeg2 header has no W (width) tag"},
      {"YUV4MPEG2 W4 H2 C420p11\n" + frame, {"IN", "-o", "OUT"}, 1, "in.y4m: unknown colourspace 'C420p11'"},
      {Y4m(mono, {frame}) + "FRAMEabcdefgh",
       {"IN", "-o", "OUT"},
       1,
       "in.y4m: frame 1: expected a FRAME line, found 'FRAMEabcdefgh'"},
      {"YUV4MPEG2 W100000 H100000 C420\n",
       {"IN", "-o", "OUT"},
       1,
       "in.y4m: a 100000x100000 C420 frame takes 15000000000 bytes, more than the 2 GiB a frame may have"},
      // Small enough as Y4M, too large as the filter's 6-byte pixels.
      {"YUV4MPEG2 W30000 H30000 Cmono\n",
       {"IN", "-o", "OUT"},
       1,
       "in.y4m: a 30000x30000 Cmono frame takes 5400000000 bytes in the filter's format, more than the 2 GiB"},
      {std::nullopt, {"IN", "-o", "OUT"}, 1, "in.y4m: cannot read: No such file or directory"},
      {std::nullopt, {"INDIR", "-o", "OUT"}, 1, "cannot read: Is a directory"},
      {Y4m(mono, {frame}), {"IN", "-o", "OUTDIR/missing/out.y4m"}, 1, "missing/out.y4m': No such file or directory"},
      {Y4m(mono, {frame}), {"IN", "-o", "IN"}, 2, "is the input; write to another file"},
      {Y4m(mono, {frame}), {"IN", "-o", "OUT", "--luma-strength", "0"}, 2, "--luma-strength must be 1..100, got 0"},
      {Y4m(mono, {frame}), {"IN", "-o", "OUT", "--chroma-strength=-1"}, 2, "--chroma-strength must be 0..100, got -1"},
      {Y4m(mono, {frame}), {"IN", "-o", "OUT", "--threshold", "301"}, 2, "--threshold must be 0..300, got 301"},
      {Y4m(mono, {frame}), {"IN", "-o", "OUT", "--scene-cut-level", "0"}, 2, "--scene-cut-level must be 1..50, got 0"},
      {Y4m(mono, {frame}),
       {"IN", "-o", "OUT", "--motion", "1e2"},
       2,
       "--motion must be a whole number 0..100, got '1e2'"},
      {Y4m(mono, {frame}), {"IN", "-o", "OUT", "--transform", "99999999999"}, 2, "--transform must be a whole number"},
      {Y4m(mono, {frame}), {"IN", "-o", "OUT", "--transform"}, 2, "option --transform needs a value"},
      {Y4m(mono, {frame}), {"IN", "-o", "OUT", "--preset", "soft"}, 2, "unknown preset 'soft' (presets: light"},
      {Y4m(mono, {frame}), {"IN", "-o", "OUT", "--auto-keyframe=1"}, 2, "option --auto-keyframe takes no value"},
      {Y4m(mono, {frame}), {"IN", "-o", "OUT", "--strength", "3"}, 2, "unknown option '--strength'"},
      {Y4m(mono, {frame}), {"IN", "-o", "OUT", "-o", "OUT"}, 2, "option --output is given twice"},
      {Y4m(mono, {frame}),
       {"IN", "-o", "OUT", "--luma-strength", "3", "--luma-strength=4"},
       2,
       "option --luma-strength is given twice ('3' and '4'); give it once"},
      {Y4m(mono, {frame}), {"IN", "-q", "-o", "OUT", "--quiet"}, 2, "option --quiet is given twice"},
      {Y4m(mono, {frame}), {"IN", "-o", "OUT", "--crf", "20"}, 2, "--crf applies to encoded outputs only; '"},
      {Y4m(mono, {frame}), {"IN", "-o", "OUT", "--codec", "ffv1"}, 2, "--codec applies to encoded outputs only; '"},
      {Y4m(mono, {frame}), {"IN", "-o", "OUT", "--bitrate", "2M"}, 2, "--bitrate applies to encoded outputs only; '"},
      {Y4m(mono, {frame}), {"IN", "-o", "OUT", "--bitrate", "fast"}, 2, "--bitrate must be bits per second"},
      {Y4m(mono, {frame}),
       {"IN", "-o", "OUT.mkv", "--crf", "20", "--bitrate", "2M"},
       2,
       "give --crf or --bitrate, not both"},
      // The frame count of a Y4M file is known before the run.
      {Y4m(mono, {frame, frame}),
       {"IN", "-o", "OUT", "--preview", "OUTDIR/p.png", "--preview-frame", "2"},
       2,
       "--preview-frame 2 is past the end: " /* IN */},
      {Y4m(mono, {frame}),
       {"IN", "-o", "OUT", "--preview", "OUTDIR/p.png", "--preview-crop", "1,0,4,2"},
       2,
       "--preview-crop 1,0,4,2 reaches outside the 4x2 frame"},
      {Y4m(mono, {frame}),
       {"IN", "-o", "OUT", "--preview", "OUTDIR/p.png", "--preview-crop", "0,0,0,2"},
       2,
       "--preview-crop must be X,Y,WIDTH,HEIGHT in pixels"},
      {Y4m(mono, {frame}), {"IN", "-o", "OUT", "--preview-crop", "0,0,2,2"}, 2, "--preview-crop needs --preview"},
      {Y4m(mono, {frame}), {"IN", "-o", "OUT", "--", "-x"}, 2, "unexpected argument '-x' (one INPUT only)"},
      {Y4m(mono, {frame}), {"IN", "OUT"}, 2, "unexpected argument"},
      {Y4m(mono, {frame}), {"IN"}, 2, "no output given: use -o OUTPUT"},
  };
  for (const Case& c : cases) {
    TempDir in;
    TempDir out;
    const fs::path inPath = in.path() / "in.y4m";
    if (c.input) WriteFile(inPath, *c.input);
    std::vector<std::string> args = {"denoise"};
    for (const std::string& word : Expand(c.args, inPath, out.path() / "out.y4m")) args.push_back(word);
    const auto run = Kalvento(args);
    const std::string context = c.message;
    EXPECT_EQ(run.status, c.status) << context << "\n  stderr: " << run.err;
    EXPECT_EQ(run.err.rfind("kalvento denoise: ", 0), 0u) << context << "\n  stderr: " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << context << "\n  stderr: " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << context << "\n  stderr: " << run.err;
    EXPECT_TRUE(FilesIn(out.path()).empty()) << context;
    if (c.input) {
      EXPECT_EQ(ReadFile(inPath), *c.input) << context;
    }
  }
}

// Standard output receives whole frames only: a truncated input leaves the frames
// before it, complete; the loss is reported as for any damaged input (status 3).
TEST(Denoise, StandardOutputGetsWholeFramesOnly) {
  const std::string header = "YUV4MPEG2 W16 H16 C444 F25:1";
  const std::string frame = RandomBytes(16 * 16 * 3, 1);
  const auto run =
      Kalvento({"denoise", "-", "-o", "-", "-q"}, Y4m(header, {frame, frame}) + "FRAME\n" + frame.substr(0, 700));
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err,
            "kalvento denoise: warning: standard input: the input ends inside frame 2: 700 of its 768 bytes are "
            "there\n"
            "kalvento denoise: warning: the input is damaged: 'standard output' has the 2 frames that decoded, 1 lost "
            "(exit status 3)\n");
  EXPECT_EQ(run.out, Y4m(header, {frame, frame}));
}

TEST(Denoise, AFailedWriteToStandardOutputIsAnError) {
  TempDir dir;
  WriteFile(dir.path() / "in.y4m", Y4m("YUV4MPEG2 W64 H64 C444", {RandomBytes(64 * 64 * 3, 2)}));
  const int status = RunProgram({KALVENTO_PROGRAM, "denoise", (dir.path() / "in.y4m").string(), "-o", "-"},
                                (dir.path() / "err").string(), "/dev/null", "/dev/full");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(ReadFile(dir.path() / "err"), "kalvento denoise: cannot write standard output: No space left on device\n");
}

// A preview frame past the end of a stream whose length is not known in advance: the
// video is kept, the picture is not made, and a warning says so.
TEST(Denoise, APreviewFramePastTheEndOfAStreamKeepsTheVideo) {
  TempDir dir;
  const std::string out = (dir.path() / "out.y4m").string();
  const std::string picture = (dir.path() / "p.png").string();
  const std::string frame = RandomBytes(64, 6);
  TempDir logs;
  const fs::path in = logs.path() / "in.y4m";
  WriteFile(in, Y4m("YUV4MPEG2 W8 H8 Cmono", {frame, frame}));
  const std::string k = testing::ProgramCommand();
  WriteFile(logs.path() / "run.sh", "cat '" + in.string() + "' | " + k + " denoise - -o '" + out + "' -q --preview '" +
                                        picture + "' --preview-frame 5\n");
  const std::string err = (logs.path() / "err").string();
  EXPECT_EQ(RunProgram({"/bin/sh", (logs.path() / "run.sh").string()}, err), 0) << ReadFile(err);
  EXPECT_EQ(ReadFile(err), "kalvento denoise: warning: no preview: standard input has 2 frames, so no frame 5; '" +
                               picture + "' is not written\n");
  EXPECT_EQ(ReadFile(out).rfind("YUV4MPEG2 W8 H8 Cmono\nFRAME\n", 0), 0u);
  EXPECT_TRUE(FilesIn(dir.path()) == std::vector<std::string>{"out.y4m"});
}

// Interrupted (Ctrl-C) while waiting for input: the temporary output is removed.
TEST(Denoise, AnInterruptedRunLeavesNoOutput) {
  TempDir dir;
  TempDir logs;
  const std::string out = (dir.path() / "out.y4m").string();
  const std::string err = (logs.path() / "err").string();
  const auto program = StartWithInputPipe({KALVENTO_PROGRAM, "denoise", "-", "-o", out, "-q"}, err);
  ASSERT_GT(program.pid, 0);
  const std::string header = "YUV4MPEG2 W8 H8 Cmono\n";
  ASSERT_EQ(write(program.input, header.data(), header.size()), static_cast<ssize_t>(header.size()));
  // Once the temporary output exists the program is reading frames (or about to).
  while (FilesIn(dir.path()).empty()) usleep(1000);
  kill(program.pid, SIGINT);
  close(program.input);  // a read that began after the signal ends here
  EXPECT_EQ(WaitForExit(program.pid), 1);
  EXPECT_EQ(ReadFile(err), "kalvento denoise: interrupted after 0 frames; '" + out + "' is not written\n");
  EXPECT_TRUE(FilesIn(dir.path()).empty());
}

// The "all" row of `kalvento compare`: Y-PSNR, CbCr-PSNR, Y-SSIM.
std::vector<double> Scores(const std::string& compareOutput) {
  std::istringstream lines(compareOutput);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string label;
    double y = 0, c = 0, ssim = 0;
    if (words >> label >> y >> c >> ssim && label == "all") return {y, c, ssim};
  }
  return {};
}

// The sample clip through every preset: each filters it, and against the clean original
// the default settings clearly gain.
TEST(Denoise, EveryPresetFiltersTheSample) {
  TempDir dir;
  const std::string noisy = (dir.path() / "noisy.y4m").string();
  const std::string clean = (dir.path() / "clean.y4m").string();
  ASSERT_EQ(Kalvento({"sample", "-o", noisy, "--clean", clean, "--frames", "6"}).status, 0);
  const std::vector<double> before = Scores(Kalvento({"compare", clean, noisy}).out);
  ASSERT_EQ(before.size(), 3u);
  for (size_t p = 0; p < engine::kPresetCount; ++p) {
    const std::string name = engine::kPresets[p].name;
    const std::string out = (dir.path() / (name + ".y4m")).string();
    const auto run = Kalvento({"denoise", noisy, "-o", out, "--preset", name, "--scene-cuts", "filter"});
    ASSERT_EQ(run.status, 0) << name << ": " << run.err;
    // The filter's own cuts: the motion preset counts the cuts it marks (at 480 lines its scene-cut level is too
    // low for the sample's cut, from a pan into a still shot of the same textures); the
    // other modes find none and say nothing of cuts.
    const std::string cuts = engine::kPresets[p].autoKeyFrame ? "0 scene cuts marked, " : "";
    EXPECT_EQ(run.err.rfind("kalvento denoise: 6 frames, " + cuts, 0), 0u) << name << ": " << run.err;
    if (cuts.empty()) {
      EXPECT_EQ(run.err.find("scene cut"), std::string::npos) << name << ": " << run.err;
    }
    EXPECT_FALSE(ReadFile(out) == ReadFile(noisy)) << name;
    const std::vector<double> after = Scores(Kalvento({"compare", clean, out}).out);
    ASSERT_EQ(after.size(), 3u) << name;
    if (name == "default") {
      EXPECT_GT(after[0], before[0] + 0.5) << "luma PSNR";
      EXPECT_GT(after[1], before[1] + 0.5) << "chroma PSNR";
      EXPECT_GT(after[2], before[2]) << "luma SSIM";
    }
  }
}

// Settings given beside a preset override it wherever they stand; --plugin changes nothing.
TEST(Denoise, SettingsOverrideAPreset) {
  TempDir dir;
  const std::string in = (dir.path() / "in.y4m").string();
  // Differences of 4 steps: strengths 15 and 60 pull them onto the history differently.
  std::string a = RandomBytes(32 * 32 * 3, 3);
  for (char& c : a) c = static_cast<char>(static_cast<uint8_t>(c) % 250);
  std::string b = a;
  for (char& c : b) c = static_cast<char>(c + 4);
  WriteFile(in, Y4m("YUV4MPEG2 W32 H32 C444", {a, b}));
  auto output = [&](std::vector<std::string> settings) {
    const std::string out = (dir.path() / "out.y4m").string();
    std::vector<std::string> args = {"denoise", in, "-o", out, "-q", "-y"};
    args.insert(args.end(), settings.begin(), settings.end());
    EXPECT_EQ(Kalvento(args).status, 0);
    return ReadFile(out);
  };
  const std::string strong = output({"--luma-strength", "60", "--chroma-strength", "40"});
  EXPECT_TRUE(output({"--preset", "strong"}) == strong);
  EXPECT_TRUE(output({"--luma-strength", "60", "--preset", "light", "--chroma-strength=40"}) == strong);
  EXPECT_FALSE(output({"--preset", "light"}) == strong);
  // The filter loaded from its module gives the same frames as the built-in one.
  EXPECT_TRUE(output({"--preset", "strong", "--plugin", KALVENTO_PLUGIN}) == strong);
}

// Standard error on a pseudo-terminal: progress while it works, then the summary.
std::string TerminalErrors(const std::vector<std::string>& args) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pseudo-terminal";
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(terminal, 2);
    if (!freopen("/dev/null", "rb", stdin) || !freopen("/dev/null", "wb", stdout)) _exit(127);
    std::vector<std::string> argv = {KALVENTO_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    testing::Exec(argv);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(terminal);
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(master, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  close(master);
  return text;
}

TEST(Denoise, ShowsProgressOnlyOnATerminal) {
  TempDir dir;
  const std::string header = "YUV4MPEG2 W16 H16 C420";
  const std::string frame = RandomBytes(16 * 16 * 3 / 2, 4);
  const std::string plain = (dir.path() / "plain.y4m").string();
  const std::string tagged = (dir.path() / "tagged.y4m").string();
  WriteFile(plain, Y4m(header, {frame, frame, frame}));
  WriteFile(tagged, header + "\nFRAME Ip\n" + frame + "FRAME\n" + frame + "FRAME\n" + frame);
  const std::string out = (dir.path() / "out.y4m").string();
  const std::string summary = "kalvento denoise: 3 frames, ";

  const std::string known = TerminalErrors({"denoise", plain, "-o", out});
  EXPECT_NE(known.find("\rframe 1 of 3 (33%), "), std::string::npos) << known;
  EXPECT_NE(known.find(summary), std::string::npos) << known;
  // FRAME lines with parameters: the total cannot be known from the file size.
  const std::string unknown = TerminalErrors({"denoise", tagged, "-o", out, "-y"});
  EXPECT_NE(unknown.find("\rframe 1, "), std::string::npos) << unknown;
  EXPECT_EQ(unknown.find(" of "), std::string::npos) << unknown;
  EXPECT_EQ(TerminalErrors({"denoise", plain, "-o", out, "--quiet", "-y"}), "");

  // Not a terminal: the summary only.
  const auto run = Kalvento({"denoise", plain, "-o", out, "-y"});
  EXPECT_EQ(run.err.rfind(summary, 0), 0u) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

// ffmpeg -i any.mp4 -f yuv4mpegpipe - | kalvento denoise - -o - | ffmpeg -i - out.mkv
TEST(Denoise, RunsBetweenTwoFfmpegs) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  const std::string d = dir.path().string();
  const std::string script =
      "set -e -o pipefail; cd '" + d + "'\n" +
      "ffmpeg -loglevel error -f lavfi -i testsrc=size=96x64:rate=10 -frames:v 8 -pix_fmt yuv420p tiny.mp4\n" +
      "ffmpeg -loglevel error -i tiny.mp4 -f yuv4mpegpipe - | " + testing::ProgramCommand() + " denoise - -o - -q | " +
      "ffmpeg -loglevel error -y -i - -c:v ffv1 out.mkv\n" +
      "ffmpeg -loglevel error -i tiny.mp4 -f yuv4mpegpipe - > in.y4m\n" +
      "ffmpeg -loglevel error -i out.mkv -f yuv4mpegpipe - > out.y4m\n";
  WriteFile(dir.path() / "pipe.sh", script);
  ASSERT_EQ(RunProgram({"/bin/bash", d + "/pipe.sh"}, d + "/err"), 0) << ReadFile(dir.path() / "err");
  // Same size, format and number of frames; close to the input.
  const auto run = Kalvento({"compare", d + "/in.y4m", d + "/out.y4m"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<double> scores = Scores(run.out);
  ASSERT_EQ(scores.size(), 3u) << run.out;
  EXPECT_GT(scores[0], 30.0) << run.out;
}

}  // namespace
}  // namespace kalvento
