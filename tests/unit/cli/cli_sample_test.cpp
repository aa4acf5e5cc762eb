// SPDX-License-Identifier: LGPL-2.1-or-later
// Tests of `kalvento sample`.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "cli/sample_clip.h"
#include "cli_helpers.h"

namespace kalvento {
namespace {

using testing::FilesIn;
using testing::Kalvento;
using testing::ReadFile;
using testing::TempDir;

// The byte count of one picture, without its FRAME line.
constexpr size_t kFrame = cli::kSampleFrameBytes;

TEST(Sample, IsTheSameForASeedAndItsNoiseFollowsTheSeed) {
  TempDir dir;
  // Each run writes the noisy and the clean clip to their own files, and the lambda returns both
  // as bytes for comparison.
  auto make = [&](const std::string& name, const std::string& seed) {
    const std::string noisy = (dir.path() / (name + "-noisy.y4m")).string();
    const std::string clean = (dir.path() / (name + "-clean.y4m")).string();
    const auto run = Kalvento({"sample", "-o", noisy, "--clean", clean, "--frames", "2", "--seed", seed});
    EXPECT_EQ(run.status, 0) << run.err;
    return std::pair(ReadFile(noisy), ReadFile(clean));
  };
  const auto [noisy, clean] = make("a", "7");
  const auto [noisyAgain, cleanAgain] = make("b", "7");
  const auto [otherNoisy, otherClean] = make("c", "8");
  const std::string header = "YUV4MPEG2 W720 H480 F30000:1001 Ip A10:11 C420mpeg2\n";
  // Each of the 2 frames is a 6-byte "FRAME\n" line followed by kFrame picture bytes.
  ASSERT_EQ(noisy.size(), header.size() + 2 * (6 + kFrame));
  EXPECT_EQ(noisy.substr(0, header.size() + 6), header + "FRAME\n");
  EXPECT_TRUE(noisy == noisyAgain);
  EXPECT_TRUE(clean == cleanAgain);
  // The clean picture does not depend on the seed; only the noise does, as the next line checks.
  EXPECT_TRUE(clean == otherClean);
  EXPECT_FALSE(noisy == otherNoisy);
  // Through standard output, the same bytes.
  EXPECT_TRUE(Kalvento({"sample", "-o", "-", "--frames", "2", "--seed", "7"}).out == noisy);
}

// The noise has the stated spread, centred on the clean picture.
TEST(Sample, NoiseHasTheStatedStandardDeviation) {
  cli::SampleClip clip(2, 1);
  std::vector<uint8_t> clean(kFrame), noisy(kFrame);
  const size_t luma = cli::kSampleWidth * cli::kSampleHeight;
  for (int frame = 0; frame < 2; ++frame) {
    clip.Render(frame, clean.data());
    noisy = clean;
    // The noise goes onto a copy of the clean frame, so the byte differences are the noise alone.
    clip.AddNoise(frame, noisy.data());
    // The first width × height bytes are luma, expected spread 6; the rest is chroma, expected
    // spread 5.
    for (const auto& [begin, end, sigma] : {std::tuple(size_t{0}, luma, 6.0), std::tuple(luma, kFrame, 5.0)}) {
      double sum = 0, squares = 0;
      for (size_t i = begin; i < end; ++i) {
        const double d = double(noisy[i]) - double(clean[i]);
        sum += d;
        squares += d * d;
      }
      const double n = double(end - begin);
      const double mean = sum / n;
      EXPECT_NEAR(mean, 0.0, 0.05) << frame;
      // The standard deviation comes from the mean of the squares minus the squared mean.
      EXPECT_NEAR(std::sqrt(squares / n - mean * mean), sigma, 0.1) << frame;
    }
  }
}

TEST(Sample, UsageAndOutputErrors) {
  TempDir dir;
  const std::string out = (dir.path() / "out.y4m").string();
  // Each usage error exits with status 2 and exactly this message.
  const std::pair<std::vector<std::string>, const char*> usage[] = {
      {{"sample"}, "kalvento sample: no output given: use -o NOISY (or -o - for standard output)\n"},
      {{"sample", "-o", out, "--frames", "0"}, "kalvento sample: --frames must be 1..100000, got '0'\n"},
      {{"sample", "-o", out, "--seed", "-1"},
       "kalvento sample: --seed must be a whole number 0..18446744073709551615, got '-1'\n"},
      {{"sample", "-o", out, "--clean", out},
       "kalvento sample: the noisy and the clean clip must go to different places\n"},
      {{"sample", "-o", out, "--noise", "3"}, "kalvento sample: unknown option '--noise'\n"},
  };
  for (const auto& [args, message] : usage) {
    const auto run = Kalvento(args);
    EXPECT_EQ(run.status, 2) << message;
    EXPECT_EQ(run.err, message);
  }
  const auto run = Kalvento({"sample", "-o", out, "--clean", (dir.path() / "no" / "clean.y4m").string()});
  EXPECT_EQ(run.status, 1);
  // A clean clip that cannot be written is a run failure, status 1, and the message carries the
  // system's error text.
  EXPECT_NE(run.err.find("clean.y4m': No such file or directory"), std::string::npos) << run.err;
  // Nothing is left in the folder, not even the noisy clip, which could have been written.
  EXPECT_TRUE(FilesIn(dir.path()).empty());
}

}  // namespace
}  // namespace kalvento
