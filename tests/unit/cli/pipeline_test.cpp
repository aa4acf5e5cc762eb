// SPDX-License-Identifier: LGPL-2.1-or-later
// `kalvento denoise` with reading and writing on threads of their own (--threads 3) ends
// every run exactly as on one thread: the same frames out, the same message, the same
// status, the same statistics and preview, whatever goes wrong where.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_helpers.h"

namespace kalvento {
namespace {

using testing::Kalvento;
using testing::RandomBytes;
using testing::ReadFile;
using testing::TempDir;
using testing::Y4m;

TEST(Pipeline, EveryEndingIsTheSameOnOneThreadAndOnThree) {
  const std::string header = "YUV4MPEG2 W48 H32 F25:1 C420jpeg";
  std::vector<std::string> frames;
  for (int f = 0; f < 9; ++f) frames.push_back(RandomBytes(48 * 32 * 3 / 2, 40 + f));
  const std::string whole = Y4m(header, frames);
  const size_t frameSize = 6 + frames[0].size();
  const size_t headerSize = header.size() + 1;
  struct Case {
    const char* what;
    std::string input;
    int status;
  };
  const Case cases[] = {
      {"whole", whole, 0},
      {"ends inside frame 6", whole.substr(0, headerSize + 6 * frameSize + 100), 3},
      {"a bad frame line at frame 4",
       whole.substr(0, headerSize + 4 * frameSize) + "FRAMEX\n" + whole.substr(headerSize + 4 * frameSize + 6), 1},
      {"no frames", header + "\n", 0},
      {"a broken header", "YUV4MPEG2 W48 H\n", 1},
  };
  for (const Case& c : cases) {
    std::string outcome[2];
    for (int run = 0; run < 2; ++run) {
      const TempDir dir;
      const std::string stats = (dir.path() / "stats.csv").string();
      const auto result = Kalvento({"denoise", "-", "-o", "-", "--threads", run == 0 ? "1" : "3", "--stats", stats,
                                    "--preset", "adaptive", "--quiet"},
                                   c.input);
      EXPECT_EQ(result.status, c.status) << c.what << ": " << result.err;
      outcome[run] = "status " + std::to_string(result.status) + "\nerrors: " + result.err +
                     "\nstats: " + ReadFile(stats) + "\nout: " + result.out;
    }
    EXPECT_TRUE(outcome[0] == outcome[1]) << c.what << ":\n"
                                          << outcome[0].substr(0, 400) << "\n---\n"
                                          << outcome[1].substr(0, 400);
  }
}

// The preview is taken from the frame as it was written, also when a thread wrote it.
TEST(Pipeline, PreviewAndStatisticsMatchOnOneThreadAndOnThree) {
  if (!KALVENTO_WITH_FFMPEG) GTEST_SKIP() << "pictures need FFmpeg";
  const TempDir dir;
  const std::string clip = (dir.path() / "clip.y4m").string();
  ASSERT_EQ(Kalvento({"sample", "-o", clip, "--frames", "5"}).status, 0);
  std::string files[2];
  for (int run = 0; run < 2; ++run) {
    const std::string tag = std::to_string(run);
    const auto result = Kalvento({"denoise", clip, "-o", (dir.path() / (tag + ".y4m")).string(), "--threads",
                                  run == 0 ? "1" : "3", "--preview", (dir.path() / (tag + ".png")).string(),
                                  "--preview-frame", "3", "--stats", (dir.path() / (tag + ".csv")).string(), "-q"});
    ASSERT_EQ(result.status, 0) << result.err;
    files[run] = ReadFile(dir.path() / (tag + ".y4m")) + ReadFile(dir.path() / (tag + ".png")) +
                 ReadFile(dir.path() / (tag + ".csv"));
  }
  EXPECT_TRUE(files[0] == files[1]);
}

}  // namespace
}  // namespace kalvento
