// SPDX-License-Identifier: LGPL-2.1-or-later
// The FFmpeg helpers video/'s media files share: the log, error texts, timing, field flags,
// pixel formats and their conversion (see media_common.h).
#include "video/media_common.h"

#include <strings.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "video/stop_signal.h"

namespace kalvento::video::av {
namespace {

// The last error FFmpeg logged, to add to our own one-line messages; FFmpeg prints nothing.
std::mutex gLogMutex;
// The last error-level line FFmpeg logged, cut to fit by vsnprintf and guarded by gLogMutex: OnLog
// writes it, Reason reads and clears it, and StartLog clears it.
char gLastLogged[256];

// Errors that video decoders logged (concealed damage, which they do not return).
uint64_t gDecoderErrors = 0;

// FFmpeg passes the log callback a pointer to a struct whose first member is its AVClass pointer,
// so comparing that pointer with avcodec_get_class() tells an AVCodecContext apart before the
// cast. Only video decoders count, not encoders or audio decoders.
bool FromVideoDecoder(void* object) {
  if (object == nullptr || *static_cast<const AVClass* const*>(object) != avcodec_get_class()) return false;
  const auto* context = static_cast<const AVCodecContext*>(object);
  return context->codec_type == AVMEDIA_TYPE_VIDEO && context->codec != nullptr && av_codec_is_decoder(context->codec);
}

// Higher FFmpeg levels are less severe, so warnings and info are dropped here. The callback is
// called from C code, so the catch-all keeps a throwing lock from leaving it. Trailing newlines
// and spaces are trimmed so the text fits inside Reason's parentheses: "Invalid NAL unit size\n"
// is kept as "Invalid NAL unit size".
void OnLog(void* object, int level, const char* format, va_list arguments) noexcept {
  if (level > AV_LOG_ERROR) return;
  try {
    std::lock_guard<std::mutex> lock(gLogMutex);
    std::vsnprintf(gLastLogged, sizeof gLastLogged, format, arguments);
    size_t length = std::strlen(gLastLogged);
    while (length > 0 && (gLastLogged[length - 1] == '\n' || gLastLogged[length - 1] == ' ')) gLastLogged[--length] = 0;
    // Counted under the same lock that DecoderErrors takes to read it.
    if (FromVideoDecoder(object)) ++gDecoderErrors;
  } catch (...) {
  }
}

// Maps an AVColorSpace to swscale's coefficient set. Both BT.2020 variants share one set, and
// every other value, unspecified included, falls to BT.601.
int SwsMatrix(int matrix) {
  switch (matrix) {
    case AVCOL_SPC_BT709:
      return SWS_CS_ITU709;
    case AVCOL_SPC_FCC:
      return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
      return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return SWS_CS_BT2020;
    default:
      return SWS_CS_ITU601;
  }
}

}  // namespace

FramePtr NewFrame() {
  FramePtr frame(av_frame_alloc());
  if (!frame) throw std::bad_alloc();
  return frame;
}
PacketPtr NewPacket() {
  PacketPtr packet(av_packet_alloc());
  if (!packet) throw std::bad_alloc();
  return packet;
}

// call_once installs the callback a single time however many inputs and outputs are opened;
// clearing the kept line keeps an earlier message out of the next Reason.
void StartLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(OnLog); });
  std::lock_guard<std::mutex> lock(gLogMutex);
  gLastLogged[0] = 0;
}

// FFmpeg's text for an error code, with what it last logged when that says more.
std::string Reason(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  std::string reason = text;
  std::lock_guard<std::mutex> lock(gLogMutex);
  // The kept line is attached once and then cleared, so it cannot ride along on a later, unrelated
  // error: AVERROR_INVALIDDATA after "moov atom not found" was logged reads "Invalid data found
  // when processing input (moov atom not found)".
  if (gLastLogged[0] != 0) {
    reason += " (" + std::string(gLastLogged) + ")";
    gLastLogged[0] = 0;
  }
  return reason;
}

uint64_t DecoderErrors() {
  std::lock_guard<std::mutex> lock(gLogMutex);
  return gDecoderErrors;
}

// A nonzero return makes FFmpeg abandon the blocking read or write it is in.
int OnInterruptCheck(void*) noexcept { return StopSignal() != 0 ? 1 : 0; }

std::string Name(const std::string& path) { return path == "-" ? "standard input" : path; }

// Entries 2 and 5 are the matrix's projective terms, so a nonzero one is no plain turn.
std::optional<DisplayTurn> TurnOf(const int32_t matrix[9]) {
  const int64_t a = matrix[0], b = matrix[1], c = matrix[3], d = matrix[4];
  if (matrix[2] != 0 || matrix[5] != 0) return std::nullopt;
  // No swap of axes: a and d have equal size and their signs give the two flips, e.g. a = 65536, d
  // = -65536 turns into {false, false, true}, a vertical flip.
  if (b == 0 && c == 0 && a != 0 && (a == d || a == -d)) return DisplayTurn{false, a < 0, d < 0};
  // The display's X follows the stored row (c q), its Y the stored column (b p).
  if (a == 0 && d == 0 && b != 0 && (b == c || b == -c)) return DisplayTurn{true, b < 0, c < 0};
  return std::nullopt;
}

// Keys are gathered first and removed afterwards, since removing entries while walking the
// dictionary with av_dict_get would disturb the walk.
void DropStatistics(AVDictionary** metadata) {
  static const char* const kTags[] = {"BPS",
                                      "DURATION",
                                      "NUMBER_OF_FRAMES",
                                      "NUMBER_OF_BYTES",
                                      "_STATISTICS_WRITING_APP",
                                      "_STATISTICS_WRITING_DATE_UTC",
                                      "_STATISTICS_TAGS"};
  std::vector<std::string> stale;
  const AVDictionaryEntry* entry = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so this visits all of them.
  while ((entry = av_dict_get(*metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    const std::string key = entry->key;
    for (const char* tag : kTags) {
      const size_t length = std::strlen(tag);
      // A case-insensitive prefix that must end the key or be followed by '-': "BPS" and "bps-eng"
      // match, "BPSX" does not.
      if (key.size() >= length && strncasecmp(key.c_str(), tag, length) == 0 &&
          (key.size() == length || key[length] == '-')) {
        stale.push_back(key);
      }
    }
  }
  for (const std::string& key : stale) av_dict_set(metadata, key.c_str(), nullptr, 0);
}

std::string StreamKind(const AVStream* stream) {
  // av_get_media_type_string gives nullptr for a type it has no name for, which is shown as
  // "data".
  const char* type = av_get_media_type_string(stream->codecpar->codec_type);
  const char* codec = avcodec_get_name(stream->codecpar->codec_id);
  return std::string(codec) + " " + (type != nullptr ? type : "data");
}

AVRational ToAv(Rational value) {
  AVRational out{0, 1};
  // av_reduce brings both parts within int32 while keeping the ratio exact where it can; an
  // unknown value becomes 0/1.
  if (value.Known()) av_reduce(&out.num, &out.den, value.num, value.den, INT32_MAX);
  return out;
}
Rational FromAv(AVRational value) {
  // A zero or negative part gives the default Rational.
  if (value.num <= 0 || value.den <= 0) return {};
  return {value.num, value.den};
}

// ---- Side data ------------------------------------------------------------------------

std::string SideDataName(const SideDataKind& kind, const uint8_t* data, size_t size) {
  std::string name = kind.name;
  // The matrix takes nine int32 values, 36 bytes; memcpy avoids reading them from side data that
  // may not be aligned.
  if (kind.type == AV_PKT_DATA_DISPLAYMATRIX && size >= 9 * sizeof(int32_t)) {
    int32_t matrix[9];
    std::memcpy(matrix, data, sizeof matrix);
    const double angle = av_display_rotation_get(matrix);
    if (!std::isnan(angle)) {
      // Clockwise, from 0 to 360 as ffmpeg's autorotate counts it; a matrix that also
      // mirrors the picture says so.
      double clockwise = std::fmod(-angle, 360.0);
      // av_display_rotation_get counts counterclockwise, so an angle of -90 becomes 90 degrees
      // clockwise.
      if (clockwise < 0) clockwise += 360.0;
      // A result a hair under 360 from rounding (359.999) prints as 0 rather than as a near-full
      // turn.
      if (clockwise > 359.995) clockwise = 0;
      // A negative determinant of the 2x2 part means the matrix mirrors the picture as well as
      // turning it.
      const bool mirrored = static_cast<double>(matrix[0]) * matrix[4] - static_cast<double>(matrix[1]) * matrix[3] < 0;
      char text[64];
      std::snprintf(text, sizeof text, " (rotation %g degrees%s)", clockwise, mirrored ? ", mirrored" : "");
      name += text;
    }
  }
  return name;
}

const uint8_t* StreamSideData(const AVStream* stream, AVPacketSideDataType type, size_t* size) {
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
  const AVPacketSideData* found =
      av_packet_side_data_get(stream->codecpar->coded_side_data, stream->codecpar->nb_coded_side_data, type);
  if (found == nullptr) return nullptr;
  *size = found->size;
  return found->data;
#else
  for (int i = 0; i < stream->nb_side_data; ++i) {
    if (stream->side_data[i].type == type) {
      *size = stream->side_data[i].size;
      return stream->side_data[i].data;
    }
  }
  return nullptr;
#endif
}

// ---- Pixel formats --------------------------------------------------------------------

// The Y4M layout of a pixel format that goes in exactly: planar Y, Cb, Cr (or Y alone),
// little-endian, 8, 9, 10, 12, 14 or 16 bits, subsampled as 4:2:0, 4:2:2, 4:4:4 or (8-bit)
// 4:1:1. The yuvj formats count as their full-range twins.
std::optional<SampleLayout> ExactLayout(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (d == nullptr) return std::nullopt;
  const uint64_t refused = AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_ALPHA | AV_PIX_FMT_FLAG_PAL |
                           AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_FLOAT |
                           AV_PIX_FMT_FLAG_BAYER;
  // Any of these flags means the samples are not plain planar little-endian integers of Y, Cb and
  // Cr, which Y4M's planes need.
  if ((d->flags & refused) != 0 || (d->nb_components != 1 && d->nb_components != 3)) return std::nullopt;
  const int bits = d->comp[0].depth;
  if (bits != 8 && bits != 9 && bits != 10 && bits != 12 && bits != 14 && bits != 16) return std::nullopt;
  for (int c = 0; c < d->nb_components; ++c) {
    const AVComponentDescriptor& comp = d->comp[c];
    // Each component must sit alone in its own plane, in order, at full depth, one or two bytes a
    // sample: yuv420p10le passes, while nv12 fails because Cb and Cr share plane 1.
    if (comp.plane != c || comp.offset != 0 || comp.shift != 0 || comp.depth != bits ||
        comp.step != (bits > 8 ? 2 : 1)) {
      return std::nullopt;
    }
  }
  SampleLayout layout;
  layout.bits = bits;
  layout.mono = d->nb_components == 1;
  layout.chromaShiftX = layout.mono ? 0 : d->log2_chroma_w;
  layout.chromaShiftY = layout.mono ? 0 : d->log2_chroma_h;
  const int sx = layout.chromaShiftX, sy = layout.chromaShiftY;
  // Accepted subsamplings, as log2 shifts (x, y): (1,1) 4:2:0, (1,0) 4:2:2, (0,0) 4:4:4 and (2,0)
  // 4:1:1 at 8 bits; yuv410p's (2,2) is refused.
  const bool known = layout.mono || (sx == 1 && sy <= 1) || (sx == 0 && sy == 0) || (sx == 2 && sy == 0 && bits == 8);
  if (!known) return std::nullopt;
  return layout;
}

bool FullRangeFormat(AVPixelFormat format) {
  const char* name = av_get_pix_fmt_name(format);
  return name != nullptr && std::strncmp(name, "yuvj", 4) == 0;
}

// The pixel format that holds a Y4M layout.
AVPixelFormat PixelFormatOf(const SampleLayout& layout) {
  // The name is built and looked up: 10-bit 4:2:0 gives "yuv420p10le", 12-bit mono "gray12le".
  std::string name;
  if (layout.mono) {
    name = "gray";
  } else if (layout.chromaShiftX == 2) {
    name = "yuv411p";
  } else {
    name = layout.chromaShiftX == 0 ? "yuv444p" : layout.chromaShiftY == 0 ? "yuv422p" : "yuv420p";
  }
  if (layout.bits > 8) name += std::to_string(layout.bits) + "le";
  return av_get_pix_fmt(name.c_str());
}

// The Y4M layout nearest to a format that does not go in exactly: alpha dropped, RGB and
// palettes to 4:4:4, 4:1:0 to 4:2:0, 4:4:0 to 4:4:4, 4:1:1 above 8 bits to 4:2:2, depths
// up to the next of 8, 9, 10, 12, 14, 16.
SampleLayout NearestLayout(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  SampleLayout layout;
  layout.chromaShiftX = 0;
  layout.chromaShiftY = 0;
  if (d == nullptr) return layout;
  const int depth = d->comp[0].depth;
  // Depth rounds up to the next Y4M depth: rgb565's 5-bit first component gives 8, 11 bits give
  // 12, 15 give 16; 9 and 10 stay.
  layout.bits = depth <= 8 ? 8 : depth <= 10 ? depth : depth <= 12 ? 12 : depth <= 14 ? 14 : 16;
  // Alpha is not counted, so ya8 (gray with alpha) becomes mono; a palette has one component but
  // its flag keeps it in colour.
  const int colours = d->nb_components - ((d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0 ? 1 : 0);
  if (colours <= 1 && (d->flags & AV_PIX_FMT_FLAG_PAL) == 0) {
    layout.mono = true;
    return layout;
  }
  // RGB, palette and Bayer sources leave with 4:4:4 chroma, set above.
  if ((d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BAYER)) != 0) return layout;
  const int sx = d->log2_chroma_w, sy = d->log2_chroma_h;
  // 4:1:1 is kept only at 8 bits; yuv410p becomes 4:2:0, 4:1:1 above 8 bits becomes 4:2:2, and
  // 4:4:0's (0,1) falls through to 4:4:4.
  if (sx == 2 && sy == 0 && layout.bits == 8) {
    layout.chromaShiftX = 2;
  } else if (sx >= 1 && sy >= 1) {
    layout.chromaShiftX = 1;
    layout.chromaShiftY = 1;
  } else if (sx >= 1) {
    layout.chromaShiftX = 1;
  }
  return layout;
}

// Palette and Bayer formats count with RGB, since Convert treats all three as full range.
bool IsRgb(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d != nullptr && (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BAYER)) != 0;
}

// Copies a frame of `layout` between an AVFrame's planes and Y4M's packed planes.
void CopyPlanes(const SampleLayout& layout, const AVFrame* from, uint8_t* to) {
  // Y4M's planes are packed row after row with no padding, while an AVFrame's rows start linesize
  // bytes apart. A 1920-wide 10-bit luma row is 3840 bytes, its 4:2:0 chroma rows 1920; mono
  // copies one plane, colour three.
  const size_t bytes = static_cast<size_t>(layout.BytesPerSample());
  for (int plane = 0; plane < (layout.mono ? 1 : 3); ++plane) {
    const size_t width = static_cast<size_t>(plane == 0 ? layout.width : layout.ChromaWidth()) * bytes;
    const int32_t rows = plane == 0 ? layout.height : layout.ChromaHeight();
    for (int32_t row = 0; row < rows; ++row) {
      std::memcpy(to, from->data[plane] + static_cast<ptrdiff_t>(row) * from->linesize[plane], width);
      to += width;
    }
  }
}
void CopyPlanes(const SampleLayout& layout, const uint8_t* from, AVFrame* to) {
  const size_t bytes = static_cast<size_t>(layout.BytesPerSample());
  for (int plane = 0; plane < (layout.mono ? 1 : 3); ++plane) {
    const size_t width = static_cast<size_t>(plane == 0 ? layout.width : layout.ChromaWidth()) * bytes;
    const int32_t rows = plane == 0 ? layout.height : layout.ChromaHeight();
    for (int32_t row = 0; row < rows; ++row) {
      std::memcpy(to->data[plane] + static_cast<ptrdiff_t>(row) * to->linesize[plane], from, width);
      from += width;
    }
  }
}

bool Converter::Convert(const AVFrame* from, AVFrame* to, bool fromFull, bool toFull, int matrix, std::string* error) {
  const auto fromFormat = static_cast<AVPixelFormat>(from->format);
  const auto toFormat = static_cast<AVPixelFormat>(to->format);
  // The scaler is built on the first call and rebuilt only when the source pixel format changes;
  // later calls' sizes, target format, ranges and matrix do not rebuild it.
  if (!scaler_ || fromFormat != fromFormat_) {
    scaler_.reset(sws_getContext(from->width, from->height, fromFormat, to->width, to->height, toFormat,
                                 SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP, nullptr,
                                 nullptr, nullptr));
    if (!scaler_) {
      *error =
          std::string("cannot convert ") + av_get_pix_fmt_name(fromFormat) + " to " + av_get_pix_fmt_name(toFormat);
      return false;
    }
    fromFormat_ = fromFormat;
    const int* coefficients = sws_getCoefficients(SwsMatrix(matrix));
    // Range flag 1 is full range and RGB sides are always full. One coefficient set serves both
    // sides, for whichever is YUV; brightness 0 and contrast and saturation 1 << 16, which is 1.0
    // in 16.16 fixed point, leave levels as they are.
    sws_setColorspaceDetails(scaler_.get(), coefficients,
                             IsRgb(fromFormat) ? 1
                             : fromFull        ? 1
                                               : 0,
                             coefficients,
                             IsRgb(toFormat) ? 1
                             : toFull        ? 1
                                             : 0,
                             0, 1 << 16, 1 << 16);
  }
  // The whole frame is converted in one slice from row 0; sws_scale returns the rows written, and
  // zero or less is a failure.
  const int rows = sws_scale(scaler_.get(), from->data, from->linesize, 0, from->height, to->data, to->linesize);
  if (rows <= 0) {
    *error = std::string("cannot convert ") + av_get_pix_fmt_name(fromFormat) + " to " + av_get_pix_fmt_name(toFormat);
    return false;
  }
  return true;
}

FramePtr FrameBuffer(AVPixelFormat format, int width, int height, std::string* error) {
  FramePtr frame = NewFrame();
  frame->format = format;
  frame->width = width;
  frame->height = height;
  // Alignment 0 lets FFmpeg choose it for the current CPU, so linesize may exceed the row's bytes.
  const int result = av_frame_get_buffer(frame.get(), 0);
  if (result < 0) {
    *error = "cannot allocate a frame: " + Reason(result);
    return nullptr;
  }
  return frame;
}

int64_t FrameDuration(const AVFrame* frame) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
  return frame->duration;
#else
  return frame->pkt_duration;
#endif
}

FieldOrder FrameFields(const AVFrame* frame) {
#if defined(AV_FRAME_FLAG_INTERLACED)
  // Builds with AV_FRAME_FLAG_INTERLACED keep field order in frame flags; older ones in separate
  // fields.
  if ((frame->flags & AV_FRAME_FLAG_INTERLACED) == 0) return FieldOrder::kProgressive;
  return (frame->flags & AV_FRAME_FLAG_TOP_FIELD_FIRST) != 0 ? FieldOrder::kTopFirst : FieldOrder::kBottomFirst;
#else
  if (!frame->interlaced_frame) return FieldOrder::kProgressive;
  return frame->top_field_first ? FieldOrder::kTopFirst : FieldOrder::kBottomFirst;
#endif
}

void SetFrameFields(AVFrame* frame, FieldOrder fields) {
  // kProgressive and kUnknown both leave the frame without the interlaced flag, so an unknown
  // order is written as progressive.
  const bool interlaced = fields == FieldOrder::kTopFirst || fields == FieldOrder::kBottomFirst;
  const bool topFirst = fields == FieldOrder::kTopFirst;
#if defined(AV_FRAME_FLAG_INTERLACED)
  if (interlaced) frame->flags |= AV_FRAME_FLAG_INTERLACED;
  if (topFirst) frame->flags |= AV_FRAME_FLAG_TOP_FIELD_FIRST;
#else
  frame->interlaced_frame = interlaced ? 1 : 0;
  frame->top_field_first = topFirst ? 1 : 0;
#endif
}

}  // namespace kalvento::video::av
