// SPDX-License-Identifier: LGPL-2.1-or-later
// Writing media files through FFmpeg: the container the output's name asks for, the video
// encoder and its quality, frames timed at the stream's frame rate, the audio and subtitle
// streams (media_streams.cpp), and an output that never looks complete unless it is: one
// file under a temporary name, an image sequence in a temporary folder, moved on success.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "video/media.h"
#include "video/media_reader.h"
#include "video/media_streams.h"
#include "video/output_file.h"

namespace kalvento::video {
namespace av {
namespace {

namespace fs = std::filesystem;

bool IsFormat(const AVOutputFormat* format, const char* name) { return std::strcmp(format->name, name) == 0; }

// The encoder for a container: FFV1 (lossless) for Matroska, AVI and NUT, H.264 through
// libx264 for MP4 and QuickTime, MPEG-2 for MPEG program streams (FFmpeg's MPEG-1 holds
// neither fields nor most pixel aspects); otherwise the codec FFmpeg picks for the name.
const char* DefaultEncoder(const AVOutputFormat* format) {
  if (IsFormat(format, "matroska") || IsFormat(format, "avi") || IsFormat(format, "nut")) return "ffv1";
  if (IsFormat(format, "mp4") || IsFormat(format, "mov")) return "libx264";
  if (IsFormat(format, "mpeg") || IsFormat(format, "vob") || IsFormat(format, "dvd")) return "mpeg2video";
  return nullptr;
}

// The input's own codec family, where the container is one that family is delivered in
// and FFmpeg encodes it as intra frames: ProRes, DNxHD/DNxHR and DV in QuickTime, MPEG-2
// in MPEG program and transport streams and MXF. nullptr: the container's default.
const char* FamilyEncoder(const AVOutputFormat* format, AVCodecID input) {
  struct Family {
    AVCodecID codec;
    const char* encoder;
    const char* containers[5];
  };
  static const Family kFamilies[] = {
      {AV_CODEC_ID_PRORES, "prores_ks", {"mov"}},
      {AV_CODEC_ID_DNXHD, "dnxhd", {"mov", "mxf"}},
      {AV_CODEC_ID_DVVIDEO, "dvvideo", {"mov", "dv"}},
      {AV_CODEC_ID_MPEG2VIDEO, "mpeg2video", {"mpeg", "vob", "dvd", "mpegts", "mxf"}},
  };
  for (const Family& family : kFamilies) {
    if (family.codec != input) continue;
    for (const char* name : family.containers) {
      if (name != nullptr && IsFormat(format, name) && avcodec_find_encoder_by_name(family.encoder) != nullptr) {
        return family.encoder;
      }
    }
  }
  return nullptr;
}

// Containers that keep each packet's own time. AVI and MXF count frames at the stream's
// rate, and image sequences keep no time.
bool KeepsTimestamps(const AVOutputFormat* format) {
  static const char* const kNames[] = {"matroska", "webm", "mov", "mp4",  "ipod", "ismv", "3gp",   "3g2",
                                       "psp",      "f4v",  "nut", "mpeg", "vob",  "dvd",  "mpegts"};
  for (const char* name : kNames) {
    if (IsFormat(format, name)) return true;
  }
  return false;
}

// Encoders that take any time base, beside the frame rate they are given: each frame then
// keeps its own timestamp. The others read the time base as the frame rate (MPEG-1, MPEG-2,
// MPEG-4, Theora, ...) or give each frame one tick of it as its duration, which their
// rate control counts on (VP8, VP9 and libaom's AV1).
bool TakesAnyTimeBase(const AVCodec* codec) {
  static const char* const kEncoders[] = {"libx264", "libx265", "libsvtav1", "ffv1",    "prores_ks",
                                          "dnxhd",   "dvvideo", "utvideo",   "huffyuv", "ffvhuff"};
  for (const char* name : kEncoders) {
    if (std::strcmp(name, codec->name) == 0) return true;
  }
  return false;
}

// A muxer that writes one file per frame, named by a pattern such as img%03d.png.
bool IsSequence(const AVOutputFormat* format) {
  return (format->flags & AVFMT_NOFILE) != 0 && IsFormat(format, "image2");
}

const AVPixelFormat* EncoderPixelFormats(const AVCodecContext* context, const AVCodec* codec) {
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
  const void* formats = nullptr;
  if (avcodec_get_supported_config(context, codec, AV_CODEC_CONFIG_PIX_FORMAT, 0, &formats, nullptr) < 0) {
    return nullptr;
  }
  return static_cast<const AVPixelFormat*>(formats);
#else
  (void)context;
  return codec->pix_fmts;
#endif
}

// How an encoder's quality is set when the user sets none: its constant rate factor, its
// quantiser scale (ffmpeg's -q:v), its own scale or profile (nothing to set), or else a bit
// rate worked out from the input. `speed`: the options ffmpeg users give it to run at a
// usable speed (the user's --encoder-option wins over each).
enum class Quality { kCrf, kQscale, kOwn };
struct EncoderDefault {
  const char* encoder;
  Quality quality;
  int value;
  const char* speed;  // KEY=VALUE:KEY=VALUE
};
constexpr EncoderDefault kEncoderDefaults[] = {
    {"libx264", Quality::kCrf, 18, ""},
    {"libx265", Quality::kCrf, 20, ""},
    // Constant quality needs the bit rate at 0; one row of tiles per thread, speed 4 of 0..8.
    {"libvpx-vp9", Quality::kCrf, 31, "row-mt=1:cpu-used=4"},
    // VP8's rate factor works under a bit rate, which is worked out as for the encoders without one.
    {"libvpx", Quality::kCrf, 10, "cpu-used=4"},
    {"libaom-av1", Quality::kCrf, 30, "row-mt=1:cpu-used=6"},
    {"libsvtav1", Quality::kCrf, 30, "preset=8"},
    {"libtheora", Quality::kQscale, 7, ""},  // 0..10, 10 best
    {"libxvid", Quality::kQscale, 3, ""},
    {"prores", Quality::kOwn, 0, ""},
    {"prores_aw", Quality::kOwn, 0, ""},
    {"prores_ks", Quality::kOwn, 0, ""},
    {"dvvideo", Quality::kOwn, 0, ""},
    {"dnxhd", Quality::kOwn, 0, ""},
    {"hap", Quality::kOwn, 0, ""},
    {"cfhd", Quality::kOwn, 0, ""},
    {"libwebp", Quality::kOwn, 0, ""},
    {"libwebp_anim", Quality::kOwn, 0, ""},
    {"libjxl", Quality::kOwn, 0, ""},
    {"jpeg2000", Quality::kOwn, 0, ""},
    {"libopenjpeg", Quality::kOwn, 0, ""},
};
// The quantiser scale of the MPEG family (MPEG-1, -2, -4, H.263, MJPEG, ...): 3 of 1..31.
constexpr int kMpegQscale = 3;
// Bits per pixel of the rate worked out from the frame size and rate, for encoders without
// a quality scale when the input states no rate.
constexpr double kBitsPerPixel = 0.25;

const EncoderDefault* DefaultsOf(const AVCodec* codec) {
  for (const EncoderDefault& entry : kEncoderDefaults) {
    if (std::strcmp(entry.encoder, codec->name) == 0) return &entry;
  }
  return nullptr;
}

// Encoders that code interlaced pictures as fields (ffmpeg's -flags +ildct+ilme); lossless
// encoders keep the fields as they are.
bool CodesFields(const AVCodec* codec) {
  static const char* const kEncoders[] = {"libx264", "mpeg2video", "mpeg4", "libxvid", "prores_ks", "dvvideo"};
  for (const char* name : kEncoders) {
    if (std::strcmp(name, codec->name) == 0) return true;
  }
  return false;
}

// Options that set the quality, which take the place of this program's default.
bool SetsQuality(const std::string& key) {
  static const char* const kKeys[] = {
      "b",    "crf",  "qp",       "q",           "qscale",      "global_quality", "cq-level",
      "qmin", "qmax", "lossless", "x264-params", "x265-params", "svtav1-params"};
  for (const char* name : kKeys) {
    if (key == name) return true;
  }
  return false;
}

bool Holds(const SideDataKind& kind, const AVOutputFormat* format) {
  static const char* const kMov[] = {"mov", "mp4", "ipod", "ismv", "3gp", "3g2", "psp", "f4v"};
  if (kind.matroska && (IsFormat(format, "matroska") || IsFormat(format, "webm"))) return true;
  if (kind.mp4 && IsFormat(format, "mp4")) return true;
  if (!kind.movFamily) return false;
  for (const char* name : kMov) {
    if (IsFormat(format, name)) return true;
  }
  return false;
}

void AddSideData(AVStream* stream, AVPacketSideDataType type, const uint8_t* data, size_t size) {
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
  AVPacketSideData* added =
      av_packet_side_data_new(&stream->codecpar->coded_side_data, &stream->codecpar->nb_coded_side_data, type, size, 0);
  if (added == nullptr) throw std::bad_alloc();
  std::memcpy(added->data, data, size);
#else
  uint8_t* added = av_stream_new_side_data(stream, type, size);
  if (added == nullptr) throw std::bad_alloc();
  std::memcpy(added, data, size);
#endif
}

using Turn = DisplayTurn;

// The bytes of one element of each plane of `format` (a pixel's, or a subsampled chroma
// sample's, part in that plane), when every plane is a grid of such elements; 0 when the
// format cannot be turned by moving whole elements (bit-packed, paletted, or a packed
// 4:2:2 such as yuyv422, whose element holds two pixels). A quarter turn also needs the
// chroma subsampled alike across and down (4:2:0, 4:4:4), or it would need resampling.
bool TurnableFormat(AVPixelFormat format, bool swap, int step[4]) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (d == nullptr || (d->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL |
                                   AV_PIX_FMT_FLAG_BAYER)) != 0) {
    return false;
  }
  if (swap && d->log2_chroma_w != d->log2_chroma_h) return false;
  for (int p = 0; p < 4; ++p) step[p] = 0;
  for (int c = 0; c < d->nb_components; ++c) {
    const AVComponentDescriptor& comp = d->comp[c];
    if (comp.step != 1 && comp.step != 2 && comp.step != 3 && comp.step != 4 && comp.step != 6 && comp.step != 8) {
      return false;
    }
    if (step[comp.plane] != 0 && step[comp.plane] != comp.step) return false;
    step[comp.plane] = comp.step;
  }
  return true;
}

template <size_t N>
void TurnPlane(const uint8_t* from, ptrdiff_t fromStride, int width, int height, uint8_t* to, ptrdiff_t toStride,
               const Turn& turn) {
  const int outWidth = turn.swap ? height : width;
  const int outHeight = turn.swap ? width : height;
  for (int y = 0; y < outHeight; ++y) {
    uint8_t* row = to + static_cast<ptrdiff_t>(y) * toStride;
    for (int x = 0; x < outWidth; ++x) {
      int fromX = turn.swap ? y : x;
      int fromY = turn.swap ? x : y;
      if (turn.flipX) fromX = width - 1 - fromX;
      if (turn.flipY) fromY = height - 1 - fromY;
      std::memcpy(
          row + static_cast<ptrdiff_t>(x) * static_cast<ptrdiff_t>(N),
          from + static_cast<ptrdiff_t>(fromY) * fromStride + static_cast<ptrdiff_t>(fromX) * static_cast<ptrdiff_t>(N),
          N);
    }
  }
}

// `from` turned into `to`, which has the turned size and the same pixel format (one that
// TurnableFormat takes): every sample moved, none computed.
void TurnFrame(const AVFrame* from, AVFrame* to, const Turn& turn) {
  const auto format = static_cast<AVPixelFormat>(from->format);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  int step[4];
  if (!TurnableFormat(format, turn.swap, step)) return;
  const bool yuv = (d->flags & AV_PIX_FMT_FLAG_RGB) == 0 && d->nb_components >= 3;
  for (int c = 0; c < d->nb_components; ++c) {
    const int plane = d->comp[c].plane;
    // Each plane once, by its first component: chroma planes are subsampled.
    bool first = true;
    for (int before = 0; before < c; ++before) first &= d->comp[before].plane != plane;
    if (!first) continue;
    const bool chroma = yuv && (c == 1 || c == 2);
    const int width = chroma ? AV_CEIL_RSHIFT(from->width, d->log2_chroma_w) : from->width;
    const int height = chroma ? AV_CEIL_RSHIFT(from->height, d->log2_chroma_h) : from->height;
    const uint8_t* in = from->data[plane];
    uint8_t* out = to->data[plane];
    const ptrdiff_t inStride = from->linesize[plane];
    const ptrdiff_t outStride = to->linesize[plane];
    switch (step[plane]) {
      case 1:
        TurnPlane<1>(in, inStride, width, height, out, outStride, turn);
        break;
      case 2:
        TurnPlane<2>(in, inStride, width, height, out, outStride, turn);
        break;
      case 3:
        TurnPlane<3>(in, inStride, width, height, out, outStride, turn);
        break;
      case 4:
        TurnPlane<4>(in, inStride, width, height, out, outStride, turn);
        break;
      case 6:
        TurnPlane<6>(in, inStride, width, height, out, outStride, turn);
        break;
      default:
        TurnPlane<8>(in, inStride, width, height, out, outStride, turn);
        break;
    }
  }
}

// A name beside `path` for the output in the making: PATH.partial-PID-N, or for an image
// sequence a folder kalvento-partial-PID-N (no '%' in it, which the pattern must own alone).
std::string Temporary(const std::string& path, bool folder) {
  static std::atomic<int> counter{0};
  const std::string tag = "partial-" + std::to_string(static_cast<int>(getpid())) + "-" + std::to_string(counter++);
  if (!folder) return path + "." + tag;
  return (fs::path(path).parent_path() / ("kalvento-" + tag)).string();
}

// Encoders that print to standard error on their own rather than through FFmpeg's log:
// only their warnings and errors, or with --quiet their errors.
// x265's own parameters: its log level, and `more`. Returns them, for the user's
// x265-params to be added to.
std::string QuietEncoder(AVCodecContext* context, const AVCodec* codec, bool quiet, const std::string& more) {
  if (std::strcmp(codec->name, "libx265") == 0) {
    const std::string parameters = std::string(quiet ? "log-level=error" : "log-level=warning") + more;
    av_opt_set(context->priv_data, "x265-params", parameters.c_str(), 0);
    return parameters;
  }
  if (std::strcmp(codec->name, "libsvtav1") == 0) {
    // SVT-AV1's levels: 1 errors, 2 warnings, 3 information; a level of the user's own
    // stands unless --quiet.
    setenv("SVT_LOG", quiet ? "1" : "2", quiet ? 1 : 0);
  }
  return "";
}

// HDR10's static metadata as x265 parameters, so that the HEVC stream carries it in its
// SEI, not the container alone: ":hdr10=1:master-display=G(x,y)B(x,y)R(x,y)WP(x,y)L(max,min)"
// (chromaticities in 0.00002, luminance in 0.0001 cd/m2) and ":max-cll=CLL,FALL"; "" for
// a stream without them.
std::string Hdr10Parameters(const AVStream* stream) {
  std::string text;
  size_t size = 0;
  const uint8_t* data = StreamSideData(stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size);
  if (data != nullptr && size >= sizeof(AVMasteringDisplayMetadata)) {
    AVMasteringDisplayMetadata mastering;
    std::memcpy(&mastering, data, sizeof mastering);
    if (mastering.has_primaries != 0 && mastering.has_luminance != 0) {
      const auto xy = [](AVRational value) { return static_cast<long long>(std::llround(av_q2d(value) * 50000)); };
      const auto nits = [](AVRational value) { return static_cast<long long>(std::llround(av_q2d(value) * 10000)); };
      char buffer[256];
      // The side data holds red, green, blue; x265 takes green, blue, red.
      std::snprintf(buffer, sizeof buffer,
                    ":hdr10=1:master-display=G(%lld,%lld)B(%lld,%lld)R(%lld,%lld)WP(%lld,%lld)L(%lld,%lld)",
                    xy(mastering.display_primaries[1][0]), xy(mastering.display_primaries[1][1]),
                    xy(mastering.display_primaries[2][0]), xy(mastering.display_primaries[2][1]),
                    xy(mastering.display_primaries[0][0]), xy(mastering.display_primaries[0][1]),
                    xy(mastering.white_point[0]), xy(mastering.white_point[1]), nits(mastering.max_luminance),
                    nits(mastering.min_luminance));
      text += buffer;
    }
  }
  data = StreamSideData(stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size);
  if (data != nullptr && size >= sizeof(AVContentLightMetadata)) {
    AVContentLightMetadata light;
    std::memcpy(&light, data, sizeof light);
    if (text.empty()) text += ":hdr10=1";
    text += ":max-cll=" + std::to_string(light.MaxCLL) + "," + std::to_string(light.MaxFALL);
  }
  return text;
}

class MediaSink : public FrameSink {
 public:
  ~MediaSink() override {
    CloseOutput();
    if (!temporary_.empty() && !direct_) {
      std::error_code ignored;
      fs::remove_all(temporary_, ignored);
    }
  }

  bool Open(const std::string& path, FrameSource& source, const SinkOptions& options, std::string* error) {
    path_ = path;
    notes_ = options.notes;
    format_ = source.format();
    info_ = source.info();
    media_ = dynamic_cast<MediaSource*>(&source);
    StartLog();

    const AVOutputFormat* container = av_guess_format(options.container.empty() ? nullptr : options.container.c_str(),
                                                      options.container.empty() ? path.c_str() : nullptr, nullptr);
    if (container == nullptr) {
      Refused(options);
      *error = !options.container.empty()
                   ? "--format " + options.container + " is not a container FFmpeg writes (ffmpeg -muxers lists them)"
                   : "cannot tell the container from the name '" + path +
                         "': end it in .mkv, .mp4, .mov, .avi, .nut or .y4m (or another extension FFmpeg knows), or "
                         "name the container with --format NAME";
      return false;
    }
    sequence_ = IsSequence(container);
    // A FIFO or a device (/dev/null) is written as it is: there is nothing to rename.
    const bool standardOutput = path == "-";
    direct_ = !sequence_ && (standardOutput || WrittenInPlace(path));
    const std::string name = fs::path(path).filename().string();
    if (sequence_ && av_filename_number_test(name.c_str()) == 0) {
      *error = "'" + path + "' names one picture, not a sequence: put the frame number in the name, as in " +
               fs::path(name).stem().string() + "%03d" + fs::path(name).extension().string();
      return false;
    }
    // The input's codec family where the container holds it, unless the user chose the
    // encoder or its quality; an encoder of the family that refuses this stream (DNxHD's
    // fixed sizes and rates) gives way to the container's default, with a note.
    const bool userEncoding = !options.codec.empty() || options.crf || options.bitrate ||
                              !options.encoderOptions.empty() || !options.pixelFormat.empty();
    const char* family =
        media_ != nullptr && !userEncoding ? FamilyEncoder(container, media_->video()->codecpar->codec_id) : nullptr;
    if (family != nullptr) {
      std::string refused;
      if (!OpenEncoder(container, options, family, &refused)) {
        Note(notes_, std::string("the input's codec family cannot be kept: ") + refused +
                         "; the container's default encoder is used");
        encoder_.reset();
        fieldParameters_.clear();
        family = nullptr;
      }
    }
    if (family == nullptr && !OpenEncoder(container, options, nullptr, error)) return false;

    // The file or folder in the making; the name the muxer gets keeps the real one's
    // extension (and pattern).
    temporary_ = standardOutput ? "pipe:1" : direct_ ? path : Temporary(path, sequence_);
    std::string url = path;
    if (sequence_) {
      std::error_code failed;
      if (!fs::create_directory(temporary_, failed)) {
        temporary_.clear();
        *error = "cannot write '" + path + "': " + (failed ? failed.message() : "the folder for it is taken");
        return false;
      }
      url = (fs::path(temporary_) / name).string();
    }
    // Streams whose codec the container may or may not hold (its muxer keeps no list) are
    // copied first; when the muxer then refuses the header, they are converted instead.
    if (!StartOutput(container, url, false, error)) {
      if (!others_.CopiedUnsure()) return false;
      CloseOutput();
      if (!StartOutput(container, url, true, error)) return false;
    }
    others_.Tell(notes_);
    if (!turnNote_.empty()) Note(notes_, turnNote_);
    for (const std::string& lost : sideDataLost_) Warn(notes_, lost);
    if (chaptersLost_ > 0) {
      Warn(notes_, "the input's " + std::to_string(chaptersLost_) +
                       (chaptersLost_ == 1 ? " chapter is" : " chapters are") + " lost: the " + container->name +
                       " container cannot hold chapters (.mkv and .mp4 can)");
    }
    return CopyPackets(error);
  }

  // The input's chapters, in the part read (--start, --duration) and timed from its start,
  // as ffmpeg copies them; a container without chapters loses them, with a warning.
  void CopyChapters(const AVOutputFormat* container) {
    static const char* const kHolders[] = {"matroska", "webm", "mov", "mp4", "ipod", "ismv",      "3gp",
                                           "3g2",      "psp",  "f4v", "nut", "ogg",  "ffmetadata"};
    const AVFormatContext* input = media_->input();
    chaptersLost_ = 0;
    if (input->nb_chapters == 0) return;
    bool holds = false;
    for (const char* name : kHolders) holds |= IsFormat(container, name);
    if (!holds) {
      chaptersLost_ = input->nb_chapters;
      return;
    }
    for (unsigned i = 0; i < input->nb_chapters; ++i) {
      const AVChapter* from = input->chapters[i];
      const int64_t shift = av_rescale_q(media_->origin(), AV_TIME_BASE_Q, from->time_base);
      const int64_t last =
          media_->end() == INT64_MAX ? INT64_MAX : av_rescale_q(media_->end(), AV_TIME_BASE_Q, from->time_base);
      if (from->end <= shift || from->start >= last) continue;
      auto* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
      if (chapter == nullptr) throw std::bad_alloc();
      chapter->id = from->id;
      chapter->time_base = from->time_base;
      chapter->start = std::max<int64_t>(0, from->start - shift);
      chapter->end = std::min(from->end, last) - shift;
      auto** grown =
          static_cast<AVChapter**>(av_realloc_array(output_->chapters, output_->nb_chapters + 1, sizeof(AVChapter*)));
      if (grown == nullptr || av_dict_copy(&chapter->metadata, from->metadata, 0) < 0) {
        if (grown != nullptr) output_->chapters = grown;
        av_dict_free(&chapter->metadata);
        av_free(chapter);
        throw std::bad_alloc();
      }
      output_->chapters = grown;
      output_->chapters[output_->nb_chapters++] = chapter;
    }
  }

  // The input video stream's side data that the output keeps (rotation, HDR mastering and
  // light levels, stereo 3D, spherical mapping); what the container cannot hold is named.
  void CopySideData(const AVStream* from, AVStream* to, const AVOutputFormat* container) {
    sideDataLost_.clear();
    for (const SideDataKind& kind : kSideData) {
      size_t size = 0;
      const uint8_t* data = StreamSideData(from, kind.type, &size);
      if (data == nullptr) continue;
      if (Holds(kind, container)) {
        AddSideData(to, kind.type, data, size);
        // MP4's muxer writes stereo 3D and spherical boxes (as YouTube's and Google's
        // cameras do) only when told that unofficial boxes are welcome.
        if (kind.mp4 && !kind.movFamily && IsFormat(container, "mp4")) {
          output_->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
        }
        continue;
      }
      const bool matrix = kind.type == AV_PKT_DATA_DISPLAYMATRIX;
      if (matrix && matrixApplied_) continue;  // the frames are turned as it says
      const std::string what = SideDataName(kind, data, size);
      sideDataLost_.push_back("the video's " + what + " is lost: the " + std::string(container->name) +
                              " container of this FFmpeg cannot hold it" +
                              (kind.movFamily  ? " (.mp4 and .mov can)"
                               : kind.mp4      ? " (.mkv and .mp4 can)"
                               : kind.matroska ? " (.mkv can)"
                                               : "") +
                              (matrix ? unturned_ : std::string()));
    }
  }

  bool StartOutput(const AVOutputFormat* container, const std::string& url, bool convertUnsure, std::string* error) {
    if (avformat_alloc_output_context2(&output_, container, nullptr, url.c_str()) < 0 || output_ == nullptr) {
      throw std::bad_alloc();
    }
    output_->interrupt_callback = {&OnInterruptCheck, nullptr};
    AVStream* video = avformat_new_stream(output_, nullptr);
    if (video == nullptr) throw std::bad_alloc();
    if (avcodec_parameters_from_context(video->codecpar, encoder_.get()) < 0) throw std::bad_alloc();
    // QuickTime's muxer tags 10-bit H.264 of broadcast sizes as AVC-Intra (ai12, ai1q, ...),
    // which our encoder's stream is not: no player would find its parameter sets. Tagged
    // avc1, which the muxer keeps only when not held to the standard's letter.
    if (encoder_->codec_id == AV_CODEC_ID_H264 && IsFormat(container, "mov")) {
      video->codecpar->codec_tag = MKTAG('a', 'v', 'c', '1');
      output_->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    }
    video->time_base = encoder_->time_base;
    video->avg_frame_rate = encoder_->framerate;
    video->r_frame_rate = encoder_->framerate;
    video->sample_aspect_ratio = encoder_->sample_aspect_ratio;
    videoIndex_ = video->index;
    if (media_ != nullptr) {
      CopySideData(media_->video(), video, container);
      av_dict_copy(&video->metadata, media_->video()->metadata, 0);
      av_dict_set(&video->metadata, "encoder", nullptr, 0);
      DropStatistics(&video->metadata);
      av_dict_copy(&output_->metadata, media_->input()->metadata, 0);
      CopyChapters(container);
      if (media_->keepsOtherStreams() && !others_.Add(media_->input(), media_->video(), output_, encoder_->width,
                                                      encoder_->height, convertUnsure, error)) {
        return false;
      }
    }
    if (!sequence_) {
      const int result =
          avio_open2(&output_->pb, temporary_.c_str(), AVIO_FLAG_WRITE, &output_->interrupt_callback, nullptr);
      if (result < 0) {
        *error = "cannot write '" + path_ + "': " + Reason(result);
        return false;
      }
    }
    const int result = avformat_write_header(output_, nullptr);
    if (result < 0) {
      *error = "cannot write '" + path_ + "': " + Reason(result);
      if (path_ == "-") {
        *error += "; standard output takes a container that needs no seeking (--format matroska, mpegts or nut)";
      }
      return false;
    }
    return true;
  }

  // Undoes StartOutput: the muxer and whatever it wrote.
  void CloseOutput() {
    if (output_ == nullptr) return;
    if (output_->pb != nullptr && !sequence_) avio_closep(&output_->pb);
    avformat_free_context(output_);
    output_ = nullptr;
    if (!sequence_ && !direct_) std::remove(temporary_.c_str());
  }

  bool Write(const uint8_t* samples, const FrameExtras& extras, std::string* error) override {
    FramePtr frame = FrameBuffer(working_, format_.width, format_.height, error);
    if (!frame) return false;
    CopyPlanes(format_, samples, frame.get());
    if (encoder_->pix_fmt != working_) {
      FramePtr converted = FrameBuffer(encoder_->pix_fmt, format_.width, format_.height, error);
      if (!converted) return false;
      const bool full = info_.range == ColourRange::kFull;
      const bool toFull = full || encoder_->color_range == AVCOL_RANGE_JPEG;
      if (!converter_.Convert(frame.get(), converted.get(), full, toFull, info_.matrix, error)) return false;
      frame = std::move(converted);
    }
    if (restoreRgb_) RestoreUntouched(samples, extras.index, frame.get());
    if (turn_) {
      FramePtr turned = FrameBuffer(encoder_->pix_fmt, encoder_->width, encoder_->height, error);
      if (!turned) return false;
      TurnFrame(frame.get(), turned.get(), *turn_);
      frame = std::move(turned);
    }
    // The frame's own timestamp, or the nearest tick of the rate (see OpenEncoder), rising
    // by at least one; a frame without one comes a frame after the last.
    const int64_t frameTicks =
        std::max<int64_t>(1, av_rescale_q(1, av_inv_q(encoder_->framerate), encoder_->time_base));
    int64_t pts = lastPts_ + frameTicks;
    if (extras.pts != kNoTimestamp && info_.timeBase.Known()) {
      pts = av_rescale_q_rnd(extras.pts, ToAv(info_.timeBase), encoder_->time_base,
                             static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
      if (frames_ == 0 && keepsTimes_ && !exactTimes_) {
        firstExact_ = extras.pts;
        firstTick_ = pts;
      }
    } else if (frames_ == 0) {
      pts = 0;
    }
    if (frames_ > 0 && pts <= lastPts_) pts = lastPts_ + 1;
    frame->pts = pts;
    lastPts_ = pts;
    SetFrameFields(frame.get(), Upright(extras.fields != FieldOrder::kUnknown ? extras.fields : info_.fields));
    frame->sample_aspect_ratio = encoder_->sample_aspect_ratio;
    frame->color_range = encoder_->color_range;
    frame->color_primaries = encoder_->color_primaries;
    frame->color_trc = encoder_->color_trc;
    frame->colorspace = encoder_->colorspace;
    frame->chroma_location = encoder_->chroma_sample_location;
    // A fixed quantiser scale is read from each frame, as ffmpeg gives it.
    if ((encoder_->flags & AV_CODEC_FLAG_QSCALE) != 0) frame->quality = encoder_->global_quality;
    ++frames_;
    const int result = avcodec_send_frame(encoder_.get(), frame.get());
    if (result < 0) {
      *error = "cannot encode frame " + std::to_string(frames_ - 1) + " for '" + path_ + "': " + Reason(result);
      return false;
    }
    return Drain(error) && CopyPackets(error);
  }

  bool Finish(std::string* error) override {
    int result = avcodec_send_frame(encoder_.get(), nullptr);
    if (result < 0) {
      *error = "cannot finish encoding '" + path_ + "': " + Reason(result);
      return false;
    }
    if (!Drain(error) || !CopyPackets(error)) return false;
    if (!others_.Finish(error)) {
      *error = "cannot write '" + path_ + "': " + *error;
      return false;
    }
    result = av_write_trailer(output_);
    if (result < 0) {
      *error = "cannot write '" + path_ + "': " + Reason(result);
      return false;
    }
    if (sequence_) return MoveSequence(error);
    result = avio_closep(&output_->pb);
    if (result < 0) {
      *error = "cannot write '" + path_ + "': " + Reason(result);
      return false;
    }
    if (direct_) {
      temporary_.clear();
      return true;
    }
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
      *error = "cannot rename the finished output into '" + path_ + "': " + std::strerror(errno);
      return false;
    }
    temporary_.clear();
    return true;
  }

 private:
  static void Refused(const SinkOptions& options) {
    if (options.optionRefused != nullptr) *options.optionRefused = true;
  }

  // `family`: the encoder of the input's codec family, chosen over the container's default.
  bool OpenEncoder(const AVOutputFormat* container, const SinkOptions& options, const char* family,
                   std::string* error) {
    const char* wanted = family != nullptr        ? family
                         : !options.codec.empty() ? options.codec.c_str()
                                                  : DefaultEncoder(container);
    const AVCodec* codec = nullptr;
    if (wanted != nullptr) {
      codec = avcodec_find_encoder_by_name(wanted);
      if (codec == nullptr) {
        if (!options.codec.empty()) Refused(options);
        *error = "the video encoder '" + std::string(wanted) + "' is not in this build's FFmpeg" +
                 (options.codec.empty() ? " (it is the default for ." + std::string(container->name) + ")" : "") +
                 "; choose another with --codec NAME (ffmpeg -encoders lists them)";
        return false;
      }
    } else {
      // By the name, as ffmpeg picks it: an image sequence's encoder by its extension.
      const AVCodecID id = av_guess_codec(container, nullptr, path_.c_str(), nullptr, AVMEDIA_TYPE_VIDEO);
      codec = id != AV_CODEC_ID_NONE ? avcodec_find_encoder(id) : nullptr;
      if (codec == nullptr) {
        *error = "the " + std::string(container->name) +
                 " container has no default video encoder in this FFmpeg; name one with --codec NAME";
        return false;
      }
    }
    if (codec->type != AVMEDIA_TYPE_VIDEO) {
      Refused(options);
      *error = std::string("'") + codec->name + "' is not a video encoder";
      return false;
    }
    if (avformat_query_codec(container, codec->id, FF_COMPLIANCE_NORMAL) == 0) {
      Refused(options);
      *error = "the " + std::string(container->name) + " container cannot hold " + codec->name +
               " video; choose another encoder with --codec or another container";
      return false;
    }
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) throw std::bad_alloc();
    AVCodecContext* context = encoder_.get();

    working_ = media_ != nullptr ? media_->pixelFormat() : PixelFormatOf(format_);
    context->pix_fmt = working_;
    const AVPixelFormat* accepted = EncoderPixelFormats(context, codec);
    // JPEG is full range: limited-range frames go to the encoder's yuvj formats.
    std::vector<AVPixelFormat> fullRange;
    if (codec->id == AV_CODEC_ID_MJPEG && info_.range != ColourRange::kFull && accepted != nullptr) {
      for (const AVPixelFormat* f = accepted; *f != AV_PIX_FMT_NONE; ++f) {
        if (FullRangeFormat(*f)) fullRange.push_back(*f);
      }
      if (!fullRange.empty()) {
        fullRange.push_back(AV_PIX_FMT_NONE);
        accepted = fullRange.data();
      }
    }
    auto takes = [accepted](AVPixelFormat format) {
      bool found = accepted == nullptr;
      for (const AVPixelFormat* f = accepted; f != nullptr && *f != AV_PIX_FMT_NONE; ++f) found |= *f == format;
      return found;
    };
    if (!options.pixelFormat.empty()) {
      const AVPixelFormat named = av_get_pix_fmt(options.pixelFormat.c_str());
      if (named == AV_PIX_FMT_NONE || !takes(named)) {
        Refused(options);
        std::string list;
        for (const AVPixelFormat* f = accepted; f != nullptr && *f != AV_PIX_FMT_NONE && list.size() < 400; ++f) {
          list += std::string(list.empty() ? "" : " ") + av_get_pix_fmt_name(*f);
        }
        *error = "--pix-fmt " + options.pixelFormat +
                 (named == AV_PIX_FMT_NONE ? std::string(" is not a pixel format FFmpeg knows (ffmpeg -pix_fmts)")
                                           : std::string(" is not one the ") + codec->name + " encoder takes" +
                                                 (list.empty() ? "" : " (it takes: " + list + ")"));
        return false;
      }
      context->pix_fmt = named;
    } else if (media_ != nullptr && Restorable(media_->decodedFormat()) && takes(media_->decodedFormat())) {
      // RGB in, RGB out in the input's own format: the pixels the filter left alone go back
      // as they came (see Write).
      context->pix_fmt = media_->decodedFormat();
      restoreRgb_ = true;
    } else if (!takes(working_)) {
      context->pix_fmt = avcodec_find_best_pix_fmt_of_list(accepted, working_, 0, nullptr);
      if (context->pix_fmt == AV_PIX_FMT_NONE) {
        *error = std::string("the ") + codec->name + " encoder takes no pixel format this program can give it";
        return false;
      }
      Note(notes_, std::string(codec->name) + " does not take " + av_get_pix_fmt_name(working_) +
                       "; the output is converted to " + av_get_pix_fmt_name(context->pix_fmt));
    }

    // The stream's frame rate, and one tick a frame: the encoder's time base is never the
    // input's (some encoders take it as the frame rate, and AVI and MXF write it as theirs).
    const AVRational rate = info_.frameRate.Known() ? ToAv(info_.frameRate) : AVRational{25, 1};
    ChooseTurn(container, options, context->pix_fmt);
    const bool swap = turn_ && turn_->swap;
    context->width = swap ? format_.height : format_.width;
    context->height = swap ? format_.width : format_.height;
    // Each frame keeps its own time where the container keeps times and the encoder takes
    // the input's time base; otherwise the encoder counts in frames of the rate and the
    // whole grid is moved by where the first frame lies between two of its ticks (Drain),
    // so that the video starts when it did against the sound.
    keepsTimes_ = KeepsTimestamps(container) && info_.timeBase.Known();
    exactTimes_ = keepsTimes_ && TakesAnyTimeBase(codec);
    context->time_base = exactTimes_ ? ToAv(info_.timeBase) : av_inv_q(rate);
    context->framerate = rate;
    context->sample_aspect_ratio = info_.sampleAspect.Known() ? ToAv(info_.sampleAspect) : AVRational{0, 1};
    if (swap) std::swap(context->sample_aspect_ratio.num, context->sample_aspect_ratio.den);
    context->color_range = info_.range == ColourRange::kFull || FullRangeFormat(context->pix_fmt) ? AVCOL_RANGE_JPEG
                           : info_.range == ColourRange::kLimited                                 ? AVCOL_RANGE_MPEG
                                                                  : AVCOL_RANGE_UNSPECIFIED;
    context->color_primaries = static_cast<AVColorPrimaries>(info_.primaries);
    context->color_trc = static_cast<AVColorTransferCharacteristic>(info_.transfer);
    context->colorspace = static_cast<AVColorSpace>(info_.matrix);
    context->chroma_sample_location = static_cast<AVChromaLocation>(info_.chromaLocation);
    const FieldOrder fields = Upright(info_.fields);
    switch (fields) {
      case FieldOrder::kProgressive:
        context->field_order = AV_FIELD_PROGRESSIVE;
        break;
      case FieldOrder::kTopFirst:
        context->field_order = AV_FIELD_TT;
        break;
      case FieldOrder::kBottomFirst:
        context->field_order = AV_FIELD_BB;
        break;
      default:
        context->field_order = AV_FIELD_UNKNOWN;
        break;
    }
    // Interlaced video is coded as fields where the encoder can; where it cannot (VP9, AV1,
    // HEVC through x265, Theora ...) the fields are coded together as frames, still tagged.
    if (fields == FieldOrder::kTopFirst || fields == FieldOrder::kBottomFirst) {
      const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->id);
      const bool lossless = descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSY) == 0;
      if (CodesFields(codec)) {
        context->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
        // x264 takes its field order from its own parameters only (top first otherwise).
        if (std::strcmp(codec->name, "libx264") == 0) {
          fieldParameters_ = fields == FieldOrder::kTopFirst ? "tff=1" : "bff=1";
        }
      } else if (!lossless) {
        Warn(notes_, std::string("the input is interlaced and the ") + codec->name +
                         " encoder cannot code fields: they are coded together as frames (choose --codec "
                         "libx264, mpeg2video or ffv1 to keep them as fields)");
      }
    }
    context->thread_count = 0;
    if (container->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (codec->id == AV_CODEC_ID_FFV1) context->level = 3;  // multithreaded slices with checksums
    if (family != nullptr) KeepProfile(codec);
    x265Parameters_ = QuietEncoder(context, codec, notes_ == nullptr,
                                   media_ != nullptr ? Hdr10Parameters(media_->video()) : std::string());
    return SetQuality(codec, options, error);
  }

  // The input's profile, for an encoder of its own family: ProRes LT stays LT, DNxHR SQ
  // stays SQ (each family numbers its profiles as its encoder's option does). DNxHD's
  // profile (not HR) is chosen by its bit rate, the input's.
  void KeepProfile(const AVCodec* codec) {
    const AVCodecParameters* input = media_->video()->codecpar;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(encoder_->pix_fmt);
    const bool full444 = d != nullptr && d->log2_chroma_w == 0;
    if (codec->id == AV_CODEC_ID_PRORES && input->profile >= 0 && input->profile <= 5 &&
        (input->profile >= 4) == full444) {
      av_opt_set_int(encoder_->priv_data, "profile", input->profile, 0);
    } else if (codec->id == AV_CODEC_ID_DNXHD && input->profile >= 0) {
      av_opt_set_int(encoder_->priv_data, "profile", input->profile, 0);
      if (input->profile == 0 && input->bit_rate > 0) encoder_->bit_rate = input->bit_rate;
    }
  }

  // ffmpeg's autorotate: where the container cannot hold the input's display matrix, the
  // frames (as filtered, in the encoder's pixel format) are turned as it says and written
  // upright without it. Only turns that move whole samples: where the matrix states another
  // angle, or the chroma would need resampling (4:2:2 turned a quarter), or fields would
  // become columns, or --no-autorotate is given, the frames go as stored and the matrix's
  // loss is warned about.
  void ChooseTurn(const AVOutputFormat* container, const SinkOptions& options, AVPixelFormat format) {
    turn_.reset();
    matrixApplied_ = false;
    unturned_.clear();
    turnNote_.clear();
    if (media_ == nullptr || !options.autorotate) return;
    const SideDataKind* kind = nullptr;
    for (const SideDataKind& each : kSideData) {
      if (each.type == AV_PKT_DATA_DISPLAYMATRIX) kind = &each;
    }
    size_t size = 0;
    const uint8_t* data = StreamSideData(media_->video(), AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (kind == nullptr || data == nullptr || size < 9 * sizeof(int32_t) || Holds(*kind, container)) return;
    int32_t matrix[9];
    std::memcpy(matrix, data, sizeof matrix);
    const std::optional<Turn> turn = TurnOf(matrix);
    int steps[4];
    if (!turn) {
      unturned_ = "; it states no turn by a quarter or a half, nor a mirror, which alone this program applies";
      return;
    }
    if (!TurnableFormat(format, turn->swap, steps)) {
      unturned_ = std::string("; ") + av_get_pix_fmt_name(format) + " frames cannot be turned" +
                  (turn->swap ? " a quarter" : "") + " exactly (their chroma would need resampling), so they are " +
                  "written as stored";
      return;
    }
    if (turn->swap && (info_.fields == FieldOrder::kTopFirst || info_.fields == FieldOrder::kBottomFirst)) {
      unturned_ = "; interlaced frames turned a quarter would lose their fields, so they are written as stored";
      return;
    }
    matrixApplied_ = true;
    if (!turn->Any()) return;  // no turn at all: nothing is lost
    turn_ = *turn;
    turnNote_ = "the frames are turned as the video's " + SideDataName(*kind, data, size) +
                " says and written upright without it: the " + container->name +
                " container of this FFmpeg cannot hold it (--no-autorotate writes them as stored)";
  }

  // The field order of frames as written: a frame turned upside down has its first field
  // on the other lines.
  FieldOrder Upright(FieldOrder fields) const {
    if (!turn_ || !turn_->flipY || format_.height % 2 != 0) return fields;
    return fields == FieldOrder::kTopFirst      ? FieldOrder::kBottomFirst
           : fields == FieldOrder::kBottomFirst ? FieldOrder::kTopFirst
                                                : fields;
  }

  // An RGB format whose every component is whole bytes (rgb24, rgba, gbrp, rgb48le, ...):
  // its pixels can be put back as they came.
  static bool Restorable(AVPixelFormat format) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    if (d == nullptr || (d->flags & AV_PIX_FMT_FLAG_RGB) == 0 ||
        (d->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_FLOAT |
                     AV_PIX_FMT_FLAG_HWACCEL)) != 0) {
      return false;
    }
    for (int c = 0; c < d->nb_components; ++c) {
      if (d->comp[c].shift != 0 || (d->comp[c].depth != 8 && d->comp[c].depth != 16)) return false;
    }
    return true;
  }

  // Where the filter left a pixel's three samples as they were read, the input's own RGB
  // pixel replaces the one converted back (the round trip through YUV is not exact); alpha,
  // which the filter never sees, comes from the input everywhere.
  void RestoreUntouched(const uint8_t* samples, int64_t index, AVFrame* frame) const {
    const MediaSource::Original* original = media_->OriginalOf(index);
    if (original == nullptr || original->frame->format != frame->format || original->frame->width != frame->width ||
        original->frame->height != frame->height) {
      return;
    }
    const AVFrame* from = original->frame.get();
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    const size_t bytes = static_cast<size_t>(format_.BytesPerSample());
    const size_t plane = static_cast<size_t>(format_.LumaSamples()) * bytes;
    const bool alpha = (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    const uint8_t* before = original->samples.data();
    for (int y = 0; y < frame->height; ++y) {
      for (int x = 0; x < frame->width; ++x) {
        const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(frame->width) + static_cast<size_t>(x)) * bytes;
        const bool untouched = std::memcmp(samples + at, before + at, bytes) == 0 &&
                               std::memcmp(samples + plane + at, before + plane + at, bytes) == 0 &&
                               std::memcmp(samples + 2 * plane + at, before + 2 * plane + at, bytes) == 0;
        for (int c = 0; c < d->nb_components; ++c) {
          if (!untouched && !(alpha && c == d->nb_components - 1)) continue;
          const AVComponentDescriptor& comp = d->comp[c];
          const ptrdiff_t offset = static_cast<ptrdiff_t>(x) * comp.step + comp.offset;
          std::memcpy(frame->data[comp.plane] + static_cast<ptrdiff_t>(y) * frame->linesize[comp.plane] + offset,
                      from->data[comp.plane] + static_cast<ptrdiff_t>(y) * from->linesize[comp.plane] + offset,
                      static_cast<size_t>(comp.depth / 8));
        }
      }
    }
  }

  // --crf where the encoder has a constant rate factor, --bitrate for any lossy encoder;
  // lossless encoders take neither. Without either, each encoder gets a quality of its own
  // (kEncoderDefaults): never FFmpeg's fallback of 200 kb/s. --encoder-option pairs go
  // to the encoder last, over everything set here.
  bool SetQuality(const AVCodec* codec, const SinkOptions& options, std::string* error) {
    AVCodecContext* context = encoder_.get();
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->id);
    const bool lossless = descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSY) == 0 &&
                          (descriptor->props & AV_CODEC_PROP_LOSSLESS) != 0;
    const bool hasCrf = av_opt_find(context->priv_data, "crf", nullptr, 0, 0) != nullptr;
    if (options.crf && !hasCrf) {
      Refused(options);
      *error = std::string("--crf does not apply to the ") + codec->name + " encoder" +
               (lossless ? " (it is lossless)" : "; set its quality with --bitrate or --encoder-option");
      return false;
    }
    if (options.bitrate && lossless) {
      Refused(options);
      *error = std::string("--bitrate does not apply to the ") + codec->name + " encoder (it is lossless)";
      return false;
    }
    const EncoderDefault* defaults = DefaultsOf(codec);
    AVDictionary* dictionary = nullptr;
    struct DictionaryFree {
      AVDictionary** dictionary;
      ~DictionaryFree() { av_dict_free(dictionary); }
    } freeDictionary{&dictionary};
    if (defaults != nullptr && *defaults->speed != 0) av_dict_parse_string(&dictionary, defaults->speed, "=", ":", 0);
    if (!fieldParameters_.empty()) av_dict_set(&dictionary, "x264-params", fieldParameters_.c_str(), 0);
    bool userQuality = options.crf || options.bitrate;
    std::optional<int> userQscale;
    for (const auto& [key, value] : options.encoderOptions) {
      userQuality |= SetsQuality(key);
      if (key == "q" || key == "qscale") {
        // ffmpeg's -q:v, which is no AVOption: the quantiser scale.
        char* end = nullptr;
        const double scale = std::strtod(value.c_str(), &end);
        if (end == value.c_str() || *end != 0 || scale < 0 || scale > 255) {
          Refused(options);
          *error = "--encoder-option " + key + "=" + value + ": the quantiser scale must be a number";
          return false;
        }
        userQscale = static_cast<int>(std::lround(scale * FF_QP2LAMBDA));
        continue;
      }
      // The user's x264 parameters come after the field order, and win over it.
      std::string given = key == "x264-params" && !fieldParameters_.empty() ? fieldParameters_ + ":" + value : value;
      // The user's x265 parameters after the log level and HDR10's, and winning over them.
      if (key == "x265-params" && !x265Parameters_.empty()) given = x265Parameters_ + ":" + value;
      av_dict_set(&dictionary, key.c_str(), given.c_str(), 0);
    }
    if (userQscale) {
      context->flags |= AV_CODEC_FLAG_QSCALE;
      context->global_quality = *userQscale;
    }
    if (options.bitrate) context->bit_rate = *options.bitrate;
    if (options.crf && !Crf(codec, *options.crf, error)) return false;

    std::string derivedFrom;  // the bit rate was worked out: from what
    if (!userQuality && !lossless) {
      const bool mpeg = av_opt_find(context->priv_data, "mpv_flags", nullptr, 0, 0) != nullptr;
      const Quality kind = defaults != nullptr ? defaults->quality
                           : mpeg              ? Quality::kQscale
                           : hasCrf            ? Quality::kCrf
                                               : Quality::kOwn;
      if (kind == Quality::kCrf && defaults != nullptr) {
        if (!Crf(codec, defaults->value, error)) return false;
        if (codec->id == AV_CODEC_ID_VP9 || codec->id == AV_CODEC_ID_AV1) context->bit_rate = 0;
      } else if (kind == Quality::kQscale) {
        context->flags |= AV_CODEC_FLAG_QSCALE;
        context->global_quality = FF_QP2LAMBDA * (defaults != nullptr ? defaults->value : kMpegQscale);
      }
      // Encoders that count in bits per second only, and VP8's ceiling.
      if ((defaults == nullptr && kind == Quality::kOwn) || codec->id == AV_CODEC_ID_VP8) {
        context->bit_rate = DerivedBitrate(&derivedFrom);
      }
    }
    const int result = avcodec_open2(context, codec, &dictionary);
    if (result < 0) {
      if (!options.encoderOptions.empty()) Refused(options);
      *error = "cannot open the " + std::string(codec->name) + " encoder: " + Reason(result) +
               (options.encoderOptions.empty() ? "" : " (check --encoder-option)");
      return false;
    }
    // What the encoder did not take: the user's options are refused, the defaults' let be
    // (an older library may lack one).
    for (const auto& [key, value] : options.encoderOptions) {
      if (av_dict_get(dictionary, key.c_str(), nullptr, 0) != nullptr) {
        Refused(options);
        *error = "--encoder-option " + key + "=" + value + ": the " + codec->name + " encoder has no option '" + key +
                 "' (ffmpeg -h encoder=" + codec->name + " lists them)";
        return false;
      }
    }
    if (!derivedFrom.empty()) {
      Note(notes_, std::string(codec->name) + " has no quality scale: it encodes at " +
                       std::to_string(context->bit_rate / 1000) + " kb/s, worked out from " + derivedFrom +
                       "; set the rate with --bitrate");
    }
    return true;
  }

  bool Crf(const AVCodec* codec, int crf, std::string* error) {
    const int result = av_opt_set_int(encoder_->priv_data, "crf", crf, 0);
    if (result < 0) {
      *error =
          "the " + std::string(codec->name) + " encoder refuses --crf " + std::to_string(crf) + ": " + Reason(result);
      return false;
    }
    return true;
  }

  // The input video stream's bit rate where it states one (the denoised video needs no
  // more), else kBitsPerPixel of the frame size and rate.
  int64_t DerivedBitrate(std::string* from) const {
    if (media_ != nullptr && media_->video()->codecpar->bit_rate > 0) {
      *from = "the input stream's";
      return media_->video()->codecpar->bit_rate;
    }
    const AVRational rate = encoder_->framerate.num > 0 ? encoder_->framerate : AVRational{25, 1};
    *from = "the frame size and rate";
    const double bits = kBitsPerPixel * format_.width * format_.height * av_q2d(rate);
    return std::max<int64_t>(100000, static_cast<int64_t>(bits));
  }

  // Audio and subtitle packets the source has read so far.
  bool CopyPackets(std::string* error) {
    if (media_ == nullptr) return true;
    std::deque<PacketPtr>& packets = media_->otherPackets();
    while (!packets.empty()) {
      PacketPtr packet = std::move(packets.front());
      packets.pop_front();
      if (!others_.Write(packet.get(), error)) {
        *error = "cannot write '" + path_ + "': " + *error;
        return false;
      }
    }
    return true;
  }

  bool Drain(std::string* error) {
    PacketPtr packet = NewPacket();
    for (;;) {
      int result = avcodec_receive_packet(encoder_.get(), packet.get());
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
      if (result < 0) {
        *error = "cannot encode for '" + path_ + "': " + Reason(result);
        return false;
      }
      if (packet->duration <= 0) packet->duration = 1;
      const AVRational to = output_->streams[videoIndex_]->time_base;
      av_packet_rescale_ts(packet.get(), encoder_->time_base, to);
      if (firstExact_ != AV_NOPTS_VALUE) {
        // The grid moved to where the first frame was (less than half a frame).
        const int64_t shift =
            av_rescale_q(firstExact_, ToAv(info_.timeBase), to) - av_rescale_q(firstTick_, encoder_->time_base, to);
        if (packet->pts != AV_NOPTS_VALUE) packet->pts += shift;
        if (packet->dts != AV_NOPTS_VALUE) packet->dts += shift;
      }
      packet->stream_index = videoIndex_;
      result = av_interleaved_write_frame(output_, packet.get());
      if (result < 0) {
        *error = "cannot write '" + path_ + "': " + Reason(result);
        return false;
      }
    }
  }

  // The pictures move from the temporary folder into the output's, the last first: a move
  // broken off leaves a sequence without its beginning, which no reader takes as whole.
  bool MoveSequence(std::string* error) {
    const fs::path folder = fs::path(path_).parent_path();
    std::vector<fs::path> pictures;
    std::error_code failed;
    for (const auto& entry : fs::directory_iterator(temporary_, failed)) pictures.push_back(entry.path());
    std::sort(pictures.rbegin(), pictures.rend());
    for (const fs::path& picture : pictures) {
      fs::rename(picture, folder / picture.filename(), failed);
      if (failed) {
        *error = "cannot move the finished pictures into '" + path_ + "': " + failed.message();
        return false;
      }
    }
    fs::remove(temporary_, failed);
    temporary_.clear();
    // A longer sequence of the same name written before would seem to go on after ours.
    const std::string pattern = fs::path(path_).filename().string();
    char next[4096];
    if (av_get_frame_filename2(next, sizeof next, pattern.c_str(), static_cast<int>(frames_ + 1), 0) == 0 &&
        fs::exists(folder / next, failed)) {
      std::string text = (folder / next).string();
      text.insert(0, 1, '\'');
      text += "' and any pictures after it were there before: they are not part of this output, which has ";
      text += std::to_string(frames_) + (frames_ == 1 ? " picture" : " pictures");
      Warn(notes_, text);
    }
    return true;
  }

  std::string path_;
  std::string temporary_;  // the file, or the sequence's folder, in the making
  bool sequence_ = false;
  std::FILE* notes_ = nullptr;
  SampleLayout format_;
  VideoInfo info_;
  MediaSource* media_ = nullptr;
  CodecPtr encoder_;
  AVFormatContext* output_ = nullptr;
  int videoIndex_ = 0;
  OtherStreams others_;
  AVPixelFormat working_ = AV_PIX_FMT_NONE;
  Converter converter_;
  int64_t frames_ = 0;
  int64_t lastPts_ = -1;
  bool keepsTimes_ = false;              // the container keeps each packet's time
  bool exactTimes_ = false;              // the encoder counts in the input's time base
  int64_t firstExact_ = AV_NOPTS_VALUE;  // the first frame's own time (input's time base), on a grid
  int64_t firstTick_ = 0;                // and its tick of the grid
  bool direct_ = false;                  // a FIFO or device, written in place
  bool restoreRgb_ = false;
  unsigned chaptersLost_ = 0;
  std::string fieldParameters_;  // x264's field order
  std::string x265Parameters_;   // x265's log level and HDR10 metadata
  std::vector<std::string> sideDataLost_;
  std::optional<Turn> turn_;    // how the frames are turned on output (autorotate)
  bool matrixApplied_ = false;  // the display matrix is applied to the frames, not written
  std::string unturned_;        // why the frames are not turned, for the matrix's warning
  std::string turnNote_;
};

}  // namespace
}  // namespace av

bool HaveMedia() { return true; }

std::unique_ptr<FrameSink> OpenMediaSink(const std::string& path, FrameSource& source, const SinkOptions& options,
                                         std::string* error) {
  auto sink = std::make_unique<av::MediaSink>();
  if (!sink->Open(path, source, options, error)) return nullptr;
  return sink;
}

}  // namespace kalvento::video
