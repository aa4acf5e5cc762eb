// SPDX-License-Identifier: LGPL-2.1-or-later
// Media files other than Y4M through FFmpeg's libraries: in, out, audio kept, tags kept,
// pictures, and every kind of bad media input. Fixtures are made by the ffmpeg program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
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
using testing::Output;
using testing::PacketBytes;
using testing::Probe;
using testing::ReadFile;
using testing::Shell;
using testing::StartWithInputPipe;
using testing::TempDir;
using testing::WaitForExit;
using testing::WriteFile;
using testing::LumaPsnr;

const std::string& kQuiet = testing::kFfmpeg;

// The done-when case: noisy H.264 with AAC in; FFV1 and H.264 out, the audio packets
// unchanged, every frame there at the same rate, and closer to the clean original.
TEST(MediaFiles, AnMp4WithAudioComesOutAsMkvAndMp4) {
  NEEDS_FFMPEG();
  TempDir dir;
  const fs::path d = dir.path();
  ASSERT_EQ(
      Shell(d, kQuiet + "-f lavfi -i testsrc=size=96x64:rate=25 -frames:v 25 -pix_fmt yuv420p clean.y4m\n" + kQuiet +
                   "-i clean.y4m -f lavfi -t 1 -i sine=frequency=440:sample_rate=48000 -vf noise=alls=24:allf=t "
                   "-c:v libx264 -qp 0 -pix_fmt yuv420p -c:a aac noisy.mp4\n"),
      "");
  const std::string audio = PacketBytes(d / "noisy.mp4", "a:0");
  ASSERT_GT(audio.size(), 1000u);
  const double noisyPsnr = LumaPsnr(d / "clean.y4m", d / "noisy.mp4");
  for (const auto& [name, codec] : {std::pair("out.mkv", "ffv1"), std::pair("out.mp4", "h264")}) {
    const auto run = Kalvento({"denoise", (d / "noisy.mp4").string(), "-o", (d / name).string(), "-q"});
    ASSERT_EQ(run.status, 0) << name << ": " << run.err;
    EXPECT_EQ(run.err, "") << name;
    EXPECT_EQ(Probe(d / name, "v:0", "stream=codec_name,r_frame_rate,nb_read_frames"), std::string(codec) + " 25/1 25")
        << name;
    EXPECT_TRUE(PacketBytes(d / name, "a:0") == audio) << name << ": the audio packets differ";
    EXPECT_GT(LumaPsnr(d / "clean.y4m", d / name), noisyPsnr + 0.3) << name;
  }
}

// Subtitles are copied like sound; a container that cannot hold them gets them converted
// to a text codec it holds, with a note, and one that holds no text at all a warning.
TEST(MediaFiles, SubtitlesAreCopiedConvertedOrLeftOutWithAWarning) {
  NEEDS_FFMPEG();
  TempDir dir;
  const fs::path d = dir.path();
  const std::string srt = "1\n00:00:00,000 --> 00:00:00,500\nHello\n\n2\n00:00:00,500 --> 00:00:01,000\nWorld\n\n";
  WriteFile(d / "in.srt", srt);
  ASSERT_EQ(Shell(d, kQuiet + "-f lavfi -i testsrc=size=32x32:rate=10 -i in.srt -t 1 -c:v ffv1 -c:s srt in.mkv\n"), "");
  const std::string subtitles = PacketBytes(d / "in.mkv", "s:0");
  ASSERT_NE(subtitles, "");
  const auto run = Kalvento({"denoise", (d / "in.mkv").string(), "-o", (d / "out.mkv").string(), "-q"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(PacketBytes(d / "out.mkv", "s:0") == subtitles);

  const auto mp4 = Kalvento({"denoise", (d / "in.mkv").string(), "-o", (d / "out.mp4").string()});
  ASSERT_EQ(mp4.status, 0) << mp4.err;
  EXPECT_EQ(mp4.err.rfind("kalvento denoise: note: stream 1 (subrip subtitle) is converted to mov_text: the mp4 "
                          "container cannot hold subrip\n",
                          0),
            0u)
      << mp4.err;
  EXPECT_EQ(Probe(d / "out.mp4", "s", "stream=codec_name"), "mov_text");
  EXPECT_EQ(Output(kQuiet + "-i '" + (d / "out.mp4").string() + "' -map 0:s -f srt -"), srt);

  const auto avi = Kalvento({"denoise", (d / "in.mkv").string(), "-o", (d / "out.avi").string()});
  ASSERT_EQ(avi.status, 0) << avi.err;
  EXPECT_EQ(avi.err.rfind("kalvento denoise: warning: stream 1 (subrip subtitle) is left out: the avi container "
                          "cannot hold it, and it holds no text subtitle codec that this FFmpeg encodes\n",
                          0),
            0u)
      << avi.err;
  EXPECT_EQ(Probe(d / "out.avi", "s", "stream=codec_name"), "");
}

// Pixel formats that Y4M holds go in exactly (the first frame, which the filter hands back
// unchanged, comes out bit for bit through lossless FFV1), and the stream's tags come out.
TEST(MediaFiles, ExactFormatsAndTagsCarryOver) {
  NEEDS_FFMPEG();
  struct Case {
    const char* pixelFormat;
    const char* tags;          // ffmpeg options that set the tags of the input
    const char* y4mColour;     // the C tag of the Y4M written from it
    const char* outputFormat;  // what the FFV1 output holds
  };
  const Case cases[] = {
      {"yuv420p",
       "-r 30000/1001 -color_range tv -colorspace bt709 -color_primaries bt709 -color_trc bt709 "
       "-chroma_sample_location left",
       "C420mpeg2", "yuv420p"},
      {"yuv422p10le",
       "-r 25 -color_range pc -colorspace bt470bg -color_primaries bt470bg -color_trc gamma28 -field_order tt",
       "C422p10", "yuv422p10le"},
      {"gray16le", "-r 10", "Cmono16", "gray16le"},
      {"yuvj444p", "-r 24", "C444", "yuv444p"},
      {"yuv411p", "-r 50 -field_order bb", "C411", "yuv411p"},
  };
  const std::string tags = "stream=r_frame_rate,color_range,color_space,color_primaries,color_transfer,field_order";
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path d = dir.path();
    ASSERT_EQ(Shell(d, kQuiet + "-f lavfi -i testsrc=size=64x32:rate=5 -frames:v 3 -vf noise=alls=10:allf=t " + c.tags +
                           " -pix_fmt " + c.pixelFormat + " -c:v ffv1 in.mkv\n"),
              "")
        << c.pixelFormat;
    const auto run = Kalvento({"denoise", (d / "in.mkv").string(), "-o", (d / "out.mkv").string(), "-q"});
    ASSERT_EQ(run.status, 0) << c.pixelFormat << ": " << run.err;
    EXPECT_EQ(Probe(d / "out.mkv", "v:0", tags), Probe(d / "in.mkv", "v:0", tags)) << c.pixelFormat;
    EXPECT_EQ(Probe(d / "out.mkv", "v:0", "stream=pix_fmt,nb_read_frames"), std::string(c.outputFormat) + " 3")
        << c.pixelFormat;
    const std::string firstFrame = " -frames:v 1 -f rawvideo -pix_fmt " + std::string(c.outputFormat) + " - | md5sum";
    EXPECT_EQ(Output(kQuiet + "-i '" + (d / "out.mkv").string() + "'" + firstFrame),
              Output(kQuiet + "-i '" + (d / "in.mkv").string() + "'" + firstFrame))
        << c.pixelFormat;

    const auto y4m = Kalvento({"denoise", (d / "in.mkv").string(), "-o", "-", "-q"});
    ASSERT_EQ(y4m.status, 0) << c.pixelFormat << ": " << y4m.err;
    const std::string header = y4m.out.substr(0, y4m.out.find('\n'));
    EXPECT_NE(header.find(std::string(" ") + c.y4mColour), std::string::npos) << header;
  }
}

// Formats that Y4M does not hold come in as the nearest one, close to what ffmpeg itself
// makes of them.
TEST(MediaFiles, OtherPixelFormatsAreConverted) {
  NEEDS_FFMPEG();
  const std::pair<const char*, const char*> cases[] = {
      {"rgb24", "444"},        {"bgra", "444"},           {"nv12", "420jpeg"},
      {"yuva420p", "420jpeg"}, {"yuv410p", "420jpeg"},    {"yuv440p", "444"},
      {"yuyv422", "422"},      {"yuv420p12be", "420p12"}, {"gray12be", "mono12"},
  };
  for (const auto& [pixelFormat, colour] : cases) {
    TempDir dir;
    const fs::path d = dir.path();
    ASSERT_EQ(Shell(d, kQuiet + "-f lavfi -i testsrc=size=64x32:rate=5 -frames:v 2 -pix_fmt " + pixelFormat +
                           " -c:v rawvideo in.nut\n"),
              "")
        << pixelFormat;
    const auto run = Kalvento({"denoise", (d / "in.nut").string(), "-o", (d / "out.y4m").string(), "-q"});
    ASSERT_EQ(run.status, 0) << pixelFormat << ": " << run.err;
    const std::string out = ReadFile(d / "out.y4m");
    const std::string header = out.substr(0, out.find('\n')) + " ";
    const size_t tag = header.find(" C");
    ASSERT_NE(tag, std::string::npos) << header;
    const std::string layout = header.substr(tag + 2, header.find(' ', tag + 1) - tag - 2);
    EXPECT_EQ(layout, colour) << pixelFormat;
    // ffmpeg's own conversion of the same frames, into the same layout.
    const std::string ffmpegFormat = layout.rfind("mono", 0) == 0   ? "gray" + layout.substr(4) + "le"
                                     : layout.rfind("420p", 0) == 0 ? "yuv420p" + layout.substr(4) + "le"
                                     : layout == "444"              ? "yuv444p"
                                     : layout == "422"              ? "yuv422p"
                                                                    : "yuv420p";
    ASSERT_EQ(Shell(d, kQuiet + "-i in.nut -pix_fmt " + ffmpegFormat + " -strict -1 ref.y4m\n"), "") << pixelFormat;
    EXPECT_GT(LumaPsnr(d / "ref.y4m", d / "out.y4m"), 30.0) << pixelFormat;
  }
}

// Every kind of bad media input or impossible output: one line on standard error, a
// non-zero exit status, nothing left in the output folder.
TEST(MediaFiles, BadMediaGetsOneLineAndLeavesNoOutput) {
  NEEDS_FFMPEG();
  TempDir fixtures;
  const fs::path f = fixtures.path();
  ASSERT_EQ(Shell(f, kQuiet +
                         "-f lavfi -i testsrc=size=32x32:rate=5 -f lavfi -i sine=sample_rate=8000 -frames:v 3 "
                         "-t 0.6 -c:v ffv1 -c:a pcm_s16le in.mkv\n" +
                         kQuiet + "-f lavfi -i sine -t 0.2 in.wav\n" + kQuiet +
                         "-f lavfi -i testsrc=size=32x32:rate=5 -frames:v 3 -c:v png png.mkv\n"),
            "");
  // PNG frames whose signature is broken, all of them (one broken frame among good ones is
  // kept apart: media_habits_test.cpp).
  std::string allBroken = ReadFile(f / "png.mkv");
  for (size_t at = 0; (at = allBroken.find("\x89PNG", at)) != std::string::npos; ++at) allBroken[at + 3] = 'X';
  WriteFile(f / "undecodable.mkv", allBroken);
  WriteFile(f / "junk.mkv", testing::RandomBytes(3000, 5));
  WriteFile(f / "empty.mp4", "");

  struct Case {
    const char* input;
    std::vector<std::string> options;
    const char* output;
    const char* message;  // part of the line after "kalvento denoise: "
    int status = 1;       // 2: the options ask for what the output cannot do (a usage error)
  };
  const Case cases[] = {
      {"in.wav", {}, "out.mkv", "in.wav: no video stream (only pcm_s16le audio)"},
      {"junk.mkv", {}, "out.mkv", "junk.mkv: not a video file FFmpeg can read (Invalid data found"},
      {"undecodable.mkv", {}, "out.mkv", "undecodable.mkv: the video stream (png video) has no frame that decodes"},
      {"in.mkv", {"--stream", "1"}, "out.mkv", "in.mkv: stream 1 is pcm_s16le audio, not video"},
      {"in.mkv", {"--stream", "9"}, "out.mkv", "in.mkv: there is no stream 9 (the streams are 0 to 1)"},
      {"in.mkv", {"--codec", "nosuch"}, "out.mkv", "the video encoder 'nosuch' is not in this build's FFmpeg", 2},
      {"in.mkv", {"--codec", "aac"}, "out.mkv", "'aac' is not a video encoder", 2},
      {"in.mkv", {"--codec", "ffv1"}, "out.mp4", "the mp4 container cannot hold ffv1 video", 2},
      {"empty.mp4", {}, "out.mkv", "empty.mp4: the file is empty, not a media file"},
      {"in.mkv", {}, ".", "' is a directory: name the output file"},
      {"in.mkv", {"--crf", "20"}, "out.mkv", "--crf does not apply to the ffv1 encoder", 2},
      {"in.mkv", {"--bitrate", "2M"}, "out.mkv", "--bitrate does not apply to the ffv1 encoder (it is lossless)", 2},
      {"in.mkv",
       {},
       "one.png",
       "names one picture, not a sequence: put the frame number in the name, as in "
       "one%03d.png"},
      {"in.mkv", {}, "out.xyz", "cannot tell the container from the name", 2},
      {"in.mkv", {"--format", "nosuch"}, "out.mkv", "--format nosuch is not a container FFmpeg writes", 2},
  };
  for (const Case& c : cases) {
    TempDir out;
    std::vector<std::string> args = {"denoise", (f / c.input).string(), "-o", (out.path() / c.output).string()};
    for (const std::string& option : c.options) {
      args.push_back(option.rfind("OUTDIR", 0) == 0 ? out.path().string() + option.substr(6) : option);
    }
    const auto run = Kalvento(args);
    EXPECT_EQ(run.status, c.status) << c.message << "\n  stderr: " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.message << "\n  stderr: " << run.err;
    EXPECT_EQ(run.err.rfind("kalvento denoise: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(FilesIn(out.path()).empty()) << c.message;
  }
}

// Ctrl-C while a media stream arrives on standard input: the run stops between frames,
// says how many were done and removes its temporary output (a file, or the folder of an
// image sequence).
TEST(MediaFiles, AnInterruptedRunSaysHowFarItGotAndLeavesNoOutput) {
  NEEDS_FFMPEG();
  TempDir fixtures;
  ASSERT_EQ(Shell(fixtures.path(), kQuiet + "-f lavfi -i testsrc=size=32x32:rate=25 -frames:v 300 -c:v ffv1 in.nut\n"),
            "");
  const std::string stream = ReadFile(fixtures.path() / "in.nut");
  for (const char* name : {"out.mkv", "out%03d.png"}) {
    TempDir dir;
    const std::string out = (dir.path() / name).string();
    const std::string err = (fixtures.path() / "err").string();
    const auto program = StartWithInputPipe({KALVENTO_PROGRAM, "denoise", "-", "-o", out, "-q"}, err);
    ASSERT_GT(program.pid, 0);
    // Most of the stream (more than FFmpeg reads to learn its format): the program decodes
    // what it has, writes, and waits for more.
    const size_t part = stream.size() * 3 / 4;
    ASSERT_EQ(write(program.input, stream.data(), part), static_cast<ssize_t>(part));
    // The temporary file, or the sequence's folder with a picture in it.
    const size_t expected = std::string(name).find('%') != std::string::npos ? 2 : 1;
    auto made = [&] {
      std::error_code ignored;
      size_t count = 0;
      for (auto it = fs::recursive_directory_iterator(dir.path(), ignored); it != fs::recursive_directory_iterator();
           it.increment(ignored)) {
        ++count;
      }
      return count;
    };
    for (int wait = 0; made() < expected && wait < 30000; ++wait) usleep(1000);
    EXPECT_GE(made(), expected) << name << ": no temporary output appeared";
    kill(program.pid, SIGINT);
    close(program.input);
    EXPECT_EQ(WaitForExit(program.pid), 1) << name;
    const std::string message = ReadFile(err);
    // "interrupted after N frame(s); 'OUT' is not written"
    const std::string head = "kalvento denoise: interrupted after ";
    const std::string tail = "; '" + out + "' is not written\n";
    ASSERT_EQ(message.rfind(head, 0), 0u) << message;
    const size_t digits = message.find_first_not_of("0123456789", head.size());
    EXPECT_GT(digits, head.size()) << message;
    const std::string rest = message.substr(digits);
    EXPECT_TRUE(rest == " frames" + tail || rest == " frame" + tail) << message;
    EXPECT_TRUE(FilesIn(dir.path()).empty()) << name;
  }
}

// ffprobe's width and height of a picture, and its pixels as RGB.
std::pair<std::string, std::string> Picture(const fs::path& png) {
  return {Probe(png, "v:0", "stream=codec_name,width,height"),
          Output(kQuiet + "-i '" + png.string() + "' -f rawvideo -pix_fmt rgb24 -")};
}

TEST(MediaFiles, PreviewAndPlotPicturesOpen) {
  NEEDS_FFMPEG();
  TempDir dir;
  const fs::path d = dir.path();
  ASSERT_EQ(
      Kalvento({"sample", "-o", (d / "noisy.y4m").string(), "--clean", (d / "clean.y4m").string(), "--frames", "4"})
          .status,
      0);
  // Frame 0 restarts the recursion, so both halves are the same; the last one is filtered.
  for (const auto& [name, frame] : {std::pair("first.png", "0"), std::pair("last.png", "")}) {
    std::vector<std::string> args = {"denoise",   (d / "noisy.y4m").string(), "-o", (d / "out.y4m").string(), "-q",
                                     "--preview", (d / name).string(), "-y"};
    if (*frame != 0) args.insert(args.end(), {"--preview-frame", frame});
    const auto run = Kalvento(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto [shape, rgb] = Picture(d / name);
    // Two 720 x 480 frames and a gap of 8, under a band of labels.
    EXPECT_EQ(shape, "png 1448 508") << name;
    ASSERT_EQ(rgb.size(), 1448u * 508 * 3) << name;
    size_t differing = 0;
    for (size_t row = 28; row < 508; ++row) {
      const size_t left = row * 1448 * 3;
      differing += rgb.compare(left, 720 * 3, rgb, left + 728 * 3, 720 * 3) != 0;
    }
    if (*frame != 0) {
      EXPECT_EQ(differing, 0u) << name;
    } else {
      EXPECT_GT(differing, 400u) << name;
    }
  }
  for (const char* options : {"", "--per-frame"}) {
    std::vector<std::string> args = {"compare", (d / "clean.y4m").string(), (d / "out.y4m").string(), "-y", "--plot",
                                     (d / "plot.png").string()};
    if (*options != 0) args.push_back(options);
    const auto run = Kalvento(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto [shape, rgb] = Picture(d / "plot.png");
    EXPECT_EQ(shape, "png 720 360");
    EXPECT_EQ(rgb.size(), 720u * 360 * 3);
  }
  // The unfiltered clip as a third line: it must match the others.
  const auto withRef = Kalvento({"compare", (d / "clean.y4m").string(), (d / "out.y4m").string(), "--plot",
                                 (d / "ref.png").string(), "--plot-ref", (d / "noisy.y4m").string()});
  ASSERT_EQ(withRef.status, 0) << withRef.err;
  EXPECT_EQ(Picture(d / "ref.png").first, "png 720 360");
  ASSERT_EQ(Kalvento({"sample", "-o", (d / "short.y4m").string(), "--frames", "3"}).status, 0);
  const auto shorter = Kalvento({"compare", (d / "clean.y4m").string(), (d / "out.y4m").string(), "--plot",
                                 (d / "short.png").string(), "--plot-ref", (d / "short.y4m").string()});
  // Clips of different lengths: the common frames, and a note.
  EXPECT_EQ(shorter.status, 0);
  EXPECT_NE(shorter.err.find("note: " + (d / "short.y4m").string() + " ends after 3 frames, "), std::string::npos)
      << shorter.err;
  EXPECT_EQ(Picture(d / "short.png").first, "png 720 360");
  // A crop at 100 %: given, or by default above 1280 pixels wide.
  const auto cropped = Kalvento({"denoise", (d / "noisy.y4m").string(), "-o", (d / "out.y4m").string(), "-q", "-y",
                                 "--preview", (d / "crop.png").string(), "--preview-crop", "100,40,200,120"});
  ASSERT_EQ(cropped.status, 0) << cropped.err;
  EXPECT_EQ(Picture(d / "crop.png").first, "png 408 144");  // two lines of labels at 1:1 above 120 lines
  ASSERT_EQ(Shell(d, kQuiet + "-i noisy.y4m -vf scale=1920:1080 -frames:v 2 -f yuv4mpegpipe wide.y4m\n"), "");
  const auto wide = Kalvento({"denoise", (d / "wide.y4m").string(), "-o", (d / "out.y4m").string(), "-q", "-y",
                              "--preview", (d / "wide.png").string()});
  ASSERT_EQ(wide.status, 0) << wide.err;
  EXPECT_EQ(Picture(d / "wide.png").first, "png 1288 528");  // 640 x 480 crops
  // Identical clips: every PSNR infinite, still a plot.
  ASSERT_EQ(
      Kalvento({"compare", (d / "clean.y4m").string(), (d / "clean.y4m").string(), "--plot", (d / "same.png").string()})
          .status,
      0);
  EXPECT_EQ(Picture(d / "same.png").first, "png 720 360");
}

// Builds without FFmpeg say so, for input, output and pictures alike.
TEST(MediaFiles, ABuildWithoutFfmpegSaysWhatItReads) {
  if (KALVENTO_WITH_FFMPEG) GTEST_SKIP() << "built with FFmpeg";
  TempDir dir;
  const fs::path d = dir.path();
  WriteFile(d / "in.mkv", "\x1a\x45\xdf\xa3 not really Matroska");
  WriteFile(d / "in.y4m", testing::Y4m("YUV4MPEG2 W8 H8 Cmono", {std::string(64, 'a')}));
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"denoise", (d / "in.mkv").string(), "-o", (d / "out.y4m").string()}, "in.mkv: this build reads only Y4M; "},
      {{"denoise", (d / "in.y4m").string(), "-o", (d / "out.mkv").string()}, "this build writes only Y4M"},
      {{"denoise", (d / "in.y4m").string(), "-o", (d / "out.y4m").string(), "--preview", (d / "p.png").string()},
       "this build cannot write PNG pictures"},
      {{"compare", (d / "in.y4m").string(), (d / "in.y4m").string(), "--plot", (d / "p.png").string()},
       "this build cannot write PNG pictures"},
  };
  for (const auto& [args, message] : cases) {
    const auto run = Kalvento(args);
    EXPECT_EQ(run.status, 1) << message;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(d / "out.y4m") || fs::exists(d / "out.mkv") || fs::exists(d / "p.png")) << message;
  }
}

}  // namespace
}  // namespace kalvento
