// SPDX-License-Identifier: LGPL-2.1-or-later
// Where outputs go: a regular file or a new name is written under a temporary name and
// renamed; a device, a FIFO or a link to one is written in place and stays what it is.
// Standard output on a full device is an error that says so; an output that exists is
// replaced only with -y. The device nodes are made in a temporary folder, never /dev.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "cli_helpers.h"

namespace kalvento {
namespace {

namespace fs = std::filesystem;
using testing::Kalvento;
using testing::ReadFile;
using testing::TempDir;

bool IsCharDevice(const fs::path& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

bool IsFifo(const fs::path& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// No file of a run in the making is left in `folder`.
void ExpectNoPartial(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename().string().find("partial"), std::string::npos) << entry.path();
  }
}

class OutputPlaces : public ::testing::Test {
 protected:
  void SetUp() override {
    clip_ = Path("in.y4m");
    ASSERT_EQ(Kalvento({"sample", "-o", clip_, "--clean", Path("clean.y4m"), "--frames", "3"}).status, 0);
  }
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

  // A build without FFmpeg writes no pictures (--preview, --plot): those runs are left out.
  static bool WritesPictures() { return Kalvento({"version"}).out.find("through FFmpeg") != std::string::npos; }
  static bool DrawsPicture(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
      if (arg == "--preview" || arg == "--plot") return true;
    }
    return false;
  }

  // /dev/null's and /dev/full's twins in the test's folder; false where nodes cannot be made.
  bool MakeDevices(std::string* why) {
    for (const auto& [name, minor] : {std::pair("null", 3u), std::pair("full", 7u)}) {
      if (mknod(Path(name).c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) {
        *why = std::string("cannot make device nodes here (") + std::strerror(errno) + "): the test needs root";
        return false;
      }
      // A Y4M output's name for the device (the video's format comes from its name).
      fs::create_symlink(Path(name), Path(std::string(name) + ".y4m"));
    }
    return true;
  }

  TempDir dir_;
  std::string clip_;
};

// Every side output and the main output into a null device, straight or through a link:
// written in place, the node left a device.
TEST_F(OutputPlaces, DevicesAndLinksToThemAreWrittenInPlace) {
  std::string why;
  if (!MakeDevices(&why)) SKIP_BECAUSE(why.c_str());
  fs::create_symlink(Path("null"), Path("null-link.csv"));
  const std::string null = Path("null");
  const std::vector<std::vector<std::string>> runs = {
      {"denoise", clip_, "-o", Path("out.y4m"), "-y", "-q", "--stats", null, "--preview", Path("null-link.csv")},
      {"denoise", clip_, "-o", Path("null.y4m"), "-q", "--stats", Path("null-link.csv")},
      {"sample", "-o", null, "--clean", Path("null-link.csv"), "--frames", "2"},
      {"compare", Path("clean.y4m"), clip_, "--plot", null},
  };
  const bool pictures = WritesPictures();
  for (const auto& run : runs) {
    if (!pictures && DrawsPicture(run)) continue;
    const auto done = Kalvento(run);
    EXPECT_EQ(done.status, 0) << run[0] << ": " << done.err;
    EXPECT_TRUE(IsCharDevice(null)) << run[0] << " replaced the device";
    EXPECT_TRUE(fs::is_symlink(Path("null-link.csv"))) << run[0] << " replaced the link";
  }
  ExpectNoPartial(dir_.path());
}

// A full device: the run fails with the reason, the device stays, and the video whose
// statistics could not be written is not committed either.
TEST_F(OutputPlaces, AFullDeviceFailsTheRunAndStaysADevice) {
  std::string why;
  if (!MakeDevices(&why)) SKIP_BECAUSE(why.c_str());
  const std::string full = Path("full");
  const struct {
    std::vector<std::string> args;
    std::string absent;  // an output that must not appear
  } cases[] = {
      {{"denoise", clip_, "-o", Path("out.y4m"), "-q", "--stats", full}, Path("out.y4m")},
      {{"denoise", clip_, "-o", Path("out.y4m"), "-q", "--preview", full}, Path("out.y4m")},
      {{"denoise", clip_, "-o", Path("full.y4m"), "-q"}, ""},
      {{"sample", "-o", Path("noisy.y4m"), "--clean", full, "--frames", "2"}, Path("noisy.y4m")},
      {{"compare", Path("clean.y4m"), clip_, "--plot", full}, ""},
  };
  const bool pictures = WritesPictures();
  for (const auto& c : cases) {
    if (!pictures && DrawsPicture(c.args)) continue;
    const auto run = Kalvento(c.args);
    EXPECT_EQ(run.status, 1) << c.args[0] << ": " << run.err;
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    EXPECT_TRUE(IsCharDevice(full));
    if (!c.absent.empty()) {
      EXPECT_FALSE(fs::exists(c.absent)) << c.absent;
    }
  }
  ExpectNoPartial(dir_.path());
}

// Reads a FIFO to its end on a thread of its own. The test holds a write end of its own
// until Close(), so that a run that never opens the FIFO ends the read instead of hanging.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path) {
    read_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    hold_ = open(path.c_str(), O_WRONLY);
    fcntl(read_, F_SETFL, fcntl(read_, F_GETFL) & ~O_NONBLOCK);
    bytes_ = std::async(std::launch::async, [fd = read_] {
      std::string got;
      char buffer[65536];
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
      return got;
    });
  }
  std::string Close() {
    close(hold_);
    std::string got = bytes_.get();
    close(read_);
    return got;
  }

 private:
  int read_ = -1, hold_ = -1;
  std::future<std::string> bytes_;
};

// A FIFO named like a Y4M file: written in place for its reader, which gets the very bytes
// of a run into a file, and stays a FIFO. Needs no root.
TEST_F(OutputPlaces, AFifoIsWrittenForItsReader) {
  ASSERT_EQ(Kalvento({"denoise", clip_, "-o", Path("file.y4m"), "-q", "--stats", Path("file.csv")}).status, 0);
  for (const char* name : {"fifo.y4m", "fifo.csv"}) ASSERT_EQ(mkfifo(Path(name).c_str(), 0600), 0);
  FifoReader video(Path("fifo.y4m")), stats(Path("fifo.csv"));
  const auto run = Kalvento({"denoise", clip_, "-o", Path("fifo.y4m"), "-q", "--stats", Path("fifo.csv")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(video.Close() == ReadFile(Path("file.y4m")));
  EXPECT_EQ(stats.Close(), ReadFile(Path("file.csv")));
  EXPECT_TRUE(IsFifo(Path("fifo.y4m")));
  EXPECT_TRUE(IsFifo(Path("fifo.csv")));
  ExpectNoPartial(dir_.path());
}

// A link to a regular file: the file it points to is replaced, the link stays a link.
TEST_F(OutputPlaces, ALinkToAFileKeepsTheLink) {
  fs::create_directory(Path("real"));
  testing::WriteFile(Path("real/stats.csv"), "old");
  fs::create_symlink(Path("real/stats.csv"), Path("stats.csv"));
  const auto run = Kalvento({"denoise", clip_, "-o", Path("out.y4m"), "-q", "-y", "--stats", Path("stats.csv")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(Path("stats.csv")));
  EXPECT_EQ(ReadFile(Path("real/stats.csv")).rfind("frame,", 0), 0u) << "the file behind the link is written";
  ExpectNoPartial(dir_.path());
  ExpectNoPartial(Path("real"));
}

// Standard output on a full device: every command that prints says why it failed.
TEST_F(OutputPlaces, StandardOutputOnAFullDeviceIsAnErrorThatSaysSo) {
  std::string why;
  if (!MakeDevices(&why)) SKIP_BECAUSE(why.c_str());
  const std::vector<std::vector<std::string>> commands = {
      {KALVENTO_PROGRAM, "compare", Path("clean.y4m"), clip_},
      {KALVENTO_PROGRAM, "info"},
      {KALVENTO_PROGRAM, "help"},
      {KALVENTO_PROGRAM, "help", "denoise"},  // longer than a buffer: the failure is in the write
      {KALVENTO_PROGRAM, "denoise", "--help"},
      {KALVENTO_PROGRAM, "version"},
  };
  for (const auto& command : commands) {
    const int status = testing::RunProgram(command, Path("err"), "/dev/null", Path("full"));
    const std::string err = ReadFile(Path("err"));
    EXPECT_EQ(status, 1) << command[1] << " " << command.back();
    EXPECT_NE(err.find("cannot write standard output: No space left on device"), std::string::npos)
        << command[1] << ": " << err;
  }
}

// sample -o and compare --plot keep an existing file without -y, as denoise does.
TEST_F(OutputPlaces, ExistingOutputsAreReplacedOnlyWithY) {
  testing::WriteFile(Path("taken"), "keep");
  const std::string refusal = Path("taken") + "' already exists: give -y (--overwrite) to replace it";
  const std::vector<std::vector<std::string>> runs = {
      {"sample", "-o", Path("taken"), "--frames", "1"},
      {"sample", "-o", Path("new.y4m"), "--clean", Path("taken"), "--frames", "1"},
      {"compare", Path("clean.y4m"), clip_, "--plot", Path("taken")},
  };
  const bool pictures = WritesPictures();
  for (std::vector<std::string> args : runs) {
    if (!pictures && DrawsPicture(args)) continue;
    const auto refused = Kalvento(args);
    EXPECT_EQ(refused.status, 1) << args[0];
    EXPECT_NE(refused.err.find(refusal), std::string::npos) << refused.err;
    EXPECT_EQ(ReadFile(Path("taken")), "keep");
    EXPECT_FALSE(fs::exists(Path("new.y4m")));
    args.push_back("-y");
    const auto replaced = Kalvento(args);
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_NE(ReadFile(Path("taken")), "keep");
    testing::WriteFile(Path("taken"), "keep");
    fs::remove(Path("new.y4m"));
  }
}

}  // namespace
}  // namespace kalvento
