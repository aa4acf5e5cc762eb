// SPDX-License-Identifier: LGPL-2.1-or-later
// Media outputs as ffmpeg would write them: frame rates in containers that keep the
// encoder's time base, streams converted for containers that cannot hold them, encoders
// kept quiet and given a bit rate, image sequences, one rate in Y4M, and the real cause
// in messages about media input. Fixtures are made by the ffmpeg program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli_helpers.h"
#include "media_helpers.h"

namespace kalvento {
namespace {

namespace fs = std::filesystem;
using testing::FilesIn;
using testing::Kalvento;
using testing::kFfmpeg;
using testing::Output;
using testing::Probe;
using testing::ReadFile;
using testing::Shell;
using testing::TempDir;
using testing::WriteFile;

// The seconds of sound in a file's first audio stream, decoded.
double AudioSeconds(const fs::path& file) {
  const std::string samples =
      Output(kFfmpeg + "-i '" + file.string() + "' -map 0:a:0 -f s16le -ac 1 -ar 8000 - | wc -c");
  return samples.empty() ? 0 : std::stod(samples) / 2 / 8000;
}

// The frame rate given to the encoder is the stream's, whatever the input's time base
// (1/12800 in MP4, 1/1000 in Matroska): AVI and MXF write the encoder's time base as their
// rate, MPEG-2 refuses rates it does not know, and AVI fills gaps with empty frames.
TEST(MediaOutput, TheFrameRateIsTheStreamsNotTheInputsTimeBase) {
  NEEDS_FFMPEG();
  if (!testing::HaveEncoder("libx264")) GTEST_SKIP() << "this FFmpeg has no libx264 for the MP4 input";
  TempDir fixtures;
  const fs::path f = fixtures.path();
  ASSERT_EQ(Shell(f, kFfmpeg + "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 20 -c:v libx264 -pix_fmt yuv420p in.mp4\n" +
                         kFfmpeg + "-f lavfi -i testsrc=size=64x48:rate=30000/1001 -frames:v 20 -c:v ffv1 in.mkv\n"),
            "");
  struct Case {
    const char* input;
    const char* output;
    const char* expected;  // r_frame_rate, then the frames read
  };
  const Case cases[] = {
      {"in.mp4", "out.avi", "25/1 20"},          {"in.mkv", "out.avi", "30000/1001 20"},
      {"in.mp4", "out.ts", "25/1 20"},           {"in.mkv", "out.ts", "30000/1001 20"},
      {"in.mp4", "out.mxf", "25/1 20"},          {"in.mkv", "out.mxf", "30000/1001 20"},
      {"in.mp4", "out.nut", "25/1 20"},          {"in.mkv", "out.mp4", "30000/1001 20"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path out = dir.path() / c.output;
    const auto run = Kalvento({"denoise", (f / c.input).string(), "-o", out.string(), "-q"});
    ASSERT_EQ(run.status, 0) << c.input << " to " << c.output << ": " << run.err;
    // (MPEG-TS lists its streams twice: in the file and in the program.)
    const std::string probed = Probe(out, "v:0", "stream=r_frame_rate,nb_read_frames");
    EXPECT_TRUE(probed == c.expected || probed == std::string(c.expected) + " " + c.expected)
        << c.input << " to " << c.output << ": " << probed;
    if (fs::path(c.output).extension() == ".avi") {
      // The index counts every frame, empty ones too: one a frame, none between.
      EXPECT_EQ(Probe(out, "v:0", "stream=nb_frames"), "20") << c.input;
    }
  }
}

// The statistics mkvmerge writes for each stream (BPS, NUMBER_OF_FRAMES, ...) describe the
// stream as it was: a stream encoded anew leaves them behind, other tags go with it.
TEST(MediaOutput, StaleStatisticsTagsAreDroppedFromEncodedStreams) {
  NEEDS_FFMPEG();
  TempDir dir;
  const fs::path d = dir.path();
  ASSERT_EQ(Shell(d, kFfmpeg + "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 5 -c:v ffv1 -metadata:s:v "
                               "BPS-eng=123456 -metadata:s:v NUMBER_OF_FRAMES=999 -metadata:s:v "
                               "_STATISTICS_TAGS='BPS NUMBER_OF_FRAMES' -metadata:s:v title=kept in.mkv\n"),
            "");
  const auto run = Kalvento({"denoise", (d / "in.mkv").string(), "-o", (d / "out.mkv").string(), "-q"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string tags =
      Output("ffprobe -v error -select_streams v:0 -show_entries stream_tags -of compact '" + (d / "out.mkv").string() + "'");
  EXPECT_NE(tags.find("title=kept"), std::string::npos) << tags;
  for (const char* stale : {"BPS", "NUMBER_OF_FRAMES", "_STATISTICS_TAGS"}) {
    EXPECT_EQ(tags.find(stale), std::string::npos) << stale << ": " << tags;
  }
}

// Standard output takes any container that needs no seeking, named with --format; one that
// must seek (MP4) is refused with what to give instead.
TEST(MediaOutput, StandardOutputTakesAStreamableContainer) {
  NEEDS_FFMPEG();
  TempDir dir;
  const fs::path d = dir.path();
  ASSERT_EQ(Shell(d, kFfmpeg + "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 5 -c:v ffv1 in.mkv\n"), "");
  for (const char* container : {"matroska", "mpegts"}) {
    const auto run = Kalvento({"denoise", (d / "in.mkv").string(), "-o", "-", "--format", container, "-q"});
    ASSERT_EQ(run.status, 0) << container << ": " << run.err;
    WriteFile(d / "out", run.out);
    EXPECT_EQ(Output("ffprobe -v error -show_entries format=format_name -of csv=p=0 '" + (d / "out").string() + "'"),
              std::string(container == std::string("matroska") ? "\"matroska,webm\"" : "mpegts") + "\n");
    EXPECT_EQ(Probe(d / "out", "v:0", "stream=nb_read_frames").substr(0, 1), "5") << container;
  }
  const auto run = Kalvento({"denoise", (d / "in.mkv").string(), "-o", "-", "--format", "mp4", "-q"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("standard output takes a container that needs no seeking"), std::string::npos) << run.err;
}

// Sound and video stay in sync: a video that starts half a frame off the rate's grid
// (0.54 s at 25 fps, after sound from 0) starts there in the output too, whether its
// encoder keeps each frame's own time (FFV1, x264) or counts in frames of the rate
// (MPEG-2, whose grid is moved as a whole). MPEG-PS delays every stream alike.
TEST(MediaOutput, SoundAndVideoKeepTheirStartOffsets) {
  NEEDS_FFMPEG();
  TempDir fixtures;
  const fs::path f = fixtures.path();
  ASSERT_EQ(Shell(f, kFfmpeg + "-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 "
                               "-map 0:v -map 1:a -c:v ffv1 -c:a mp2 base.mkv\n" +
                         kFfmpeg + "-itsoffset 0.54 -i base.mkv -i base.mkv -map 0:v -map 1:a -c copy late.mkv\n"),
            "");
  // The start of each stream, video first.
  const auto starts = [](const fs::path& file) {
    std::istringstream words(Output("for s in v:0 a:0; do ffprobe -v error -select_streams $s -show_entries "
                                    "stream=start_time -of csv=p=0 '" + file.string() + "' | head -1 | tr -d ,; done"));
    double video = -1, audio = -1;
    words >> video >> audio;
    return std::pair{video, audio};
  };
  const auto [video, audio] = starts(f / "late.mkv");
  // Off the grid of 0.04 s (the copy may round it to the millisecond).
  const double offGrid = std::fmod(video - audio, 0.04);
  ASSERT_TRUE(offGrid > 0.005 && offGrid < 0.035) << video << " " << audio;
  for (const char* output : {"out.mpg", "out.mkv", "out.mp4"}) {
    if (fs::path(output).extension() == ".mp4" && !testing::HaveEncoder("libx264")) {
      std::printf("SKIPPED: this FFmpeg has no libx264 for .mp4\n");
      continue;
    }
    TempDir dir;
    const fs::path out = dir.path() / output;
    const auto run = Kalvento({"denoise", (f / "late.mkv").string(), "-o", out.string(), "-q"});
    ASSERT_EQ(run.status, 0) << output << ": " << run.err;
    const auto [outVideo, outAudio] = starts(out);
    EXPECT_NEAR(outVideo - outAudio, video - audio, 0.001) << output;
    if (fs::path(output).extension() != ".mpg") {
      EXPECT_NEAR(outVideo, video, 0.001) << output;
      EXPECT_NEAR(outAudio, audio, 0.001) << output;
    }
  }
}

// Sound and subtitles that a container cannot hold are converted to its own codecs (a
// note says so), timed as ffmpeg times them; what cannot be converted is left out with a
// warning. Ogg's muxer keeps no list of what it holds: its refusal of AAC is found by
// trying. The sound is at 44.1 kHz, which Opus does not take.
TEST(MediaOutput, StreamsAContainerCannotHoldAreConverted) {
  NEEDS_FFMPEG();
  TempDir fixtures;
  const fs::path f = fixtures.path();
  const std::string srt = "1\n00:00:00,000 --> 00:00:00,600\nHello\n\n2\n00:00:00,600 --> 00:00:01,200\nWorld\n\n";
  WriteFile(f / "in.srt", srt);
  ASSERT_EQ(Shell(f, kFfmpeg +
                         "-f lavfi -i testsrc=size=64x64:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 "
                         "-i in.srt -t 2 -map 0 -map 1 -map 2 -c:v ffv1 -c:a aac -c:s srt in.mkv\n"),
            "");
  const double inputSeconds = AudioSeconds(f / "in.mkv");
  ASSERT_GT(inputSeconds, 1.9);
  struct Case {
    const char* output;
    const char* encoder;    // the video encoder it needs
    const char* streams;    // codec of each stream, as ffprobe lists them
    const char* messages;   // the notes and warnings, in order
    const char* reference;  // ffmpeg's options for the same conversion of the subtitles; "" for none
  };
  const Case cases[] = {
      {"out.webm", "libvpx-vp9", "vp9 opus webvtt",
       "note: stream 1 (aac audio) is converted to opus: the webm container cannot hold aac\n"
       "note: stream 2 (subrip subtitle) is converted to webvtt: the webm container cannot hold subrip\n",
       "-map 0"},
      {"out.mp4", "libx264", "h264 aac mov_text",
       "note: stream 2 (subrip subtitle) is converted to mov_text: the mp4 container cannot hold subrip\n",
       "-map 0 -c:a copy -c:s mov_text"},
      {"out.ogg", "libtheora", "theora vorbis",
       "note: stream 1 (aac audio) is converted to vorbis: the ogg container cannot hold aac\n"
       "warning: stream 2 (subrip subtitle) is left out: the ogg container cannot hold it, and it holds no text "
       "subtitle codec that this FFmpeg encodes\n",
       ""},
  };
  std::string missing;
  for (const Case& c : cases) {
    if (!testing::HaveEncoder(c.encoder)) {
      missing += std::string(" ") + c.output + " (needs " + c.encoder + ")";
      continue;
    }
    TempDir dir;
    const fs::path out = dir.path() / c.output;
    const auto run = Kalvento({"denoise", (f / "in.mkv").string(), "-o", out.string(), "--bitrate", "500k"});
    ASSERT_EQ(run.status, 0) << c.output << ": " << run.err;
    std::string messages;
    for (size_t at = 0, end; (end = run.err.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = run.err.substr(at, end + 1 - at);
      if (line.find(": note: ") != std::string::npos || line.find(": warning: ") != std::string::npos) {
        messages += line.substr(line.find(": ") + 2);
      }
    }
    EXPECT_EQ(messages, c.messages) << c.output;
    EXPECT_EQ(Output("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + out.string() +
                     "' | tr '\\n' ' ' | sed 's/ $//'"),
              c.streams)
        << c.output;
    // The sound is all there: as long as the input's, give or take a frame of the codec.
    EXPECT_NEAR(AudioSeconds(out), inputSeconds, 0.05) << c.output;
    if (*c.reference != 0) {
      const fs::path reference = dir.path() / (std::string("reference") + fs::path(c.output).extension().string());
      ASSERT_EQ(Shell(dir.path(), kFfmpeg + "-i '" + (f / "in.mkv").string() + "' " + c.reference + " '" +
                                      reference.string() + "'\n"),
                "");
      const std::string text = Output(kFfmpeg + "-i '" + out.string() + "' -map 0:s -f srt -");
      EXPECT_EQ(text, Output(kFfmpeg + "-i '" + reference.string() + "' -map 0:s -f srt -")) << c.output;
      EXPECT_NE(text.find("Hello"), std::string::npos) << c.output;
    }
  }
  if (!missing.empty()) GTEST_SKIP() << "this FFmpeg lacks encoders, not tried:" << missing;
}

// Encoders that print on their own (x265, SVT-AV1) say nothing with --quiet.
class QuietEncoder : public ::testing::TestWithParam<const char*> {};

TEST_P(QuietEncoder, SaysNothingWithQuiet) {
  NEEDS_FFMPEG();
  if (!testing::HaveEncoder(GetParam())) GTEST_SKIP() << "this FFmpeg has no " << GetParam() << " encoder";
  TempDir dir;
  const fs::path d = dir.path();
  ASSERT_EQ(Shell(d, kFfmpeg + "-f lavfi -i testsrc=size=64x64:rate=25 -frames:v 4 -pix_fmt yuv420p -c:v ffv1 in.mkv\n"),
            "");
  const auto run = Kalvento({"denoise", (d / "in.mkv").string(), "-o", (d / "out.mkv").string(), "--codec", GetParam(),
                             "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Probe(d / "out.mkv", "v:0", "stream=nb_read_frames"), "4");
}

INSTANTIATE_TEST_SUITE_P(Encoders, QuietEncoder,
                         ::testing::Values("libx265", "libsvtav1", "libaom-av1", "librav1e", "libvpx-vp9", "libx264"),
                         [](const ::testing::TestParamInfo<const char*>& encoder) {
                           std::string name;
                           for (const char* c = encoder.param; *c != 0; ++c) name += std::isalnum(*c) ? *c : '_';
                           return name;
                         });

// --bitrate sets the rate of encoders without a constant rate factor (MPEG-2 here, the
// default of .ts); without it MPEG-2 encodes at a fixed quantiser scale, never at FFmpeg's
// fallback of 200 kb/s, and there is nothing to note.
TEST(MediaOutput, BitrateSetsTheRateOfEncodersWithoutCrf) {
  NEEDS_FFMPEG();
  TempDir dir;
  const fs::path d = dir.path();
  // Three seconds.
  ASSERT_EQ(Shell(d, kFfmpeg + "-f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 75 -vf noise=alls=8:allf=t "
                               "-c:v ffv1 in.mkv\n"),
            "");
  // The bits per second of the output at `rate` ("" for none), and what was said.
  auto encode = [&](const std::string& rate, std::string* err) -> double {
    const fs::path out = d / ("out" + rate + ".ts");
    std::vector<std::string> args = {"denoise", (d / "in.mkv").string(), "-o", out.string()};
    if (!rate.empty()) args.insert(args.end(), {"--bitrate", rate});
    const auto run = Kalvento(args);
    EXPECT_EQ(run.status, 0) << run.err;
    *err = run.err;
    return run.status == 0 ? static_cast<double>(fs::file_size(out)) * 8 / 3 : 0;
  };
  std::string err;
  const double plain = encode("", &err);
  EXPECT_EQ(err.find("note:"), std::string::npos) << err;
  EXPECT_GT(plain, 1e6);
  // MPEG-2's rate control over three seconds, with MPEG-TS's own bytes, meets the
  // target only roughly (as it does for ffmpeg -b:v).
  const double low = encode("500k", &err);
  EXPECT_EQ(err.find("note:"), std::string::npos) << err;
  EXPECT_GT(low, 250e3);
  EXPECT_LT(low, 1e6);
  const double high = encode("2M", &err);
  EXPECT_GT(high, 1e6);
  EXPECT_LT(high, 4e6);
  EXPECT_GT(high, 2 * low);
}

// Usage errors of --bitrate: a rate that is not one, and --crf beside it.
TEST(MediaOutput, BitrateUsageErrors) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bitrate", "fast"}, "--bitrate must be bits per second such as 4M or 800k (at least 1k), got 'fast'"},
      {{"--bitrate", "4X"}, "--bitrate must be bits per second such as 4M or 800k (at least 1k), got '4X'"},
      {{"--bitrate", "12"}, "--bitrate must be bits per second such as 4M or 800k (at least 1k), got '12'"},
      {{"--bitrate", "4M", "--crf", "20"}, "give --crf or --bitrate, not both"},
  };
  for (const auto& [options, message] : cases) {
    std::vector<std::string> args = {"denoise", "in.mkv", "-o", "out.mp4"};
    args.insert(args.end(), options.begin(), options.end());
    const auto run = Kalvento(args);
    EXPECT_EQ(run.status, 2) << message;
    EXPECT_EQ(run.err, "kalvento denoise: " + message + "\n");
  }
}

// An image sequence in and out, numbered as ffmpeg numbers it (from 1 when writing); the
// pictures appear only when all are done, and a longer sequence left from before is
// pointed out.
TEST(MediaOutput, ImageSequencesInAndOut) {
  NEEDS_FFMPEG();
  TempDir dir;
  const fs::path d = dir.path();
  fs::create_directory(d / "in");
  fs::create_directory(d / "ref");
  fs::create_directory(d / "out");
  ASSERT_EQ(Shell(d, kFfmpeg + "-f lavfi -i testsrc=size=48x32:rate=25 -frames:v 5 in/img%03d.png\n" + kFfmpeg +
                         "-i in/img%03d.png ref/img%03d.png\n"),
            "");
  const auto run =
      Kalvento({"denoise", (d / "in/img%03d.png").string(), "-o", (d / "out/img%03d.png").string(), "-q"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto sorted = [](std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(sorted(FilesIn(d / "out")), sorted(FilesIn(d / "ref")));
  EXPECT_EQ(Probe(d / "out/img%03d.png", "v:0", "stream=codec_name,width,height,nb_read_frames"), "png 48 32 5");
  // The first frame passes the filter unchanged: it comes back as its picture, pixel for
  // pixel (the RGB samples as read, not their round trip through 4:4:4 YUV).
  const std::string before = Output(kFfmpeg + "-i '" + (d / "in/img001.png").string() + "' -f rawvideo -");
  const std::string after = Output(kFfmpeg + "-i '" + (d / "out/img001.png").string() + "' -f rawvideo -");
  ASSERT_FALSE(before.empty());
  EXPECT_TRUE(before == after);

  // Y4M from the sequence and back into one.
  ASSERT_EQ(Kalvento({"denoise", (d / "in/img%03d.png").string(), "-o", (d / "seq.y4m").string(), "-q"}).status, 0);
  EXPECT_EQ(Probe(d / "seq.y4m", "v:0", "stream=r_frame_rate,nb_read_frames"), "25/1 5");

  // Six pictures from before: the sixth is not part of the new output.
  WriteFile(d / "out/img006.png", ReadFile(d / "ref/img001.png"));
  const auto again = Kalvento({"denoise", (d / "seq.y4m").string(), "-o", (d / "out/img%03d.png").string(), "-y"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("warning: '" + (d / "out/img006.png").string() +
                           "' and any pictures after it were there before: they are not part of this output, which "
                           "has 5 pictures\n"),
            std::string::npos)
      << again.err;
}

// Y4M holds one frame rate: a variable-rate input says which rate its frames now play at.
TEST(MediaOutput, AVariableRateInputWrittenAsY4mWarns) {
  NEEDS_FFMPEG();
  TempDir dir;
  const fs::path d = dir.path();
  // Ten frames 1/25 s apart, then ten 1/5 s apart.
  ASSERT_EQ(Shell(d, kFfmpeg + "-f lavfi -i testsrc=size=32x32:rate=25 -frames:v 20 "
                               "-vf \"setpts='if(lt(N,10),N,10+(N-10)*5)/(25*TB)'\" -vsync vfr -c:v ffv1 vfr.mkv\n" +
                               kFfmpeg + "-f lavfi -i testsrc=size=32x32:rate=25 -frames:v 20 -c:v ffv1 cfr.mkv\n"),
            "");
  const auto variable = Kalvento({"denoise", (d / "vfr.mkv").string(), "-o", (d / "out.y4m").string()});
  ASSERT_EQ(variable.status, 0) << variable.err;
  EXPECT_EQ(variable.err.rfind("kalvento denoise: warning: the input has a variable frame rate (frames 0.040 to 0.200 "
                               "s apart) and Y4M holds one: '" +
                                   (d / "out.y4m").string() +
                                   "' plays its 20 frames at 25 fps, 0.80 s where the input lasts 2.24 s\n",
                               0),
            0u)
      << variable.err;
  EXPECT_EQ(ReadFile(d / "out.y4m").substr(0, 26), "YUV4MPEG2 W32 H32 F25:1 Ip");
  // Kept to one rate: no warning (the rest of the output is the summary line).
  const auto constant = Kalvento({"denoise", (d / "cfr.mkv").string(), "-o", "-"});
  ASSERT_EQ(constant.status, 0) << constant.err;
  EXPECT_EQ(constant.err.find("warning"), std::string::npos) << constant.err;
  // Into a container that keeps timestamps, the timing is kept and nobody is warned.
  const auto mkv = Kalvento({"denoise", (d / "vfr.mkv").string(), "-o", (d / "out.mkv").string()});
  ASSERT_EQ(mkv.status, 0) << mkv.err;
  EXPECT_EQ(mkv.err.find("warning"), std::string::npos) << mkv.err;
  const std::string timestamps = "packet=pts_time";
  EXPECT_EQ(Probe(d / "out.mkv", "v:0", timestamps), Probe(d / "vfr.mkv", "v:0", timestamps));
}

// An MP4 whose index follows its media cannot be read from a pipe, and the message says
// so; the same file with its index first is read from the pipe.
TEST(MediaOutput, AnMp4WithItsIndexAtTheEndFromAPipeSaysSo) {
  NEEDS_FFMPEG();
  if (!testing::HaveEncoder("libx264")) GTEST_SKIP() << "this FFmpeg has no libx264";
  TempDir dir;
  const fs::path d = dir.path();
  // Larger than what FFmpeg holds in its read buffer, so the data is really gone.
  ASSERT_EQ(Shell(d, kFfmpeg + "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 10 -vf noise=alls=40:allf=t "
                               "-c:v libx264 -qp 0 end.mp4\n" +
                               kFfmpeg + "-i end.mp4 -c copy -movflags +faststart front.mp4\n"),
            "");
  ASSERT_GT(fs::file_size(d / "end.mp4"), 200000u);
  const auto end = Kalvento({"denoise", "-", "-o", (d / "out.mkv").string(), "-q"}, ReadFile(d / "end.mp4"));
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.err,
            "kalvento denoise: standard input: this file has its index (moov atom) after the media data, which cannot "
            "be read from a pipe: name the file instead of -, or move the index to the front first (ffmpeg -i IN -c "
            "copy -movflags +faststart OUT.mp4)\n");
  EXPECT_FALSE(fs::exists(d / "out.mkv"));
  const auto front = Kalvento({"denoise", "-", "-o", (d / "out.mkv").string(), "-q"}, ReadFile(d / "front.mp4"));
  EXPECT_EQ(front.status, 0) << front.err;
  EXPECT_EQ(Probe(d / "out.mkv", "v:0", "stream=nb_read_frames"), "10");
}

}  // namespace
}  // namespace kalvento
