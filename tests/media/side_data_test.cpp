// SPDX-License-Identifier: LGPL-2.1-or-later
// The video stream's side data through `kalvento denoise`: mastering display, content light
// level, stereo 3D and spherical mapping kept in each container whose muxer writes them,
// and a warning naming each kind where it does not. The ffmpeg program cannot put these on
// a stream, so the fixtures are made here with libavformat: a clip made by ffmpeg, remuxed
// with the side data set on its video stream before the header is written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/spherical.h>
#include <libavutil/stereo3d.h>
}

#include "cli_helpers.h"
#include "media_helpers.h"

namespace kalvento {
namespace {

namespace fs = std::filesystem;
using testing::Kalvento;
using testing::kFfmpeg;
using testing::Shell;
using testing::TempDir;

using SideData = std::map<AVPacketSideDataType, std::vector<uint8_t>>;

void AddToStream(AVStream* stream, AVPacketSideDataType type, const std::vector<uint8_t>& bytes) {
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
  AVPacketSideData* added = av_packet_side_data_new(&stream->codecpar->coded_side_data,
                                                    &stream->codecpar->nb_coded_side_data, type, bytes.size(), 0);
  ASSERT_NE(added, nullptr);
  std::memcpy(added->data, bytes.data(), bytes.size());
#else
  uint8_t* added = av_stream_new_side_data(stream, type, bytes.size());
  ASSERT_NE(added, nullptr);
  std::memcpy(added, bytes.data(), bytes.size());
#endif
}

// The side data of a file's first video stream, as libavformat's demuxer reads it.
SideData ReadSideData(const fs::path& file) {
  SideData found;
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, file.c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "cannot open " << file;
    return found;
  }
  if (avformat_find_stream_info(input, nullptr) >= 0) {
    for (unsigned i = 0; i < input->nb_streams; ++i) {
      const AVStream* stream = input->streams[i];
      if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
      const AVPacketSideData* all = stream->codecpar->coded_side_data;
      const int count = stream->codecpar->nb_coded_side_data;
#else
      const AVPacketSideData* all = stream->side_data;
      const int count = stream->nb_side_data;
#endif
      for (int n = 0; n < count; ++n) found[all[n].type].assign(all[n].data, all[n].data + all[n].size);
      break;
    }
  }
  avformat_close_input(&input);
  return found;
}

// `from` copied packet for packet into `to` (its container by the name), `added` set on
// the video stream.
void Remux(const fs::path& from, const fs::path& to, const SideData& added) {
  AVFormatContext* input = nullptr;
  ASSERT_GE(avformat_open_input(&input, from.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(input, nullptr), 0);
  AVFormatContext* output = nullptr;
  ASSERT_GE(avformat_alloc_output_context2(&output, nullptr, nullptr, to.c_str()), 0);
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    AVStream* stream = avformat_new_stream(output, nullptr);
    ASSERT_NE(stream, nullptr);
    ASSERT_GE(avcodec_parameters_copy(stream->codecpar, input->streams[i]->codecpar), 0);
    stream->codecpar->codec_tag = 0;
    stream->time_base = input->streams[i]->time_base;
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      for (const auto& [type, bytes] : added) AddToStream(stream, type, bytes);
    }
  }
  ASSERT_GE(avio_open(&output->pb, to.c_str(), AVIO_FLAG_WRITE), 0);
  ASSERT_GE(avformat_write_header(output, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(input, packet) >= 0) {
    av_packet_rescale_ts(packet, input->streams[packet->stream_index]->time_base,
                         output->streams[packet->stream_index]->time_base);
    EXPECT_GE(av_interleaved_write_frame(output, packet), 0);
  }
  av_packet_free(&packet);
  EXPECT_GE(av_write_trailer(output), 0);
  avio_closep(&output->pb);
  avformat_free_context(output);
  avformat_close_input(&input);
}

template <typename T>
std::vector<uint8_t> Bytes(const T& value) {
  const auto* start = reinterpret_cast<const uint8_t*>(&value);
  return std::vector<uint8_t>(start, start + sizeof value);
}

// HDR10 as a grading monitor states it (values that Matroska's floats hold exactly), a
// side-by-side stereo pair, an equirectangular 360-degree picture.
SideData Hdr() {
  AVMasteringDisplayMetadata mastering{};
  const int primaries[3][2] = {{35400, 14600}, {8500, 39850}, {6550, 2300}};
  for (int c = 0; c < 3; ++c) {
    for (int axis = 0; axis < 2; ++axis) mastering.display_primaries[c][axis] = av_make_q(primaries[c][axis], 50000);
  }
  mastering.white_point[0] = av_make_q(15635, 50000);
  mastering.white_point[1] = av_make_q(16450, 50000);
  mastering.min_luminance = av_make_q(50, 10000);
  mastering.max_luminance = av_make_q(1000, 1);
  mastering.has_primaries = 1;
  mastering.has_luminance = 1;
  AVContentLightMetadata light{};
  light.MaxCLL = 1000;
  light.MaxFALL = 400;
  return {{AV_PKT_DATA_MASTERING_DISPLAY_METADATA, Bytes(mastering)}, {AV_PKT_DATA_CONTENT_LIGHT_LEVEL, Bytes(light)}};
}
SideData ThreeD() {
  AVStereo3D stereo{};
  stereo.type = AV_STEREO3D_SIDEBYSIDE;
  size_t size = 0;
  AVSphericalMapping* allocated = av_spherical_alloc(&size);
  std::vector<uint8_t> spherical(reinterpret_cast<uint8_t*>(allocated), reinterpret_cast<uint8_t*>(allocated) + size);
  av_free(allocated);
  auto* mapping = reinterpret_cast<AVSphericalMapping*>(spherical.data());
  mapping->projection = AV_SPHERICAL_EQUIRECTANGULAR;
  mapping->yaw = 90 << 16;
  return {{AV_PKT_DATA_STEREO3D, Bytes(stereo)}, {AV_PKT_DATA_SPHERICAL, spherical}};
}

// What a kind says, compared field by field (the containers store some as decimals).
std::string Describe(AVPacketSideDataType type, const std::vector<uint8_t>& bytes) {
  char text[200] = "";
  if (type == AV_PKT_DATA_MASTERING_DISPLAY_METADATA && bytes.size() >= sizeof(AVMasteringDisplayMetadata)) {
    AVMasteringDisplayMetadata m;
    std::memcpy(&m, bytes.data(), sizeof m);
    std::snprintf(text, sizeof text, "mastering r %.4f,%.4f w %.4f,%.4f lum %.4f-%.1f", av_q2d(m.display_primaries[0][0]),
                  av_q2d(m.display_primaries[0][1]), av_q2d(m.white_point[0]), av_q2d(m.white_point[1]),
                  av_q2d(m.min_luminance), av_q2d(m.max_luminance));
  } else if (type == AV_PKT_DATA_CONTENT_LIGHT_LEVEL && bytes.size() >= sizeof(AVContentLightMetadata)) {
    AVContentLightMetadata m;
    std::memcpy(&m, bytes.data(), sizeof m);
    std::snprintf(text, sizeof text, "light %u/%u", m.MaxCLL, m.MaxFALL);
  } else if (type == AV_PKT_DATA_STEREO3D && bytes.size() >= sizeof(AVStereo3D)) {
    AVStereo3D m;
    std::memcpy(&m, bytes.data(), sizeof m);
    std::snprintf(text, sizeof text, "stereo %s", av_stereo3d_type_name(m.type));
  } else if (type == AV_PKT_DATA_SPHERICAL && bytes.size() >= sizeof(AVSphericalMapping)) {
    AVSphericalMapping m;
    std::memcpy(&m, bytes.data(), sizeof m);
    std::snprintf(text, sizeof text, "spherical %s yaw %d", av_spherical_projection_name(m.projection), m.yaw >> 16);
  } else {
    std::snprintf(text, sizeof text, "type %d, %zu bytes", static_cast<int>(type), bytes.size());
  }
  return text;
}

std::set<std::string> Described(const SideData& data) {
  std::set<std::string> described;
  for (const auto& [type, bytes] : data) {
    if (type == AV_PKT_DATA_MASTERING_DISPLAY_METADATA || type == AV_PKT_DATA_CONTENT_LIGHT_LEVEL ||
        type == AV_PKT_DATA_STEREO3D || type == AV_PKT_DATA_SPHERICAL) {
      described.insert(Describe(type, bytes));
    }
  }
  return described;
}

// The warnings of a run, each from after "warning: ".
std::set<std::string> Warnings(const std::string& err) {
  std::set<std::string> warnings;
  const std::string mark = ": warning: ";
  for (size_t at = 0, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1) {
    const size_t found = err.find(mark, at);
    if (found != std::string::npos && found < end) warnings.insert(err.substr(found + mark.size(), end - found - mark.size()));
  }
  return warnings;
}

std::string Lost(const std::string& kind, const std::string& container, const std::string& where) {
  return "the video's " + kind + " is lost: the " + container + " container of this FFmpeg cannot hold it (" + where +
         ")";
}

// Each kind, on an input that holds it, into each output: kept where the muxer writes it
// and its demuxer reads it back, else named in a warning.
TEST(MediaSideData, EachKindIsKeptWhereTheContainerHoldsItAndItsLossNamedElsewhere) {
  NEEDS_FFMPEG();
  if (!testing::HaveEncoder("libx264")) GTEST_SKIP() << "this FFmpeg has no libx264";
  TempDir fixtures;
  const fs::path f = fixtures.path();
  ASSERT_EQ(Shell(f, kFfmpeg + "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 4 -c:v ffv1 plain.mkv\n"), "");
  Remux(f / "plain.mkv", f / "hdr.mkv", Hdr());
  Remux(f / "plain.mkv", f / "3d.mkv", ThreeD());
  for (const char* input : {"hdr.mkv", "3d.mkv"}) {
    ASSERT_EQ(Described(ReadSideData(f / input)).size(), 2u) << input << ": the fixture lost its side data";
  }
  const std::string hdrLost[] = {"mastering display", "content light level"};
  const std::string threeDLost[] = {"stereo 3D", "spherical mapping"};
  struct Case {
    const char* input;
    const char* output;
    bool kept;               // every kind of the input read back from the output
    const char* container;   // in the warnings where not kept
    const char* where;
  };
  const Case cases[] = {
      {"hdr.mkv", "out.mkv", true, "", ""},
      {"hdr.mkv", "out.mp4", true, "", ""},
      {"hdr.mkv", "out.mov", true, "", ""},
      {"hdr.mkv", "out.avi", false, "avi", ".mp4 and .mov can"},
      {"hdr.mkv", "out.nut", false, "nut", ".mp4 and .mov can"},
      {"3d.mkv", "out.mkv", true, "", ""},
      {"3d.mkv", "out.mp4", true, "", ""},
      {"3d.mkv", "out.mov", false, "mov", ".mkv and .mp4 can"},
      {"3d.mkv", "out.avi", false, "avi", ".mkv and .mp4 can"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path out = dir.path() / c.output;
    const auto run = Kalvento({"denoise", (f / c.input).string(), "-o", out.string()});
    ASSERT_EQ(run.status, 0) << c.input << " to " << c.output << ": " << run.err;
    const std::set<std::string> given = Described(ReadSideData(f / c.input));
    const std::set<std::string> kept = Described(ReadSideData(out));
    std::set<std::string> expected;
    if (c.kept) {
      EXPECT_EQ(kept, given) << c.input << " to " << c.output;
    } else {
      EXPECT_TRUE(kept.empty()) << c.input << " to " << c.output;
      for (const std::string& kind : std::string(c.input) == "hdr.mkv" ? hdrLost : threeDLost) {
        expected.insert(Lost(kind, c.container, c.where));
      }
    }
    EXPECT_EQ(Warnings(run.err), expected) << c.input << " to " << c.output;
  }
  // Y4M holds none of it.
  TempDir dir;
  const auto y4m = Kalvento({"denoise", (f / "3d.mkv").string(), "-o", (dir.path() / "out.y4m").string()});
  ASSERT_EQ(y4m.status, 0) << y4m.err;
  EXPECT_EQ(Warnings(y4m.err), (std::set<std::string>{"the video's stereo 3D is lost: Y4M cannot hold it",
                                                      "the video's spherical mapping is lost: Y4M cannot hold it"}));
}

// HDR10's mastering display and light level go into the HEVC stream itself when x265
// encodes it (its SEI, as x265's own parameters write them), so that they reach players
// of containers that cannot hold them (NUT here) and of the stream alone; the user's
// x265 parameters still go with them.
TEST(MediaSideData, Hdr10GoesIntoTheStreamThatX265Encodes) {
  NEEDS_FFMPEG();
  if (!testing::HaveEncoder("libx265")) GTEST_SKIP() << "this FFmpeg has no libx265";
  TempDir dir;
  const fs::path d = dir.path();
  ASSERT_EQ(Shell(d, kFfmpeg + "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 2 -c:v ffv1 -pix_fmt yuv420p10le "
                               "-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc plain.mkv\n"),
            "");
  Remux(d / "plain.mkv", d / "hdr.mkv", Hdr());
  const auto run = Kalvento({"denoise", (d / "hdr.mkv").string(), "-o", (d / "out.nut").string(), "--codec",
                             "libx265", "--encoder-option", "x265-params=bframes=0", "-q"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The first frame's side data, as the HEVC decoder reads it from the stream.
  const std::string frame = testing::Output(
      "ffprobe -v error -read_intervals %+#1 -show_frames -show_entries frame_side_data -of flat '" +
      (d / "out.nut").string() + "'");
  EXPECT_NE(frame.find("Mastering display metadata"), std::string::npos) << frame;
  EXPECT_NE(frame.find("max_luminance=\"10000000/10000\""), std::string::npos) << frame;
  EXPECT_NE(frame.find("red_x=\"35400/50000\""), std::string::npos) << frame;
  EXPECT_NE(frame.find("max_content=1000"), std::string::npos) << frame;
  EXPECT_NE(frame.find("max_average=400"), std::string::npos) << frame;
}

}  // namespace
}  // namespace kalvento
