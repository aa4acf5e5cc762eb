// SPDX-License-Identifier: LGPL-2.1-or-later
// Media output that can be handed on as it is: the video's side data and chapters kept,
// a quality of its own for every lossy encoder, the encoder's options in the user's hands,
// fields kept as fields, damaged input kept frame by frame with a status that says so,
// ffmpeg's habits (-y, -n, --start, --duration, --format), image sequences from any
// number. Fixtures are made in each test by the ffmpeg program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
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
using testing::LumaPsnr;

// The lines of `err` that are notes or warnings, each from after "kalvento denoise: ".
std::string Messages(const std::string& err) {
  std::string messages;
  for (size_t at = 0, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = err.substr(at, end + 1 - at);
    if (line.find(": note: ") != std::string::npos || line.find(": warning: ") != std::string::npos) {
      messages += line.substr(line.find(": ") + 2);
    }
  }
  return messages;
}

std::string Frames(const fs::path& file) { return Probe(file, "v:0", "stream=nb_read_frames"); }

// A phone clip held upright by its display matrix: `matrix` (a, b, c, d of the 3 x 3, whose
// point (p, q) shows at (a p + c q, b p + d q)) written into an MP4's track header by hand,
// as ffmpeg 5 has no option to write one.
void WriteRotatedMp4(const fs::path& dir, const std::string& name, const std::string& encoding,
                     const std::array<int32_t, 4>& matrix) {
  ASSERT_EQ(Shell(dir, kFfmpeg + "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 5 -c:v libx264 " + encoding +
                           " flat.mp4\n"),
            "");
  std::string mp4 = ReadFile(dir / "flat.mp4");
  const size_t tkhd = mp4.find("tkhd");
  ASSERT_NE(tkhd, std::string::npos);
  // Version 0: flags, two times, the track, a reserved word, the duration, 8 reserved
  // bytes, layer, group, volume and 2 reserved bytes; then the 3 x 3 matrix, big-endian.
  const int32_t whole[9] = {matrix[0] * 65536, matrix[1] * 65536, 0, matrix[2] * 65536, matrix[3] * 65536, 0, 0, 0,
                            0x40000000};
  size_t at = tkhd + 4 + 40;
  for (const int32_t value : whole) {
    const auto bits = static_cast<uint32_t>(value);
    for (int shift = 24; shift >= 0; shift -= 8) mp4[at++] = static_cast<char>((bits >> shift) & 0xff);
  }
  WriteFile(dir / name, mp4);
}

std::string Rotation(const fs::path& file) { return Probe(file, "v:0", "stream_side_data=rotation"); }

// The decoded frames of a file, as ffmpeg gives them: turned as its display matrix says
// (ffmpeg's autorotate), or as stored.
std::string Pixels(const fs::path& file, bool turned) {
  return Output("ffmpeg -nostdin -v error " + std::string(turned ? "" : "-noautorotate ") + "-i '" + file.string() +
                "' -f rawvideo - | md5sum");
}

// The preview of a phone's clip is drawn as the clip is shown: each half turned as the
// display matrix says (the picture of the same clip without the matrix, turned), the band
// of text above them upright.
TEST(MediaHandover, ThePreviewOfARotatedClipIsUpright) {
  NEEDS_FFMPEG();
  if (!testing::HaveEncoder("libx264")) GTEST_SKIP() << "this FFmpeg has no libx264";
  TempDir dir;
  const fs::path d = dir.path();
  WriteRotatedMp4(d, "r90.mp4", "-pix_fmt yuv420p", {0, 1, -1, 0});  // leaves flat.mp4, the same without it
  // A picture's size and RGB pixels, as ffmpeg decodes it.
  struct Picture {
    int width = 0, height = 0;
    std::string rgb;
  };
  const auto preview = [&](const char* input) {
    const fs::path png = d / (std::string(input) + ".png");
    const auto run = Kalvento({"denoise", (d / input).string(), "-o", (d / (std::string(input) + ".mkv")).string(),
                               "-q", "--preview", png.string(), "--preview-frame", "2"});
    EXPECT_EQ(run.status, 0) << run.err;
    Picture picture;
    std::istringstream size(Output("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" +
                                   png.string() + "'"));
    char comma = 0;
    size >> picture.width >> comma >> picture.height;
    picture.rgb = Output("ffmpeg -nostdin -v error -i '" + png.string() + "' -f rawvideo -pix_fmt rgb24 -");
    return picture;
  };
  const Picture flat = preview("flat.mp4");
  const Picture turned = preview("r90.mp4");
  ASSERT_EQ(flat.width, 2 * 64 + 8);
  ASSERT_EQ(turned.width, 2 * 48 + 8);  // each half 48 wide and 64 high
  const int band = flat.height - 48;
  ASSERT_EQ(turned.height, band + 64);
  ASSERT_EQ(flat.rgb.size(), static_cast<size_t>(flat.width * flat.height * 3));
  ASSERT_EQ(turned.rgb.size(), static_cast<size_t>(turned.width * turned.height * 3));
  // Shown (x, y) is stored (y, 47 - x), in both halves.
  int wrong = 0;
  for (int half = 0; half < 2; ++half) {
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 48; ++x) {
        const size_t at = (static_cast<size_t>(band + y) * turned.width + half * (48 + 8) + x) * 3;
        const size_t from = (static_cast<size_t>(band + 47 - x) * flat.width + half * (64 + 8) + y) * 3;
        wrong += turned.rgb.compare(at, 3, flat.rgb, from, 3) != 0;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// The display matrix goes on in containers that hold it (MP4, MOV). Where the muxer cannot
// write it (Matroska and AVI in FFmpeg 5), the frames are turned as it says and written
// upright without it, as ffmpeg's autorotate does: the same pixels as the MP4 output's,
// turned by ffmpeg. Where the turn would need resampling (4:2:2 by a quarter) or the user
// says --no-autorotate, the frames go as stored and a warning names what is lost.
TEST(MediaHandover, ThePhonesDisplayMatrixIsKeptOrTheFramesTurnedUpright) {
  NEEDS_FFMPEG();
  if (!testing::HaveEncoder("libx264")) GTEST_SKIP() << "this FFmpeg has no libx264";
  TempDir fixtures;
  const fs::path f = fixtures.path();
  const std::string yuv420 = "-pix_fmt yuv420p", yuv422 = "-pix_fmt yuv422p";
  const std::string interlaced = yuv420 + " -flags +ildct+ilme -x264-params tff=1 -field_order tt";
  WriteRotatedMp4(f, "r90.mp4", yuv420, {0, 1, -1, 0});
  WriteRotatedMp4(f, "r180.mp4", yuv420, {-1, 0, 0, -1});
  WriteRotatedMp4(f, "r270.mp4", yuv420, {0, -1, 1, 0});
  WriteRotatedMp4(f, "mirrored.mp4", yuv420, {-1, 0, 0, 1});
  WriteRotatedMp4(f, "r90-422.mp4", yuv422, {0, 1, -1, 0});
  WriteRotatedMp4(f, "r180-422.mp4", yuv422, {-1, 0, 0, -1});
  WriteRotatedMp4(f, "r90-fields.mp4", interlaced, {0, 1, -1, 0});
  WriteRotatedMp4(f, "r180-fields.mp4", interlaced, {-1, 0, 0, -1});
  ASSERT_EQ(Rotation(f / "r90.mp4"), "-90");
  ASSERT_EQ(Rotation(f / "r270.mp4"), "90");
  // The filter's frames as stored, losslessly in MP4 with the matrix kept: the reference.
  for (const char* name : {"r90", "r180", "r270", "mirrored", "r90-422", "r180-422"}) {
    const fs::path reference = f / (std::string(name) + "-reference.mp4");
    const auto run = Kalvento(
        {"denoise", (f / (std::string(name) + ".mp4")).string(), "-o", reference.string(), "--encoder-option", "qp=0"});
    ASSERT_EQ(run.status, 0) << name << ": " << run.err;
    ASSERT_EQ(Messages(run.err), "") << name;
  }
  const std::string turned = "note: the frames are turned as the video's display matrix (%s) says and written upright "
                             "without it: the %s container of this FFmpeg cannot hold it (--no-autorotate writes them "
                             "as stored)\n";
  const std::string lost = "warning: the video's display matrix (%s) is lost: the %s container of this FFmpeg cannot "
                           "hold it (.mp4 and .mov can)%s\n";
  const char* const unturnable = "; yuv422p frames cannot be turned a quarter exactly (their chroma would need "
                                 "resampling), so they are written as stored";
  const char* const fields = "; interlaced frames turned a quarter would lose their fields, so they are written as "
                             "stored";
  struct Case {
    const char* input;
    const char* output;
    bool autorotate;
    const char* size;      // of the output's frames
    const char* rotation;  // of the output's matrix, "" for none
    const char* message;   // "": none; otherwise `turned` or `lost`
    const char* angle;     // as the message names it
    const char* why;       // the end of `lost`
    const char* fields;    // the output's field order, where the input has fields
  };
  const Case cases[] = {
      {"r90", "out.mp4", true, "64 48", "-90", "", "", "", ""},
      {"r90", "out.mov", true, "64 48", "-90", "", "", "", ""},
      {"r90", "out.mkv", true, "48 64", "", "turned", "rotation 90 degrees", "", ""},
      {"r180", "out.mkv", true, "64 48", "", "turned", "rotation 180 degrees", "", ""},
      {"r270", "out.mkv", true, "48 64", "", "turned", "rotation 270 degrees", "", ""},
      {"mirrored", "out.mkv", true, "64 48", "", "turned", "rotation 180 degrees, mirrored", "", ""},
      {"r90", "out.avi", true, "48 64", "", "turned", "rotation 90 degrees", "", ""},
      {"r180-422", "out.mkv", true, "64 48", "", "turned", "rotation 180 degrees", "", ""},
      {"r90", "out.mkv", false, "64 48", "", "lost", "rotation 90 degrees", "", ""},
      {"r90-422", "out.mkv", true, "64 48", "", "lost", "rotation 90 degrees", unturnable, ""},
      // Upside down, the first field lies on the bottom lines; a quarter turn would make
      // columns of the fields.
      {"r180-fields", "out.mkv", true, "64 48", "", "turned", "rotation 180 degrees", "", "bb"},
      {"r90-fields", "out.mkv", true, "64 48", "", "lost", "rotation 90 degrees", fields, "tt"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path out = dir.path() / c.output;
    std::vector<std::string> args = {"denoise", (f / (std::string(c.input) + ".mp4")).string(), "-o", out.string()};
    if (!c.autorotate) args.push_back("--no-autorotate");
    const std::string which = std::string(c.input) + " to " + c.output + (c.autorotate ? "" : " --no-autorotate");
    const auto run = Kalvento(args);
    ASSERT_EQ(run.status, 0) << which << ": " << run.err;
    EXPECT_EQ(Probe(out, "v:0", "stream=width,height"), c.size) << which;
    if (fs::path(c.output).extension() != ".avi") {
      EXPECT_EQ(Rotation(out), c.rotation) << which;
    }
    if (*c.fields != 0) {
      EXPECT_EQ(Probe(out, "v:0", "stream=field_order"), c.fields) << which;
    }
    const std::string container = fs::path(c.output).extension() == ".avi" ? "avi" : "matroska";
    char expected[600] = "";
    if (std::string(c.message) == "turned") {
      std::snprintf(expected, sizeof expected, turned.c_str(), c.angle, container.c_str());
    } else if (std::string(c.message) == "lost") {
      std::snprintf(expected, sizeof expected, lost.c_str(), c.angle, container.c_str(), c.why);
    }
    EXPECT_EQ(Messages(run.err), expected) << which;
    // The lossless outputs (FFV1) show as the reference does where the frames were turned
    // (no matrix left), and hold the reference's frames as stored where they were not
    // (x264 at qp 0 is not lossless on fields: those have no reference).
    if (*c.message == 0 || *c.fields != 0) continue;
    const bool upright = std::string(c.message) == "turned";
    EXPECT_EQ(Pixels(out, true), Pixels(f / (std::string(c.input) + "-reference.mp4"), upright)) << which;
  }
  // Y4M holds no side data at all, and is written as stored.
  TempDir dir;
  const auto y4m = Kalvento({"denoise", (f / "r90.mp4").string(), "-o", (dir.path() / "out.y4m").string()});
  ASSERT_EQ(y4m.status, 0) << y4m.err;
  EXPECT_EQ(Messages(y4m.err), "warning: the video's display matrix (rotation 90 degrees) is lost: Y4M cannot hold it\n");
}

// A noisy 576p clip into MPEG-TS with no option: the output is closer to the clean
// original than the noisy input was (FFmpeg's fallback of 200 kb/s made it worse).
TEST(MediaHandover, DefaultTsOutputIsNoWorseThanItsInput) {
  NEEDS_FFMPEG();
  TempDir dir;
  const fs::path d = dir.path();
  ASSERT_EQ(Shell(d, kFfmpeg + "-f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 12 -pix_fmt yuv420p -c:v ffv1 "
                               "clean.mkv\n" +
                         kFfmpeg + "-i clean.mkv -vf noise=alls=12:allf=t -c:v ffv1 noisy.mkv\n"),
            "");
  const auto run = Kalvento({"denoise", (d / "noisy.mkv").string(), "-o", (d / "out.ts").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Messages(run.err), "");
  const double input = LumaPsnr(d / "clean.mkv", d / "noisy.mkv");
  EXPECT_GE(LumaPsnr(d / "clean.mkv", d / "out.ts"), input);
}

// Each kind of lossy encoder gets a quality of its own without an option: a quantiser
// scale (MPEG-4, MJPEG), its own profile (ProRes), or a rate worked out from the frame
// (those with no scale, said in a note); none falls to 200 kb/s.
TEST(MediaHandover, EveryLossyEncoderHasAQualityOfItsOwn) {
  NEEDS_FFMPEG();
  TempDir fixtures;
  const fs::path f = fixtures.path();
  ASSERT_EQ(Shell(f, kFfmpeg + "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 25 -vf noise=alls=6:allf=t "
                               "-c:v ffv1 in.mkv\n"),
            "");
  struct Case {
    const char* output;
    const char* codec;
    const char* note;  // "" for none
  };
  const Case cases[] = {
      {"out.avi", "mpeg4", ""},
      {"out.avi", "mjpeg", ""},
      {"out.mov", "prores_ks", ""},
      {"out.mkv", "librav1e",
       "note: librav1e has no quality scale: it encodes at 480 kb/s, worked out from the frame size and rate; set "
       "the rate with --bitrate\n"},
  };
  std::string missing;
  for (const Case& c : cases) {
    if (!testing::HaveEncoder(c.codec)) {
      missing += std::string(" ") + c.codec;
      continue;
    }
    TempDir dir;
    const fs::path out = dir.path() / c.output;
    const auto run = Kalvento({"denoise", (f / "in.mkv").string(), "-o", out.string(), "--codec", c.codec});
    ASSERT_EQ(run.status, 0) << c.codec << ": " << run.err;
    const std::string said = Messages(run.err);
    EXPECT_NE(said.find(c.note), std::string::npos) << c.codec << ": " << said;
    if (*c.note == 0) {
      EXPECT_EQ(said.find("kb/s"), std::string::npos) << c.codec << ": " << said;
    }
    // One second of video: well above 200 kb/s.
    EXPECT_GT(static_cast<double>(fs::file_size(out)) * 8, 400e3) << c.codec;
  }
  if (!missing.empty()) GTEST_SKIP() << "this FFmpeg lacks encoders, not tried:" << missing;
}

// --encoder-option reaches the encoder (a profile and a key-frame interval, seen in the
// stream), --pix-fmt chooses its pixel format; what it cannot take is a usage error.
TEST(MediaHandover, EncoderOptionsReachTheEncoder) {
  NEEDS_FFMPEG();
  TempDir fixtures;
  const fs::path f = fixtures.path();
  ASSERT_EQ(Shell(f, kFfmpeg + "-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 12 -c:v ffv1 in.mkv\n"), "");
  const std::string in = (f / "in.mkv").string();
  struct Case {
    const char* output;
    const char* encoder;
    std::vector<std::string> options;
    const char* entries;   // ffprobe's
    const char* expected;  // its values
  };
  const std::string keyEvery5 = "K_ __ __ __ __ K_ __ __ __ __ K_ __";
  const Case cases[] = {
      {"out.mp4", "libx264", {"--encoder-option", "profile=baseline", "--encoder-option", "g=5"},
       "stream=profile:packet=flags", "Constrained Baseline"},
      {"out.webm", "libvpx-vp9", {"--encoder-option", "g=5", "--encoder-option", "cpu-used=8"}, "packet=flags", ""},
      {"out.mp4", "libx264", {"--pix-fmt", "yuv444p"}, "stream=pix_fmt", "yuv444p"},
      {"out.mkv", "ffv1", {"--pix-fmt", "yuv422p10le"}, "stream=pix_fmt", "yuv422p10le"},
  };
  for (const Case& c : cases) {
    if (!testing::HaveEncoder(c.encoder)) continue;
    TempDir dir;
    const fs::path out = dir.path() / c.output;
    std::vector<std::string> args = {"denoise", in, "-o", out.string(), "-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto run = Kalvento(args);
    ASSERT_EQ(run.status, 0) << c.encoder << ": " << run.err;
    const std::string probed = Probe(out, "v:0", c.entries);
    EXPECT_NE(probed.find(c.expected), std::string::npos) << c.encoder << ": " << probed;
    if (std::string(c.entries).find("packet=flags") != std::string::npos) {
      EXPECT_NE(probed.find(keyEvery5), std::string::npos) << c.encoder << ": " << probed;
    }
  }

  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"-o", "OUT/a.mkv", "--encoder-option", "nosuch=1"},
       "--encoder-option nosuch=1: the ffv1 encoder has no option 'nosuch' (ffmpeg -h encoder=ffv1 lists them)"},
      {{"-o", "OUT/a.mkv", "--encoder-option", "slices=-5"}, "cannot open the ffv1 encoder: "},
      {{"-o", "OUT/a.mkv", "--encoder-option", "slices"},
       "--encoder-option must be KEY=VALUE (an option of the encoder, as in preset=slow), got 'slices'"},
      {{"-o", "OUT/a.mkv", "--pix-fmt", "rgb555"}, "--pix-fmt rgb555 is not one the ffv1 encoder takes (it takes: "},
      {{"-o", "OUT/a.mkv", "--pix-fmt", "nosuch"}, "--pix-fmt nosuch is not a pixel format FFmpeg knows"},
      {{"-o", "OUT/a.y4m", "--encoder-option", "g=5"},
       "--encoder-option applies to encoded outputs only; 'OUT/a.y4m' is written as Y4M"},
  };
  for (const auto& [options, message] : refused) {
    TempDir dir;
    std::vector<std::string> args = {"denoise", in};
    for (const std::string& option : options) {
      args.push_back(option.rfind("OUT", 0) == 0 ? dir.path().string() + option.substr(3) : option);
    }
    const auto run = Kalvento(args);
    EXPECT_EQ(run.status, 2) << message << ": " << run.err;
    std::string err = run.err;
    for (size_t at; (at = err.find(dir.path().string())) != std::string::npos;) {
      err.replace(at, dir.path().string().size(), "OUT");
    }
    EXPECT_EQ(err.rfind("kalvento denoise: " + message, 0), 0u) << err;
    EXPECT_TRUE(FilesIn(dir.path()).empty()) << message;
  }
}

// Interlaced input stays interlaced, its field order written, by every encoder that codes
// fields (MPEG-2 in .ts was written as progressive); one that cannot says so.
TEST(MediaHandover, InterlacedVideoKeepsItsFieldOrder) {
  NEEDS_FFMPEG();
  TempDir fixtures;
  const fs::path f = fixtures.path();
  ASSERT_EQ(Shell(f, kFfmpeg + "-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 6 -vf setfield=tff "
                               "-field_order tt -c:v ffv1 tff.mkv\n" +
                         kFfmpeg + "-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 6 -vf setfield=bff "
                                   "-field_order bb -c:v ffv1 bff.mkv\n"),
            "");
  struct Case {
    const char* input;
    const char* output;
    const char* encoder;
    const char* fieldOrder;
  };
  const Case cases[] = {
      {"tff.mkv", "out.ts", "mpeg2video", "tt"}, {"bff.mkv", "out.ts", "mpeg2video", "bb"},
      {"tff.mkv", "out.mp4", "libx264", "tt"},   {"bff.mkv", "out.mp4", "libx264", "bb"},
      {"tff.mkv", "out.mkv", "ffv1", "tt"},      {"bff.mkv", "out.mkv", "ffv1", "bb"},
  };
  for (const Case& c : cases) {
    if (!testing::HaveEncoder(c.encoder)) continue;
    TempDir dir;
    const fs::path out = dir.path() / c.output;
    const auto run =
        Kalvento({"denoise", (f / c.input).string(), "-o", out.string(), "--codec", c.encoder});
    ASSERT_EQ(run.status, 0) << c.encoder << ": " << run.err;
    EXPECT_EQ(Messages(run.err), "") << c.encoder;
    // (MPEG-TS lists its streams twice: in the file and in the program.)
    EXPECT_EQ(Probe(out, "v:0", "stream=field_order").substr(0, 2), c.fieldOrder) << c.input << " " << c.encoder;
  }
  if (testing::HaveEncoder("libvpx-vp9")) {
    TempDir dir;
    const auto run = Kalvento({"denoise", (f / "tff.mkv").string(), "-o", (dir.path() / "out.webm").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Messages(run.err),
              "warning: the input is interlaced and the libvpx-vp9 encoder cannot code fields: they are coded "
              "together as frames (choose --codec libx264, mpeg2video or ffv1 to keep them as fields)\n");
  }
}

// Chapters go where the container holds them, attachments (a font) into Matroska; both
// follow --start; what is left out is named.
TEST(MediaHandover, ChaptersAndAttachmentsAreCopied) {
  NEEDS_FFMPEG();
  TempDir fixtures;
  const fs::path f = fixtures.path();
  WriteFile(f / "chapters.txt",
            ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n");
  WriteFile(f / "font.ttf", "not really a font");
  ASSERT_EQ(Shell(f, kFfmpeg + "-f lavfi -i testsrc=size=64x48:rate=25 -i chapters.txt -map_metadata 1 "
                               "-map_chapters 1 -t 2 -c:v ffv1 -attach font.ttf -metadata:s:t mimetype=font/ttf "
                               "in.mkv\n"),
            "");
  struct Case {
    const char* output;
    std::vector<std::string> options;
    const char* chapters;  // start,end,title of each, as ffprobe gives them
    const char* streams;   // codec types
    const char* messages;
  };
  const Case cases[] = {
      {"out.mkv", {}, "0.000000,1.000000,One 1.000000,2.000000,Two", "video attachment", ""},
      {"out.mkv", {"--start", "1.5"}, "0.000000,0.500000,Two", "video attachment", ""},
      {"out.mkv", {"--duration", "0.5"}, "0.000000,0.500000,One", "video attachment", ""},
      {"out.mp4", {}, "0.000000,1.000000,One 1.000000,2.000000,Two", "video data",
       "warning: stream 1 (attachment font.ttf) is left out: the mp4 container cannot hold attachments\n"},
      {"out.avi", {}, "", "video",
       "warning: stream 1 (attachment font.ttf) is left out: the avi container cannot hold attachments\n"
       "warning: the input's 2 chapters are lost: the avi container cannot hold chapters (.mkv and .mp4 can)\n"},
  };
  for (const Case& c : cases) {
    if (fs::path(c.output).extension() == ".mp4" && !testing::HaveEncoder("libx264")) continue;
    TempDir dir;
    const fs::path out = dir.path() / c.output;
    std::vector<std::string> args = {"denoise", (f / "in.mkv").string(), "-o", out.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto run = Kalvento(args);
    ASSERT_EQ(run.status, 0) << c.output << ": " << run.err;
    EXPECT_EQ(Messages(run.err), c.messages) << c.output;
    EXPECT_EQ(Output("ffprobe -v error -show_entries chapter=start_time,end_time:chapter_tags=title -of csv=p=0 '" +
                     out.string() + "' | tr '\\n' ' ' | sed 's/ $//'"),
              c.chapters)
        << c.output;
    EXPECT_EQ(Output("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + out.string() +
                     "' | tr '\\n' ' ' | sed 's/ $//'"),
              c.streams)
        << c.output;
  }
  TempDir dir;
  ASSERT_EQ(Kalvento({"denoise", (f / "in.mkv").string(), "-o", (dir.path() / "out.mkv").string(), "-q"}).status, 0);
  EXPECT_EQ(Output("ffmpeg -v error -dump_attachment:t '" + (dir.path() / "copy.ttf").string() + "' -i '" +
                   (dir.path() / "out.mkv").string() + "' 2>/dev/null; cat '" + (dir.path() / "copy.ttf").string() +
                   "'"),
            "not really a font");
}

// Damaged input, one rule for every container: every frame that decodes is written, each
// loss is named with its frame, and the exit status is 3; a file whose index is missing
// cannot be read at all (1, nothing written).
TEST(MediaHandover, DamagedInputKeepsWhatDecodesAndSaysWhatWasLost) {
  NEEDS_FFMPEG();
  if (!testing::HaveEncoder("libx264")) GTEST_SKIP() << "this FFmpeg has no libx264";
  TempDir fixtures;
  const fs::path f = fixtures.path();
  ASSERT_EQ(Shell(f, kFfmpeg + "-f lavfi -i testsrc2=size=160x120:rate=24 -frames:v 144 -c:v libx264 -g 12 "
                               "-pix_fmt yuv420p whole.mkv\n" +
                         kFfmpeg + "-i whole.mkv -c copy -movflags +faststart whole.mp4\n" + kFfmpeg +
                         "-i whole.mkv -c copy indexlast.mp4\n" + kFfmpeg +
                         "-f lavfi -i testsrc=size=32x32:rate=5 -frames:v 5 -c:v png pictures.mkv\n"),
            "");
  // A third of each file, as a recording cut short leaves it.
  for (const char* name : {"whole.mkv", "whole.mp4", "indexlast.mp4"}) {
    const std::string bytes = ReadFile(f / name);
    WriteFile(f / ("cut-" + std::string(name)), bytes.substr(0, bytes.size() / 3));
  }
  // The third of five PNG frames broken (its header chunk's name).
  std::string pictures = ReadFile(f / "pictures.mkv");
  size_t at = 0;
  for (int n = 0; n < 3; ++n) at = pictures.find("IHDR", at + 1);
  ASSERT_NE(at, std::string::npos);
  pictures[at + 3] = 'X';
  WriteFile(f / "broken.mkv", pictures);
  // FFV1 with slice checksums, bytes of frame 5 of 10 overwritten: the decoder conceals the
  // slice from the frame before and only logs the mismatch.
  ASSERT_EQ(Shell(f, kFfmpeg + "-f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 10 -c:v ffv1 -level 3 "
                               "-slicecrc 1 -g 1 archive.mkv\n"),
            "");
  std::istringstream packets(Output("ffprobe -v error -select_streams v:0 -show_entries packet=pos,size -of csv=p=0 '" +
                                    (f / "archive.mkv").string() + "'"));
  std::string line;
  for (int n = 0; n <= 5; ++n) ASSERT_TRUE(std::getline(packets, line));
  const size_t size = std::stoul(line.substr(0, line.find(','))), position = std::stoul(line.substr(line.find(',') + 1));
  std::string archive = ReadFile(f / "archive.mkv");
  ASSERT_LT(position + size, archive.size());
  for (size_t i = position + size / 3; i < position + size / 3 + 8; ++i) archive[i] = static_cast<char>(archive[i] ^ 0x55);
  WriteFile(f / "damaged-archive.mkv", archive);
  // H.264 in MP4 (the NAL units of a sample carry 4-byte lengths), bytes in the middle of
  // the first frame's slice overwritten: the decoder conceals the slice and gives the frame.
  ASSERT_EQ(Shell(f, kFfmpeg + "-f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 10 -c:v libx264 -g 5 "
                               "-pix_fmt yuv420p -movflags +faststart phone.mp4\n"),
            "");
  std::istringstream first(Output("ffprobe -v error -select_streams v:0 -show_entries packet=pos,size -of csv=p=0 '" +
                                  (f / "phone.mp4").string() + "' | head -1"));
  ASSERT_TRUE(std::getline(first, line));
  std::string phone = ReadFile(f / "phone.mp4");
  const size_t sample = std::stoul(line.substr(line.find(',') + 1));
  const size_t sampleEnd = sample + std::stoul(line.substr(0, line.find(',')));
  ASSERT_LE(sampleEnd, phone.size());
  bool sliceHit = false;
  for (size_t nal = sample; nal + 5 <= sampleEnd && !sliceHit;) {
    size_t length = 0;
    for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<uint8_t>(phone[nal + i]);
    if ((phone[nal + 4] & 0x1f) == 5) {  // an IDR slice
      for (size_t i = nal + 4 + length / 3; i < nal + 4 + length / 3 + 8; ++i) phone[i] = static_cast<char>(phone[i] ^ 0x55);
      sliceHit = true;
    }
    nal += 4 + length;
  }
  ASSERT_TRUE(sliceHit);
  WriteFile(f / "damaged-phone.mp4", phone);

  struct Case {
    const char* input;
    int status;
    const char* frames;  // in the output; "" for no output
    std::string said;    // part of standard error
  };
  const Case cases[] = {
      {"whole.mkv", 0, "144", ""},
      {"cut-whole.mkv", 3, "48", "the input ends early: the last 4.00 s that it announces (about 96 frames) are missing"},
      // The cut falls inside frame 48's sample here: that frame is named, the rest counted.
      {"cut-whole.mp4", 3, "48",
       "frame 48 of the input cannot be decoded (Invalid data found when processing input (Error splitting the input "
       "into NAL units.)): it is left out\nkalvento denoise: warning: " +
           (f / "cut-whole.mp4").string() +
           ": the input ends early: the last 3.96 s that it announces (about 95 frames) are missing"},
      {"broken.mkv", 3, "4", "frame 2 of the input cannot be decoded (Invalid data found when processing input"},
      {"archive.mkv", 0, "10", ""},
      {"damaged-archive.mkv", 3, "10",
       "damaged-archive.mkv: frame 5 of the input is damaged: it decoded with errors, concealed by the decoder\n"},
      {"phone.mp4", 0, "10", ""},
      {"damaged-phone.mp4", 3, "10",
       "damaged-phone.mp4: frame 0 of the input is damaged: it decoded with errors, concealed by the decoder\n"},
      {"cut-indexlast.mp4", 1, "",
       "the file's index (moov atom) is missing, as in a recording cut short before it was finished"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path out = dir.path() / "out.mkv";
    const auto run = Kalvento({"denoise", (f / c.input).string(), "-o", out.string()});
    EXPECT_EQ(run.status, c.status) << c.input << ": " << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << c.input << ": " << run.err;
    if (*c.frames == 0) {
      EXPECT_TRUE(FilesIn(dir.path()).empty()) << c.input;
      continue;
    }
    EXPECT_EQ(Frames(out), c.frames) << c.input;
    if (c.status == 3) {
      EXPECT_NE(run.err.find("warning: the input is damaged: '" + out.string() + "' has the " + c.frames +
                             " frames that decoded, "),
                std::string::npos)
          << run.err;
    }
  }
}

// An MPEG-TS whose sound has timestamps that go back (two PES packets moved half a second
// earlier, as a bad splice leaves them): the packets that go back are left out with a
// warning naming the stream, the video and the rest of the sound are written, status 3.
TEST(MediaHandover, SoundWhoseTimestampsGoBackLosesOnlyThosePackets) {
  NEEDS_FFMPEG();
  TempDir fixtures;
  const fs::path f = fixtures.path();
  ASSERT_EQ(Shell(f, kFfmpeg + "-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1.2 "
                               "-c:v mpeg2video -c:a mp2 whole.ts\n"),
            "");
  std::string ts = ReadFile(f / "whole.ts");
  int pes = 0;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(ts[at + i]); };
    if ((byte(1) & 0x40) == 0) continue;  // no PES starts in this TS packet
    size_t i = 4;
    if ((byte(3) & 0x20) != 0) i += 1 + byte(4);  // adaptation field
    if (i + 14 > 188 || byte(i) != 0 || byte(i + 1) != 0 || byte(i + 2) != 1 || byte(i + 3) != 0xc0) continue;
    if (++pes != 10 && pes != 11) continue;
    ASSERT_NE(byte(i + 7) & 0x80, 0);  // it has a PTS
    const size_t p = at + i + 9;
    const auto b = [&](size_t k) { return static_cast<uint64_t>(static_cast<uint8_t>(ts[p + k])); };
    uint64_t pts = ((b(0) >> 1) & 7) << 30 | b(1) << 22 | (b(2) >> 1) << 15 | b(3) << 7 | b(4) >> 1;
    pts -= 45000;  // half a second of the 90 kHz clock
    ts[p] = static_cast<char>((b(0) & 0xf1) | ((pts >> 30) & 7) << 1);
    ts[p + 1] = static_cast<char>(pts >> 22);
    ts[p + 2] = static_cast<char>(((pts >> 15) & 0x7f) << 1 | 1);
    ts[p + 3] = static_cast<char>(pts >> 7);
    ts[p + 4] = static_cast<char>((pts & 0x7f) << 1 | 1);
  }
  ASSERT_GT(pes, 11);
  WriteFile(f / "spliced.ts", ts);
  // (MPEG-TS lists its streams twice: in the file and in the program.)
  const auto soundFrames = [](const fs::path& file) {
    return std::stoi(Probe(file, "a:0", "stream=nb_read_frames").append(" 0"));
  };
  const int wholeFrames = soundFrames(f / "whole.ts");

  for (const char* output : {"out.mkv", "out.ts"}) {
    TempDir dir;
    const fs::path out = dir.path() / output;
    const auto run = Kalvento({"denoise", (f / "spliced.ts").string(), "-o", out.string()});
    EXPECT_EQ(run.status, 3) << output << ": " << run.err;
    EXPECT_NE(run.err.find("spliced.ts: stream 1 (mp2 audio): 4 packets whose timestamps go back (the first at "),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("has the 30 frames that decoded, 0 lost (exit status 3)"), std::string::npos) << run.err;
    EXPECT_EQ(Frames(out).substr(0, 2), "30") << output;
    // The sound is there, but for the four mp2 frames of the two PES packets moved.
    EXPECT_EQ(soundFrames(out) + 4, wholeFrames) << output;
  }
}

// ffmpeg's habits: an output that exists is kept without -y, and -n says so; --start and
// --duration trim as -ss and -t do, timestamps from 0; --format names the container where
// the name cannot; an unknown extension is a usage error.
TEST(MediaHandover, FfmpegHabits) {
  NEEDS_FFMPEG();
  TempDir dir;
  const fs::path d = dir.path();
  ASSERT_EQ(Shell(d, kFfmpeg + "-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=sample_rate=8000:samples_per_frame=80 "
                               "-t 2 -pix_fmt yuv420p -c:v ffv1 -c:a pcm_s16le in.mkv\n" +
                         kFfmpeg + "-i in.mkv -map 0:v -f yuv4mpegpipe in.y4m\n"),
            "");
  const std::string in = (d / "in.mkv").string();
  const std::string out = (d / "out.mkv").string();
  WriteFile(out, "an earlier output");
  struct Replace {
    std::vector<std::string> options;
    int status;
    std::string said;
  };
  const Replace replaces[] = {
      {{}, 1, "kalvento denoise: '" + out + "' already exists: give -y (--overwrite) to replace it\n"},
      {{"-n"}, 1, "kalvento denoise: '" + out + "' already exists and -n keeps it\n"},
      {{"-y", "-n"}, 2, "kalvento denoise: give -y (--overwrite) or -n (--no-overwrite), not both\n"},
  };
  for (const Replace& r : replaces) {
    std::vector<std::string> args = {"denoise", in, "-o", out};
    args.insert(args.end(), r.options.begin(), r.options.end());
    const auto run = Kalvento(args);
    EXPECT_EQ(run.status, r.status) << r.said;
    EXPECT_EQ(run.err, r.said);
    EXPECT_EQ(ReadFile(out), "an earlier output");
  }
  ASSERT_EQ(Kalvento({"denoise", in, "-o", out, "-q", "--overwrite"}).status, 0);
  EXPECT_EQ(Frames(out), "50");

  // --start and --duration, for media and Y4M input alike.
  for (const char* input : {"in.mkv", "in.y4m"}) {
    const fs::path part = d / (std::string("part-") + input + ".mkv");
    const auto run = Kalvento({"denoise", (d / input).string(), "-o", part.string(), "-q", "--start", "0.48",
                               "--duration", "00:00:00.4"});
    ASSERT_EQ(run.status, 0) << input << ": " << run.err;
    EXPECT_EQ(Frames(part), "10") << input;
    EXPECT_EQ(Probe(part, "v:0", "packet=pts_time").substr(0, 8), "0.000000") << input;
    if (std::string(input) == "in.mkv") {
      // The sound of the same part: 0.4 s.
      const std::string bytes = Output(kFfmpeg + "-i '" + part.string() + "' -map 0:a -f s16le -ac 1 -ar 8000 - | wc -c");
      EXPECT_NEAR(std::stod(bytes) / 2 / 8000, 0.4, 0.02);
    }
  }
  const std::pair<std::vector<std::string>, std::string> bad[] = {
      {{"--start", "soon"}, "--start must be a time such as 90, 1:30, 00:01:30.5 or 1500ms, got 'soon'"},
      {{"--duration", "0"}, "--duration must be a time above 0 such as 10, 1:30 or 500ms, got '0'"},
      {{"--duration", "1:75"}, "--duration must be a time above 0 such as 10, 1:30 or 500ms, got '1:75'"},
      {{"--start-number", "5"},
       "--start-number applies to an image sequence named with its frame number, such as img%04d.png"},
  };
  for (const auto& [options, message] : bad) {
    std::vector<std::string> args = {"denoise", in, "-o", (d / "x.mkv").string()};
    args.insert(args.end(), options.begin(), options.end());
    const auto run = Kalvento(args);
    EXPECT_EQ(run.status, 2) << message;
    EXPECT_EQ(run.err, "kalvento denoise: " + message + "\n");
  }

  // A FIFO: the container by --format, the bytes written into it as they come.
  const fs::path fifo = d / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto fromFifo = Output("(cat '" + fifo.string() + "' > '" + (d / "fromfifo.mkv").string() + "' &) ; " +
                               "'" + KALVENTO_PROGRAM + "' denoise '" + in + "' -o '" + fifo.string() +
                               "' --format matroska -q; echo status $?; sleep 0.5");
  EXPECT_EQ(fromFifo, "status 0\n");
  EXPECT_EQ(Frames(d / "fromfifo.mkv"), "50");
  EXPECT_TRUE(fs::is_fifo(fifo));
  const auto unnamed = Kalvento({"denoise", in, "-o", (d / "out.xyz").string()});
  EXPECT_EQ(unnamed.status, 2);
  EXPECT_NE(unnamed.err.find("or name the container with --format NAME"), std::string::npos) << unnamed.err;
}

// Image sequences numbered from anywhere: found from their lowest number as the files
// are, or from --start-number; an RGB picture comes back pixel for pixel where the filter
// left it alone (the first frame, which it passes unchanged).
TEST(MediaHandover, ImageSequencesFromAnyNumber) {
  NEEDS_FFMPEG();
  TempDir dir;
  const fs::path d = dir.path();
  ASSERT_EQ(Shell(d, kFfmpeg + "-f lavfi -i testsrc=size=48x32:rate=25 -frames:v 6 -start_number 100 "
                               "dsc%04d.png\n" +
                         kFfmpeg + "-f lavfi -i testsrc=size=48x32:rate=25 -frames:v 3 -pix_fmt rgba alpha%d.png\n"),
            "");
  struct Case {
    const char* pattern;
    std::vector<std::string> options;
    const char* frames;
    const char* first;  // the picture that is frame 0
  };
  const Case cases[] = {
      {"dsc%04d.png", {}, "6", "dsc0100.png"},
      {"dsc%04d.png", {"--start-number", "102"}, "4", "dsc0102.png"},
      {"alpha%d.png", {}, "3", "alpha1.png"},
  };
  for (const Case& c : cases) {
    TempDir outDir;
    const fs::path out = outDir.path() / "out%03d.png";
    std::vector<std::string> args = {"denoise", (d / c.pattern).string(), "-o", out.string(), "-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto run = Kalvento(args);
    ASSERT_EQ(run.status, 0) << c.pattern << ": " << run.err;
    EXPECT_EQ(Frames(out), c.frames) << c.pattern;
    // Frame 0 passes unchanged: the same pixel format and bytes (alpha too) as its picture.
    const fs::path first = outDir.path() / "out001.png";
    EXPECT_EQ(Probe(first, "v:0", "stream=pix_fmt"), Probe(d / c.first, "v:0", "stream=pix_fmt")) << c.pattern;
    EXPECT_TRUE(Output(kFfmpeg + "-i '" + first.string() + "' -f rawvideo -") ==
                Output(kFfmpeg + "-i '" + (d / c.first).string() + "' -f rawvideo -"))
        << c.pattern;
  }
}

// --version says whether the media module is really there; the usage line names every
// option of the preview.
TEST(MediaHandover, VersionAndUsageSayWhatIsThere) {
  const auto version = Kalvento({"--version"});
  ASSERT_EQ(version.status, 0);
  if (KALVENTO_WITH_FFMPEG) {
    EXPECT_NE(version.out.find("media files: through FFmpeg's libraries (the media module is loaded)\n"),
              std::string::npos)
        << version.out;
  } else {
    EXPECT_NE(version.out.find("media files: Y4M only"), std::string::npos) << version.out;
  }
  const auto help = Kalvento({"denoise", "--help"});
  const std::string usage = help.out.substr(0, help.out.find("\n\n"));
  for (const char* option : {"--preview-crop", "--encoder-option", "--pix-fmt", "--format", "--start ", "--duration",
                             "--start-number", "-y", "-n"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
  EXPECT_NE(help.out.find("presentation order"), std::string::npos);
}

}  // namespace
}  // namespace kalvento
