// SPDX-License-Identifier: LGPL-2.1-or-later
// Every output plays: one short clip of each codec a user brings, denoised into each
// container with the default encoder, decodes frame for frame, in the encoder the docs
// name (the input's own family where the container holds it), with its pixel aspect,
// field order and depth. One test per input codec, so that ctest runs them side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_helpers.h"
#include "media_helpers.h"

namespace kalvento {
namespace {

namespace fs = std::filesystem;
using testing::Kalvento;
using testing::kFfmpeg;
using testing::Output;
using testing::Probe;
using testing::Shell;
using testing::TempDir;

struct Input {
  const char* name;     // the test's name, and the fixture's
  const char* encoder;  // what makes the fixture
  const char* make;     // ffmpeg's options after the source, before the file name
  const char* file;     // the fixture's extension
  int size[2];
  const char* aspect;  // the pixel aspect it has
  const char* fields;  // its field order, as ffprobe names it
  int depth;           // bits a sample
  const char* family;  // ffprobe's codec name of the family's own encoder, "" for none
};

// Bits a sample of an ffprobe pixel format name.
int Depth(const std::string& format) {
  for (const int bits : {9, 10, 12, 14, 16}) {
    if (format.find(std::to_string(bits) + "le") != std::string::npos ||
        format.find(std::to_string(bits) + "be") != std::string::npos) {
      return bits;
    }
  }
  return 8;
}

// Whether this FFmpeg has the encoder `name`: its list read once.
bool Has(const std::string& name) {
  static const std::string list = Output("ffmpeg -hide_banner -encoders 2>/dev/null | awk '{print \" \" $2 \" \"}'");
  return list.find(" " + name + " ") != std::string::npos;
}

class EveryOutputPlays : public ::testing::TestWithParam<Input> {};

TEST_P(EveryOutputPlays, InEachContainer) {
  NEEDS_FFMPEG();
  const Input& in = GetParam();
  if (!Has(in.encoder)) GTEST_SKIP() << "this FFmpeg has no " << in.encoder << " for the fixture";
  TempDir dir;
  const fs::path d = dir.path();
  const std::string input = std::string(in.name) + "." + in.file;
  ASSERT_EQ(Shell(d, kFfmpeg + "-f lavfi -i testsrc2=size=" + std::to_string(in.size[0]) + "x" +
                         std::to_string(in.size[1]) + ":rate=25 -frames:v 3 " + in.make + " " + input + "\n"),
            "");
  ASSERT_EQ(Probe(d / input, "v:0", "stream=sample_aspect_ratio,field_order"),
            std::string(in.aspect) + " " + in.fields);

  struct Container {
    const char* extension;
    const char* codec;    // the default encoder's codec, as ffprobe names it
    const char* encoder;  // which the machine must have
    bool fields;          // the container holds the field order
    int maxDepth;         // the deepest samples the codec takes here
  };
  const Container outputs[] = {
      {"mp4", "h264", "libx264", true, 10},
      {"mov", "h264", "libx264", true, 10},
      {"mkv", "ffv1", "ffv1", true, 16},
      {"avi", "ffv1", "ffv1", false, 16},
      {"mpg", "mpeg2video", "mpeg2video", true, 8},
      {"ts", "mpeg2video", "mpeg2video", true, 8},
      {"webm", "vp9", "libvpx-vp9", false, 12},
  };
  std::string missing;
  for (const Container& out : outputs) {
    // The input's family where the container is one it is delivered in.
    const std::string ext = out.extension;
    const bool family = *in.family != 0 && ((ext == "mov" && std::string(in.family) != "mpeg2video") ||
                                            ((ext == "mpg" || ext == "ts") && std::string(in.family) == "mpeg2video"));
    const std::string codec = family ? in.family : out.codec;
    if (!family && !Has(out.encoder)) {
      missing += " ." + ext + " (needs " + out.encoder + ")";
      continue;
    }
    const fs::path file = d / ("out." + ext);
    const auto run = Kalvento({"denoise", (d / input).string(), "-o", file.string(), "-q"});
    ASSERT_EQ(run.status, 0) << input << " to ." << ext << ": " << run.err;
    // Every frame decodes, without a word from the decoder (which would come first here).
    const std::string probed = Output(
        "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
        "stream=codec_name,nb_read_frames,sample_aspect_ratio,pix_fmt,field_order -of csv=p=0 '" +
        file.string() + "' 2>&1 | head -1 | tr -d '\\n'");
    std::vector<std::string> got;
    for (size_t at = 0, end; at <= probed.size(); at = end + 1) {
      end = probed.find(',', at);
      if (end == std::string::npos) end = probed.size();
      got.push_back(probed.substr(at, end - at));
    }
    if (!got.empty() && got.back().empty()) got.pop_back();  // MPEG-TS ends its line with a comma
    // (ffprobe's order: codec, aspect, pixel format, field order, frames read.)
    ASSERT_EQ(got.size(), 5u) << input << " to ." << ext << ": " << probed;
    EXPECT_EQ(got[0], codec) << input << " to ." << ext;
    EXPECT_EQ(got[4], "3") << input << " to ." << ext;
    EXPECT_EQ(got[1], in.aspect) << input << " to ." << ext;
    const int depth = family ? in.depth : std::min(in.depth, out.maxDepth);
    EXPECT_EQ(Depth(got[2]), depth) << input << " to ." << ext << ": " << got[2];
    const std::string interlaced = in.fields;
    if (interlaced != "progressive" && interlaced != "unknown") {
      // Which field comes first (QuickTime names DV's bottom-first fields "bt").
      if (out.fields) {
        EXPECT_EQ(got[3].substr(0, 1), interlaced.substr(0, 1)) << input << " to ." << ext << ": " << got[3];
      }
    } else {
      EXPECT_TRUE(got[3] == "progressive" || got[3] == "unknown") << input << " to ." << ext << ": " << got[3];
    }
  }
  if (!missing.empty()) std::printf("SKIPPED: this FFmpeg lacks encoders, not tried:%s\n", missing.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, EveryOutputPlays,
    ::testing::Values(
        Input{"H264", "libx264", "-c:v libx264 -pix_fmt yuv420p", "mp4", {64, 48}, "1:1", "progressive", 8, ""},
        Input{"Hevc10",
              "libx265",
              "-c:v libx265 -pix_fmt yuv420p10le -x265-params log-level=error",
              "mp4",
              {64, 48},
              "1:1",
              "progressive",
              10,
              ""},
        Input{"ProRes",
              "prores_ks",
              "-c:v prores_ks -profile:v lt -pix_fmt yuv422p10le",
              "mov",
              {64, 48},
              "1:1",
              "progressive",
              10,
              "prores"},
        Input{"DnxHr",
              "dnxhd",
              "-c:v dnxhd -profile:v dnxhr_sq -pix_fmt yuv422p",
              "mov",
              {256, 120},
              "1:1",
              "unknown",
              8,
              "dnxhd"},
        Input{"Mpeg2Interlaced",
              "mpeg2video",
              "-vf setsar=12/11,setfield=tff -c:v mpeg2video -flags +ildct+ilme -top 1 -q:v 3",
              "mpg",
              {352, 288},
              "12:11",
              "tt",
              8,
              "mpeg2video"},
        Input{"Dv",
              "dvvideo",
              "-vf setsar=16/15,setfield=bff -c:v dvvideo -pix_fmt yuv420p",
              "mov",
              {720, 576},
              "16:15",
              "bt",
              8,
              "dvvideo"},
        Input{"Vp9", "libvpx-vp9", "-c:v libvpx-vp9 -cpu-used 8", "webm", {64, 48}, "1:1", "progressive", 8, ""},
        Input{"Ffv1", "ffv1", "-c:v ffv1 -pix_fmt yuv444p12le", "mkv", {64, 48}, "1:1", "progressive", 12, ""}),
    [](const ::testing::TestParamInfo<Input>& param) { return std::string(param.param.name); });

// The family's profile is kept (ProRes LT stays LT), and a 10-bit 4:2:2 H.264 of a
// broadcast size in QuickTime is tagged avc1, not AVC-Intra (ai1q: no player finds its
// parameter sets, and not one frame decoded).
TEST(EveryOutputPlays, ProResKeepsItsProfileAndBroadcastH264InMovDecodes) {
  NEEDS_FFMPEG();
  if (!Has("prores_ks") || !Has("libx264")) {
    GTEST_SKIP() << "this FFmpeg lacks prores_ks or libx264";
  }
  TempDir dir;
  const fs::path d = dir.path();
  ASSERT_EQ(Shell(d, kFfmpeg + "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 1 -c:v prores_ks -profile:v lt "
                               "-pix_fmt yuv422p10le lt.mov\n"),
            "");
  auto run = Kalvento({"denoise", (d / "lt.mov").string(), "-o", (d / "family.mov").string(), "-q"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Probe(d / "family.mov", "v:0", "stream=codec_name,profile"), "prores LT");
  run = Kalvento({"denoise", (d / "lt.mov").string(), "-o", (d / "h264.mov").string(), "-q", "--codec", "libx264",
                  "--encoder-option", "preset=ultrafast"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Probe(d / "h264.mov", "v:0", "stream=codec_tag_string,nb_read_frames"), "avc1 1");
  EXPECT_EQ(Output("ffmpeg -nostdin -v error -i '" + (d / "h264.mov").string() + "' -f null - 2>&1"), "");
}

}  // namespace
}  // namespace kalvento
