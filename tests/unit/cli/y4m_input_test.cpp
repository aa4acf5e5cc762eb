// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading a part of the input (--start, --duration) in every preset and from every kind
// of input, seeking in a Y4M file rather than reading what is passed over; a Y4M input cut
// inside a frame; frame rates a Y4M header cannot mean.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_helpers.h"
#include "engine/presets.h"

namespace kalvento {
namespace {

namespace fs = std::filesystem;
using testing::Kalvento;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The samples of each frame of a Y4M stream, whatever its header and FRAME lines.
std::vector<std::string> Frames(const std::string& y4m, size_t frameBytes) {
  std::vector<std::string> frames;
  size_t at = y4m.find('\n');
  while (at != std::string::npos && at + 1 < y4m.size()) {
    const size_t line = y4m.find('\n', at + 1);
    if (line == std::string::npos || line + 1 + frameBytes > y4m.size()) break;
    frames.push_back(y4m.substr(line + 1, frameBytes));
    at = line + frameBytes;
  }
  return frames;
}

// A 160 x 96 window of the sample clip (noisy, its cut at the middle), at 25 fps: small
// enough for every preset, with the texture and the cut the presets react to.
constexpr int kWidth = 160, kHeight = 96;
constexpr size_t kFrameBytes = kWidth * kHeight * 3 / 2;

std::vector<std::string> SmallClip(const fs::path& dir, int frames) {
  const std::string sample = (dir / "sample.y4m").string();
  EXPECT_EQ(Kalvento({"sample", "-o", sample, "--frames", std::to_string(frames)}).status, 0);
  const std::vector<std::string> full = Frames(ReadFile(sample), 720 * 480 * 3 / 2);
  std::vector<std::string> small;
  for (const std::string& frame : full) {
    std::string out;
    for (int y = 0; y < kHeight; ++y) out += frame.substr(static_cast<size_t>(160 + y) * 720 + 200, kWidth);
    for (int plane = 0; plane < 2; ++plane) {
      const size_t base = 720 * 480 + static_cast<size_t>(plane) * 360 * 240;
      for (int y = 0; y < kHeight / 2; ++y)
        out += frame.substr(base + static_cast<size_t>(80 + y) * 360 + 100, kWidth / 2);
    }
    small.push_back(out);
  }
  return small;
}

const std::string kHeader = "YUV4MPEG2 W160 H96 F25:1 Ip A1:1 C420jpeg";

// --start and --duration give the frames that the same preset gives on those frames cut
// out first: from a Y4M file (read backward at its frames' offsets with both
// directions), from a pipe and, in builds with FFmpeg, from a media file.
TEST(PartOfTheInput, EveryPresetFromEveryInputEqualsTheFramesCutOutFirst) {
  TempDir dir;
  const std::vector<std::string> frames = SmallClip(dir.path(), 14);
  const std::string whole = (dir.path() / "whole.y4m").string();
  const std::string cut = (dir.path() / "cut.y4m").string();
  WriteFile(whole, testing::Y4m(kHeader, frames));
  // Frames 4 to 10 (0.16 s to 0.44 s at 25 fps), across the cut at 7.
  WriteFile(cut, testing::Y4m(kHeader, std::vector<std::string>(frames.begin() + 4, frames.begin() + 11)));
  const std::vector<std::string> part = {"--start", "160ms", "--duration", "280ms"};
  std::vector<std::pair<std::string, std::string>> inputs = {{"file", whole}, {"pipe", "-"}};
  const std::string media = (dir.path() / "whole.mkv").string();
  const bool haveMedia =
      Kalvento({"version"}).out.find("through FFmpeg") != std::string::npos &&
      std::system(("ffmpeg -nostdin -loglevel error -i '" + whole + "' -c:v ffv1 '" + media + "'").c_str()) == 0;
  if (haveMedia) inputs.emplace_back("media", media);
  std::vector<std::string> presets = {"light", "default", "strong", "adaptive", "motion", "transform"};
  for (const engine::ChainPreset& preset : engine::kChainPresets) presets.push_back(preset.name);
  // On less (emulator, sanitizers): a preset of one pass and the presets of both directions.
  if (testing::HeavyTestsOnLess()) presets = {"motion", "best", "auto"};
  for (const std::string& preset : presets) {
    const std::string expectedPath = (dir.path() / "expected.y4m").string();
    ASSERT_EQ(Kalvento({"denoise", cut, "-o", expectedPath, "-y", "-q", "--preset", preset}).status, 0) << preset;
    const std::vector<std::string> expected = Frames(ReadFile(expectedPath), kFrameBytes);
    ASSERT_EQ(expected.size(), 7u);
    for (const auto& [kind, input] : inputs) {
      const std::string out = (dir.path() / "out.y4m").string();
      std::vector<std::string> args = {"denoise", input, "-o", out, "-y", "-q", "--preset", preset};
      args.insert(args.end(), part.begin(), part.end());
      const auto run = Kalvento(args, input == "-" ? ReadFile(whole) : "");
      ASSERT_EQ(run.status, 0) << preset << " from a " << kind << ": " << run.err;
      EXPECT_TRUE(Frames(ReadFile(out), kFrameBytes) == expected) << preset << " from a " << kind;
    }
  }
  if (!haveMedia) std::printf("note: no media file tried: this build or machine has no FFmpeg\n");
}

// The bytes this process and the children it has reaped have read (Linux's rchar).
std::optional<uint64_t> BytesRead() {
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    uint64_t value = 0;
    io >> value;
    if (key == "rchar:") return value;
  }
  return std::nullopt;
}

// --start on a Y4M file seeks past the frames before it: a file of 400 MB whose first
// 399 frames are holes is read for a few frames' worth, and gives the frames after them.
TEST(PartOfTheInput, StartSeeksInAY4mFileInsteadOfReadingWhatItPassesOver) {
  if (!BytesRead()) SKIP_BECAUSE("/proc/self/io cannot be read here, so the bytes read cannot be counted");
  TempDir dir;
  constexpr int kSide = 1024;  // mono: a frame is 1 MiB of samples
  constexpr int kSkipped = 399;
  const std::string header = "YUV4MPEG2 W1024 H1024 F25:1 Cmono\n";
  const std::string tail = testing::RandomBytes(kSide * kSide, 5);
  const std::string path = (dir.path() / "sparse.y4m").string();
  {
    std::ofstream file(path, std::ios::binary);
    file << header;
    for (int f = 0; f < kSkipped; ++f) {
      file << "FRAME\n";
      file.seekp(kSide * kSide, std::ios::cur);  // the samples are a hole: never written
    }
    file << "FRAME\n" << tail;
  }
  ASSERT_EQ(fs::file_size(path), header.size() + (kSkipped + 1) * (6 + static_cast<uint64_t>(kSide) * kSide));
  const std::string out = (dir.path() / "out.y4m").string();
  const uint64_t before = *BytesRead();
  const auto run = Kalvento({"denoise", path, "-o", out, "-q", "--start", "15960ms", "--threads", "1"});
  const uint64_t read = *BytesRead() - before;
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_LT(read, 32u << 20) << "bytes read for one frame after 399 others of 1 MiB";
  WriteFile(dir.path() / "last.y4m", header + "FRAME\n" + tail);
  const std::string expected = (dir.path() / "expected.y4m").string();
  ASSERT_EQ(Kalvento({"denoise", (dir.path() / "last.y4m").string(), "-o", expected, "-q"}).status, 0);
  EXPECT_TRUE(ReadFile(out) == ReadFile(expected));
}

// A Y4M input that ends inside a frame keeps the frames before it, as a cut media file
// does: written, with a warning naming the frame, and status 3; forward and both ways.
TEST(DamagedY4m, ACutInsideAFrameKeepsTheFramesBeforeIt) {
  TempDir dir;
  const std::vector<std::string> frames = SmallClip(dir.path(), 4);
  const std::string in = (dir.path() / "in.y4m").string();
  WriteFile(in, testing::Y4m(kHeader, frames).substr(0, kHeader.size() + 1 + 3 * (6 + kFrameBytes) + 100));
  WriteFile(dir.path() / "whole3.y4m", testing::Y4m(kHeader, {frames[0], frames[1], frames[2]}));
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--preset", "motion"},
        std::vector<std::string>{"--passes", "transform/strong", "--both-directions"}}) {
    const std::string out = (dir.path() / "out.y4m").string(), expected = (dir.path() / "expected.y4m").string();
    std::vector<std::string> args = {"denoise", in, "-o", out, "-y", "-q"};
    args.insert(args.end(), options.begin(), options.end());
    const auto run = Kalvento(args);
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("warning: " + in + ": the input ends inside frame 3: 94 of its 23040 bytes are there"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("has the 3 frames that decoded, 1 lost (exit status 3)"), std::string::npos) << run.err;
    args[1] = (dir.path() / "whole3.y4m").string();
    args[3] = expected;
    ASSERT_EQ(Kalvento(args).status, 0);
    EXPECT_TRUE(ReadFile(out) == ReadFile(expected)) << options[1];
  }
  // A cut in the FRAME line is a cut too; compare measures no damaged clip.
  WriteFile(in, testing::Y4m(kHeader, {frames[0]}) + "FRA");
  EXPECT_EQ(Kalvento({"denoise", in, "-o", (dir.path() / "one.y4m").string(), "-q"}).status, 3);
  const auto compared = Kalvento({"compare", in, in});
  EXPECT_EQ(compared.status, 1);
  EXPECT_NE(compared.err.find("the input ends inside the FRAME line of frame 1"), std::string::npos) << compared.err;
}

// A rate that is no rate is refused; F0:0, the format's "unknown", is taken as 25 fps
// with a warning where a rate is needed.
TEST(Y4mRates, NoRateIsRefusedAndAnUnknownOneSaysWhatIsUsed) {
  TempDir dir;
  const std::string frame(16 * 16 * 3 / 2, '\x50');
  const std::string in = (dir.path() / "in.y4m").string(), out = (dir.path() / "out.y4m").string();
  for (const char* rate : {"F1:0", "F-25:1", "F25", "Fx:1", "F0:1"}) {
    WriteFile(in, testing::Y4m(std::string("YUV4MPEG2 W16 H16 C420jpeg ") + rate, {frame}));
    const auto run = Kalvento({"denoise", in, "-o", out, "-y"});
    EXPECT_EQ(run.status, 1) << rate;
    EXPECT_NE(run.err.find(std::string("the yuv4mpeg2 header's frame rate '") + rate + "' is not a rate"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(out));
  }
  for (const char* header : {"YUV4MPEG2 W16 H16 C420jpeg F0:0", "YUV4MPEG2 W16 H16 C420jpeg"}) {
    WriteFile(in, testing::Y4m(header, {frame, frame, frame}));
    const auto plain = Kalvento({"denoise", in, "-o", out, "-y", "-q"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, "") << "no rate is needed: nothing to say";
    const auto part = Kalvento({"denoise", in, "-o", out, "-y", "--start", "40ms"});
    EXPECT_EQ(part.status, 0) << part.err;
    EXPECT_NE(part.err.find("warning: " + in + " states no frame rate: --start and --duration count 25 fps"),
              std::string::npos)
        << header << ": " << part.err;
    EXPECT_EQ(ReadFile(out).size(), std::string(header).size() + 1 + 2 * (6 + frame.size()));
  }
}

}  // namespace
}  // namespace kalvento
