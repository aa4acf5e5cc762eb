// Media files through FFmpeg's libraries: libavformat demuxes and muxes, libavcodec decodes
// and encodes, libswscale converts pixel formats the Y4M layouts do not cover. Every
// FFmpeg object lives in a std::unique_ptr with its own release function; the callbacks
// FFmpeg makes into this file (reading standard input, the interrupt check, the log) are
// noexcept.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "video/media.h"
#include "video/output_file.h"
#include "video/stop_signal.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace kalvento::host {
namespace {

// ---- Resources ------------------------------------------------------------------------

struct InputCloser {
  // Closes an opened input and frees its context. It is reached only through input_, which takes
  // the context after avformat_open_input has succeeded.
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFree {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScalerFree {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
// The context's buffer field is freed rather than the pointer first handed to avio_alloc_context,
// because libavformat may have replaced that buffer while reading. avio_context_free leaves the
// buffer alone.
struct AvioFree {
  void operator()(AVIOContext* context) const {
    if (context != nullptr) av_freep(&context->buffer);
    avio_context_free(&context);
  }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFree>;
using AvioPtr = std::unique_ptr<AVIOContext, AvioFree>;

// Turns a failed allocation into std::bad_alloc so callers need no null check. The same applies to
// NewPacket below.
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

// ---- Messages -------------------------------------------------------------------------

// The last error FFmpeg logged, to add to our own one-line messages; FFmpeg prints nothing.
std::mutex gLogMutex;
// Truncated by vsnprintf to 255 characters. Emptied by StartLog and by each Reason, so a message
// is attached to at most one error.
char gLastLogged[256];

// Levels numerically above AV_LOG_ERROR are less severe (warnings, info, debug) and are dropped.
// Each kept message overwrites the last one, and trailing newlines and spaces are trimmed so it
// reads well inside parentheses. The try block exists because taking the mutex can throw, and this
// callback must not.
void OnLog(void*, int level, const char* format, va_list arguments) noexcept {
  if (level > AV_LOG_ERROR) return;
  try {
    std::lock_guard<std::mutex> lock(gLogMutex);
    std::vsnprintf(gLastLogged, sizeof gLastLogged, format, arguments);
    size_t length = std::strlen(gLastLogged);
    while (length > 0 && (gLastLogged[length - 1] == '\n' || gLastLogged[length - 1] == ' ')) gLastLogged[--length] = 0;
  } catch (...) {
  }
}

// Installs the callback once per process and clears any message left from earlier work, so the
// next Reason reports only what this operation logged.
void StartLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(OnLog); });
  std::lock_guard<std::mutex> lock(gLogMutex);
  gLastLogged[0] = 0;
}

// FFmpeg's text for an error code, with what it last logged when that says more.
std::string Reason(int code) {
  // Builds "<av_strerror text> (<last logged error>)" when something was logged, or the bare text
  // otherwise. Reading the logged text also consumes it.
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  std::string reason = text;
  std::lock_guard<std::mutex> lock(gLogMutex);
  if (gLastLogged[0] != 0) {
    reason += " (" + std::string(gLastLogged) + ")";
    gLastLogged[0] = 0;
  }
  return reason;
}

// FFmpeg polls this during blocking I/O on both the input and the output. A nonzero return makes
// the pending read or write fail, which Decode reports as "interrupted".
int OnInterruptCheck(void*) noexcept { return StopSignal() != 0 ? 1 : 0; }

// "-" is the conventional name for standard input and only changes how messages name the source.
std::string Name(const std::string& path) { return path == "-" ? "standard input" : path; }

// Gives text such as "h264 video" for messages. "data" stands in when av_get_media_type_string has
// no name for the type.
std::string StreamKind(const AVStream* stream) {
  const char* type = av_get_media_type_string(stream->codecpar->codec_type);
  const char* codec = avcodec_get_name(stream->codecpar->codec_id);
  return std::string(codec) + " " + (type != nullptr ? type : "data");
}

// An unknown value becomes 0/1. Otherwise av_reduce writes lowest terms, approximating if a part
// exceeds INT32_MAX; for example, 50/2 becomes 25/1.
AVRational ToAv(Rational value) {
  AVRational out{0, 1};
  if (value.Known()) av_reduce(&out.num, &out.den, value.num, value.den, INT32_MAX);
  return out;
}
// A zero or negative part, such as FFmpeg's unset 0/1, yields a default Rational.
Rational FromAv(AVRational value) {
  if (value.num <= 0 || value.den <= 0) return {};
  return {value.num, value.den};
}

// ---- Pixel formats --------------------------------------------------------------------

// The Y4M layout of a pixel format that goes in exactly: planar Y, Cb, Cr (or Y alone),
// little-endian, 8, 9, 10, 12, 14 or 16 bits, subsampled as 4:2:0, 4:2:2, 4:4:4 or (8-bit)
// 4:1:1. The yuvj formats count as their full-range twins.
std::optional<Y4mFormat> ExactLayout(AVPixelFormat format) {
  // Formats without a descriptor, such as an invalid value, have no layout.
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (d == nullptr) return std::nullopt;
  // Any of these flags means the samples cannot be copied straight into Y4M planes: big-endian,
  // RGB, alpha, palette, bit-packed, hardware surfaces, float or Bayer.
  const uint64_t refused = AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_ALPHA | AV_PIX_FMT_FLAG_PAL |
                           AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_FLOAT |
                           AV_PIX_FMT_FLAG_BAYER;
  // One component is grey and three are Y, Cb, Cr. Two- and four-component formats carry alpha,
  // which was refused above.
  if ((d->flags & refused) != 0 || (d->nb_components != 1 && d->nb_components != 3)) return std::nullopt;
  const int bits = d->comp[0].depth;
  if (bits != 8 && bits != 9 && bits != 10 && bits != 12 && bits != 14 && bits != 16) return std::nullopt;
  for (int c = 0; c < d->nb_components; ++c) {
    const AVComponentDescriptor& comp = d->comp[c];
    // Each component must sit alone at the start of its own plane, in order, with one byte per
    // sample at 8 bits and two above. yuv420p10le passes (planes 0, 1, 2 with step 2). nv12 fails
    // because Cb and Cr share plane 1, and packed yuyv422 fails on its plane and step.
    if (comp.plane != c || comp.offset != 0 || comp.shift != 0 || comp.depth != bits ||
        comp.step != (bits > 8 ? 2 : 1)) {
      return std::nullopt;
    }
  }
  Y4mFormat layout;
  layout.bits = bits;
  layout.mono = d->nb_components == 1;
  layout.chromaShiftX = layout.mono ? 0 : d->log2_chroma_w;
  layout.chromaShiftY = layout.mono ? 0 : d->log2_chroma_h;
  const int sx = layout.chromaShiftX, sy = layout.chromaShiftY;
  // Shifts map to subsampling: (1,1) is 4:2:0, (1,0) is 4:2:2, (0,0) is 4:4:4 and (2,0) is 4:1:1,
  // allowed only at 8 bits. yuv440p (0,1) and yuv410p (2,2) fall out here and go through
  // NearestLayout instead.
  const bool known = layout.mono || (sx == 1 && sy <= 1) || (sx == 0 && sy == 0) || (sx == 2 && sy == 0 && bits == 8);
  if (!known) return std::nullopt;
  return layout;
}

// The yuvj formats carry full range in the format itself, whatever the frame's color_range says,
// so the name prefix is checked.
bool FullRangeFormat(AVPixelFormat format) {
  const char* name = av_get_pix_fmt_name(format);
  return name != nullptr && std::strncmp(name, "yuvj", 4) == 0;
}

// The pixel format that holds a Y4M layout.
AVPixelFormat PixelFormatOf(const Y4mFormat& layout) {
  // Builds the FFmpeg name and looks it up. For example, 10-bit 4:2:0 gives "yuv420p10le", 16-bit
  // grey gives "gray16le" and 8-bit 4:2:2 gives plain "yuv422p". A name FFmpeg does not know
  // yields AV_PIX_FMT_NONE.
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
Y4mFormat NearestLayout(AVPixelFormat format) {
  // Chroma starts at 4:4:4, so an unknown descriptor gives 4:4:4 with the bits of a default
  // Y4mFormat.
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  Y4mFormat layout;
  layout.chromaShiftX = 0;
  layout.chromaShiftY = 0;
  if (d == nullptr) return layout;
  const int depth = d->comp[0].depth;
  // Depth rounds up to a Y4M depth: 1 to 8 becomes 8, 9 and 10 stay, 11 to 12 becomes 12, 13 to 14
  // becomes 14, and anything deeper becomes 16.
  layout.bits = depth <= 8 ? 8 : depth <= 10 ? depth : depth <= 12 ? 12 : depth <= 14 ? 14 : 16;
  // Alpha is not a colour, so grey with alpha counts one colour and becomes grey. A palette format
  // counts as colour whatever its component count.
  const int colours = d->nb_components - ((d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0 ? 1 : 0);
  if (colours <= 1 && (d->flags & AV_PIX_FMT_FLAG_PAL) == 0) {
    layout.mono = true;
    return layout;
  }
  // RGB, palette and Bayer sources keep full chroma resolution, so they land on 4:4:4.
  if ((d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BAYER)) != 0) return layout;
  const int sx = d->log2_chroma_w, sy = d->log2_chroma_h;
  // Examples: yuv410p (2,2) goes to 4:2:0, nv12 (1,1) to 4:2:0, a (2,0) format above 8 bits to
  // 4:2:2, and yuv440p (0,1) keeps the 4:4:4 set above.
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

// Palette and Bayer formats count as RGB here. The converter then treats that side as full range,
// and Describe gives it an RGB-derived matrix.
bool IsRgb(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d != nullptr && (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BAYER)) != 0;
}

// Copies a frame of `layout` between an AVFrame's planes and Y4M's packed planes.
void CopyPlanes(const Y4mFormat& layout, const AVFrame* from, uint8_t* to) {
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
// The reverse copy, used by the sink to fill a freshly allocated frame from packed Y4M samples.
void CopyPlanes(const Y4mFormat& layout, const uint8_t* from, AVFrame* to) {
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

// Maps an AVColorSpace value to swscale's coefficient table id. Everything else, including
// unspecified, BT.470BG and SMPTE 170M, uses the BT.601 table.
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

// Converts whole frames from one pixel format to another of the same size.
class Converter {
 public:
  // `fromFull`/`toFull`: the ranges of the YUV sides; `matrix`: the YUV matrix.
  bool Convert(const AVFrame* from, AVFrame* to, bool fromFull, bool toFull, int matrix, std::string* error) {
    const auto fromFormat = static_cast<AVPixelFormat>(from->format);
    const auto toFormat = static_cast<AVPixelFormat>(to->format);
    // The scaler is rebuilt only when the source pixel format changes. The target format, both
    // sizes, the ranges and the matrix are those of the call that built it.
    if (!scaler_ || fromFormat != fromFormat_) {
      // The sizes are equal, so no scaling happens. The flags govern chroma resampling and
      // rounding, asking for bicubic filtering, accurate rounding and full-resolution chroma
      // interpolation on both sides.
      scaler_.reset(sws_getContext(from->width, from->height, fromFormat, to->width, to->height, toFormat,
                                   SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP, nullptr,
                                   nullptr, nullptr));
      if (!scaler_) {
        *error =
            std::string("cannot convert ") + av_get_pix_fmt_name(fromFormat) + " to " + av_get_pix_fmt_name(toFormat);
        return false;
      }
      fromFormat_ = fromFormat;
      // The same matrix is used on both sides. An RGB side is always marked full range (1), and a
      // YUV side uses its flag. Brightness 0 with contrast and saturation of 1 << 16 (1.0 in 16.16
      // fixed point) leaves the picture otherwise unchanged.
      const int* coefficients = sws_getCoefficients(SwsMatrix(matrix));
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
    // sws_scale returns the number of output rows written, so zero or less means nothing was
    // converted.
    const int rows = sws_scale(scaler_.get(), from->data, from->linesize, 0, from->height, to->data, to->linesize);
    if (rows <= 0) {
      *error =
          std::string("cannot convert ") + av_get_pix_fmt_name(fromFormat) + " to " + av_get_pix_fmt_name(toFormat);
      return false;
    }
    return true;
  }

 private:
  // Freed with sws_freeContext when replaced or when the converter is destroyed.
  ScalerPtr scaler_;
  AVPixelFormat fromFormat_ = AV_PIX_FMT_NONE;
};

// Alignment 0 lets FFmpeg pick its own row alignment. On failure the error is set and a null frame
// returned.
FramePtr FrameBuffer(AVPixelFormat format, int width, int height, std::string* error) {
  FramePtr frame = NewFrame();
  frame->format = format;
  frame->width = width;
  frame->height = height;
  const int result = av_frame_get_buffer(frame.get(), 0);
  if (result < 0) {
    *error = "cannot allocate a frame: " + Reason(result);
    return nullptr;
  }
  return frame;
}

// The frame duration, in the decoder's packet time base, is read from whichever field this
// libavutil version has.
int64_t FrameDuration(const AVFrame* frame) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
  return frame->duration;
#else
  return frame->pkt_duration;
#endif
}

// Newer FFmpeg marks interlacing in frame->flags, and older versions in separate integer fields.
// Either way, the result is progressive, top first or bottom first.
FieldOrder FrameFields(const AVFrame* frame) {
#if defined(AV_FRAME_FLAG_INTERLACED)
  if ((frame->flags & AV_FRAME_FLAG_INTERLACED) == 0) return FieldOrder::kProgressive;
  return (frame->flags & AV_FRAME_FLAG_TOP_FIELD_FIRST) != 0 ? FieldOrder::kTopFirst : FieldOrder::kBottomFirst;
#else
  if (!frame->interlaced_frame) return FieldOrder::kProgressive;
  return frame->top_field_first ? FieldOrder::kTopFirst : FieldOrder::kBottomFirst;
#endif
}

// On the flags path bits are only set, never cleared. That matches its use on frames just
// allocated by FrameBuffer, whose flags start at zero.
void SetFrameFields(AVFrame* frame, FieldOrder fields) {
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

// ---- Reading --------------------------------------------------------------------------

// Standard input as FFmpeg's I/O: plain reads through stdio, so a byte the caller peeked
// at and put back comes first.
int ReadStream(void* opaque, uint8_t* buffer, int size) noexcept {
  // Returns the byte count read. When nothing is read, a stream error becomes AVERROR(errno), with
  // EIO if errno is zero, and anything else is reported as AVERROR_EOF.
  auto* file = static_cast<std::FILE*>(opaque);
  const size_t got = std::fread(buffer, 1, static_cast<size_t>(size), file);
  if (got > 0) return static_cast<int>(got);
  if (std::ferror(file)) return AVERROR(errno != 0 ? errno : EIO);
  return AVERROR_EOF;
}

// Decodes one video stream into packed Y4M frames. Open decodes the first frame to fix the layout
// and keeps it pending for the first Read. Audio and subtitle packets met on the way are queued
// for a MediaSink.
class MediaSource : public FrameSource {
 public:
  bool Open(const std::string& path, std::FILE* stream, const SourceOptions& options, std::string* error) {
    name_ = Name(path);
    keepOthers_ = options.keepOtherStreams;
    StartLog();
    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr) throw std::bad_alloc();
    // Set before opening so that probing a slow or stalled input can already be stopped.
    context->interrupt_callback = {&OnInterruptCheck, nullptr};
    // Standard input gets a 64 KiB read-only I/O context with no seek callback, so demuxers see an
    // unseekable input. A path is opened by FFmpeg itself.
    if (stream != nullptr) {
      constexpr int kBufferSize = 1 << 16;
      auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
      if (buffer == nullptr) {
        avformat_free_context(context);
        throw std::bad_alloc();
      }
      // Once created, the context owns the buffer, and io_ frees both.
      io_.reset(avio_alloc_context(buffer, kBufferSize, 0, stream, &ReadStream, nullptr, nullptr));
      if (!io_) {
        av_free(buffer);
        avformat_free_context(context);
        throw std::bad_alloc();
      }
      context->pb = io_.get();
      // AVFMT_FLAG_CUSTOM_IO stops avformat_close_input from closing pb. io_ releases it
      // afterwards instead.
      context->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    // On failure avformat_open_input frees the context.
    int result = avformat_open_input(&context, stream != nullptr ? "pipe:" : path.c_str(), nullptr, nullptr);
    // AVERROR_INVALIDDATA usually means no demuxer recognised the data, so it is worded as an
    // unreadable file rather than an I/O failure.
    if (result < 0) {
      return Fail(result == AVERROR_INVALIDDATA ? "not a video file FFmpeg can read (" + Reason(result) + ")"
                                                : "cannot open: " + Reason(result),
                  error);
    }
    // Owned from here on; failures after this point leave cleanup to input_.
    input_.reset(context);
    // Probing may read packets ahead. The demuxer hands them out again through av_read_frame, so
    // no frame is lost.
    result = avformat_find_stream_info(context, nullptr);
    if (result < 0) return Fail("cannot read the streams: " + Reason(result), error);
    if (!PickStream(options, error)) return false;
    if (!OpenDecoder(error)) return false;
    // Discarded streams' packets are dropped by the demuxer. Audio and subtitles survive only when
    // they are to be copied.
    for (unsigned i = 0; i < context->nb_streams; ++i) {
      AVStream* other = context->streams[i];
      const AVMediaType type = other->codecpar->codec_type;
      const bool copied = keepOthers_ && (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE);
      if (other != video_ && !copied) other->discard = AVDISCARD_ALL;
    }

    // The first frame fixes the layout every frame is given in.
    decoded_ = NewFrame();
    // packet_ is the target every av_read_frame in Decode writes into.
    packet_ = NewPacket();
    const Result first = Decode(error);
    if (first == kError) return false;
    if (first == kEnd) return Fail("the video stream (" + StreamKind(video_) + ") has no frame that decodes", error);
    // The first Read then returns this frame instead of decoding a second one.
    havePending_ = true;
    return Describe(error);
  }

  // The layout chosen by Describe, whose width and height every later frame must match.
  const Y4mFormat& format() const override { return format_; }
  const VideoInfo& info() const override { return info_; }
  // Media input has no Y4M header to pass on.
  const std::string& y4mHeader() const override { return noHeader_; }
  // Empty when neither the stream nor the container gives a frame count or duration.
  std::optional<int64_t> TotalFrames() const override { return total_; }
  int64_t frames() const override { return frames_; }

  // `samples` must hold format_.FrameBytes() bytes. Returns kFrame, kEnd at the end of the stream,
  // or kError with a message.
  Result Read(uint8_t* samples, FrameExtras* extras, std::string* error) override {
    if (!havePending_) {
      const Result got = Decode(error);
      if (got != kFrame) return got;
    }
    havePending_ = false;
    const AVFrame* frame = decoded_.get();
    if (frame->width != format_.width || frame->height != format_.height) {
      *error = name_ + ": frame " + std::to_string(frames_) + " is " + std::to_string(frame->width) + "x" +
               std::to_string(frame->height) + " but the stream began at " + std::to_string(format_.width) + "x" +
               std::to_string(format_.height) + "; a change of size is not supported";
      return kError;
    }
    // When the decoder already gives the target format, the planes are copied directly. Otherwise
    // the frame goes through converted_, which is allocated on first need and reused for every
    // later frame.
    if (frame->format == pixelFormat_) {
      CopyPlanes(format_, frame, samples);
    } else {
      if (!converted_) {
        converted_ = FrameBuffer(pixelFormat_, format_.width, format_.height, error);
        if (!converted_) return kError;
      }
      // The source side is full range if the frame says so or its format is a yuvj one. The target
      // range is the one Describe settled on, so an RGB source becomes limited-range YUV.
      const bool fromFull =
          frame->color_range == AVCOL_RANGE_JPEG || FullRangeFormat(static_cast<AVPixelFormat>(frame->format));
      if (!converter_.Convert(frame, converted_.get(), fromFull, info_.range == ColourRange::kFull, info_.matrix,
                              error)) {
        *error = name_ + ": frame " + std::to_string(frames_) + ": " + *error;
        return kError;
      }
      CopyPlanes(format_, converted_.get(), samples);
    }
    // extras->media points at decoded_, which the next Decode unrefs. The sink must read its
    // timestamp and fields before asking for another frame.
    extras->y4mLine.clear();
    extras->media = frame;
    // Counts frames handed out; it is also the zero-based frame number in messages.
    ++frames_;
    return kFrame;
  }

  // For the sink.
  AVFormatContext* input() const { return input_.get(); }
  // Owned by input_, like every AVStream here. A sink holding these pointers must not outlive this
  // source.
  const AVStream* video() const { return video_; }
  AVPixelFormat pixelFormat() const { return pixelFormat_; }
  bool keepsOtherStreams() const { return keepOthers_; }
  // Audio and subtitle packets read so far, in the order read.
  std::deque<PacketPtr>& otherPackets() { return others_; }

 private:
  // Always returns false, so callers can write `return Fail(...)`.
  bool Fail(const std::string& message, std::string* error) {
    *error = name_ + ": " + message;
    return false;
  }

  // An explicit index must be in range and name a video stream. Otherwise the first video stream
  // that is not an attached picture, such as cover art, is taken.
  bool PickStream(const SourceOptions& options, std::string* error) {
    AVFormatContext* context = input_.get();
    if (options.stream) {
      const int index = *options.stream;
      if (index < 0 || static_cast<unsigned>(index) >= context->nb_streams) {
        return Fail("there is no stream " + std::to_string(index) + " (the streams are 0 to " +
                        std::to_string(static_cast<int>(context->nb_streams) - 1) + ")",
                    error);
      }
      video_ = context->streams[index];
      if (video_->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
        return Fail("stream " + std::to_string(index) + " is " + StreamKind(video_) + ", not video", error);
      }
      return true;
    }
    std::string kinds;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
      AVStream* stream = context->streams[i];
      if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
          (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
        video_ = stream;
        return true;
      }
      // Collects every stream passed over, attached pictures included, so the failure message can
      // list them, for example "(only aac audio)".
      kinds += (kinds.empty() ? "" : ", ") + StreamKind(stream);
    }
    return Fail("no video stream" + (kinds.empty() ? std::string(" (no streams at all)") : " (only " + kinds + ")"),
                error);
  }

  // The decoder context is filled from the stream's parameters, then opened.
  bool OpenDecoder(std::string* error) {
    const AVCodec* codec = avcodec_find_decoder(video_->codecpar->codec_id);
    const std::string which = "stream " + std::to_string(video_->index) + " (" + StreamKind(video_) + ")";
    if (codec == nullptr) return Fail(which + " cannot be decoded: this FFmpeg has no decoder for it", error);
    decoder_.reset(avcodec_alloc_context3(codec));
    if (!decoder_) throw std::bad_alloc();
    int result = avcodec_parameters_to_context(decoder_.get(), video_->codecpar);
    if (result >= 0) {
      // With pkt_timebase set, the decoder's best_effort_timestamp and durations are in the
      // stream's time base, which the sink also adopts as its encoder time base.
      decoder_->pkt_timebase = video_->time_base;
      // A thread count of 0 lets FFmpeg choose how many threads to decode with.
      decoder_->thread_count = 0;
      result = avcodec_open2(decoder_.get(), codec, nullptr);
    }
    if (result < 0) return Fail(which + " cannot be decoded: " + Reason(result), error);
    return true;
  }

  // The next decoded frame into decoded_; packets of other streams are kept on the way.
  Result Decode(std::string* error) {
    // A frame is first asked for, and only when the decoder answers EAGAIN is another packet read.
    // A packet that completes several frames is therefore fully emptied before more input is read.
    for (;;) {
      av_frame_unref(decoded_.get());
      int result = avcodec_receive_frame(decoder_.get(), decoded_.get());
      if (result == 0) return kFrame;
      if (result == AVERROR_EOF) return kEnd;
      if (result != AVERROR(EAGAIN)) {
        Fail("frame " + std::to_string(frames_) + " cannot be decoded: " + Reason(result), error);
        return kError;
      }
      // After the flush packet the decoder should answer with frames and finally AVERROR_EOF, so
      // EAGAIN at this point is taken as the end.
      if (drained_) return kEnd;
      result = av_read_frame(input_.get(), packet_.get());
      // A read error while the I/O context is at end of file, with no stop requested, is taken as
      // the end of input, as is AVERROR_EOF. A null packet then flushes the frames the decoder
      // still holds, and the loop goes back to receiving them.
      if (result == AVERROR_EOF || (result < 0 && input_->pb != nullptr && avio_feof(input_->pb) && !StopSignal())) {
        avcodec_send_packet(decoder_.get(), nullptr);
        drained_ = true;
        continue;
      }
      if (result < 0) {
        // When a stop was requested, the interrupt callback is what made the read fail, so the
        // message says so.
        Fail(StopSignal() != 0 ? "interrupted"
                               : "cannot read after frame " + std::to_string(frames_) + ": " + Reason(result),
             error);
        return kError;
      }
      // Each packet gets its own AVPacket so that a queued audio or subtitle packet keeps its
      // data, and the move leaves packet_ blank for the next read.
      PacketPtr packet = NewPacket();
      av_packet_move_ref(packet.get(), packet_.get());
      if (packet->stream_index == video_->index) {
        result = avcodec_send_packet(decoder_.get(), packet.get());
        if (result < 0 && result != AVERROR(EAGAIN)) {
          Fail("frame " + std::to_string(frames_) + " cannot be decoded: " + Reason(result), error);
          return kError;
        }
      } else if (keepOthers_ && packet->stream_index >= 0 &&
                 static_cast<unsigned>(packet->stream_index) < input_->nb_streams) {
        const AVMediaType type = input_->streams[packet->stream_index]->codecpar->codec_type;
        // others_ grows until the sink's CopyPackets takes the packets.
        if (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE) others_.push_back(std::move(packet));
      }
    }
  }

  // The layout, pixel format and tags, from the stream and its first frame.
  bool Describe(std::string* error) {
    // Works from the first decoded frame, which is still in decoded_.
    const AVFrame* frame = decoded_.get();
    const auto decodedFormat = static_cast<AVPixelFormat>(frame->format);
    const std::optional<Y4mFormat> exact = ExactLayout(decodedFormat);
    // The exact layout when the decoded format has one, else the nearest one, with Read converting
    // every frame to it.
    Y4mFormat layout = exact ? *exact : NearestLayout(decodedFormat);
    const AVCodecParameters* parameters = video_->codecpar;

    // Frame rate falls back from the average rate to the real base rate, then to the decoder's
    // rate. It can stay unknown.
    info_.frameRate = FromAv(video_->avg_frame_rate);
    if (!info_.frameRate.Known()) info_.frameRate = FromAv(video_->r_frame_rate);
    if (!info_.frameRate.Known()) info_.frameRate = FromAv(decoder_->framerate);
    info_.timeBase = FromAv(video_->time_base);
    // The frame's aspect ratio takes precedence over the stream's.
    info_.sampleAspect = FromAv(frame->sample_aspect_ratio);
    if (!info_.sampleAspect.Known()) info_.sampleAspect = FromAv(video_->sample_aspect_ratio);
    // Field orders are grouped by their first letter, the field coded first: TT and TB are top
    // first, BB and BT bottom first. Unknown orders come from the first frame's flags.
    switch (parameters->field_order) {
      case AV_FIELD_PROGRESSIVE:
        info_.fields = FieldOrder::kProgressive;
        break;
      case AV_FIELD_TT:
      case AV_FIELD_TB:
        info_.fields = FieldOrder::kTopFirst;
        break;
      case AV_FIELD_BB:
      case AV_FIELD_BT:
        info_.fields = FieldOrder::kBottomFirst;
        break;
      default:
        info_.fields = FrameFields(frame);
        break;
    }
    const bool rgb = IsRgb(decodedFormat);
    const AVColorRange range =
        frame->color_range != AVCOL_RANGE_UNSPECIFIED ? frame->color_range : parameters->color_range;
    // RGB is converted to limited-range YUV. YUV keeps its tagged range, with the frame's tag
    // before the stream's. When neither is tagged and the format is not yuvj, info_.range keeps
    // its default.
    if (rgb) {
      info_.range = ColourRange::kLimited;  // converted to limited-range YUV
    } else if (range == AVCOL_RANGE_JPEG || FullRangeFormat(decodedFormat)) {
      info_.range = ColourRange::kFull;
    } else if (range == AVCOL_RANGE_MPEG) {
      info_.range = ColourRange::kLimited;
    }
    // Each colour tag prefers the frame's value and falls back to the stream's when the frame's is
    // unspecified.
    info_.primaries =
        frame->color_primaries != AVCOL_PRI_UNSPECIFIED ? frame->color_primaries : parameters->color_primaries;
    info_.transfer = frame->color_trc != AVCOL_TRC_UNSPECIFIED ? frame->color_trc : parameters->color_trc;
    info_.matrix = frame->colorspace != AVCOL_SPC_UNSPECIFIED ? frame->colorspace : parameters->color_space;
    // RGB sources get a matrix from the picture height: 720x576 gets SMPTE 170M, which SwsMatrix
    // converts with BT.601, and 1280x720 gets BT.709.
    if (rgb) info_.matrix = frame->height > 576 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    info_.chromaLocation =
        frame->chroma_location != AVCHROMA_LOC_UNSPECIFIED ? frame->chroma_location : parameters->chroma_location;

    // The layout and chroma siting are turned into a Y4M colourspace name and parsed back, giving
    // a full Y4mFormat.
    const std::optional<Y4mFormat> named = ParseColourspace(Y4mColourspace(layout, info_.chromaLocation));
    if (!named) return Fail("no Y4M layout for " + std::string(av_get_pix_fmt_name(decodedFormat)), error);
    format_ = *named;
    format_.width = frame->width;
    format_.height = frame->height;
    // A frame must be at least 1x1, and one packed frame must not exceed kMaxY4mFrameBytes.
    if (format_.width < 1 || format_.height < 1 || format_.FrameBytes() > kMaxY4mFrameBytes) {
      return Fail("a " + std::to_string(format_.width) + "x" + std::to_string(format_.height) + " " +
                      av_get_pix_fmt_name(decodedFormat) + " frame is not a size this program takes (at most 2 GiB)",
                  error);
    }
    // The pixel format Read delivers in, and the one the sink asks its encoder for first.
    pixelFormat_ = PixelFormatOf(format_);

    // The total prefers the stream's frame count. Otherwise duration times frame rate is used,
    // rounded to nearest: a 10 000 000 µs container duration at 30000/1001 gives 299.7, so 300.
    if (video_->nb_frames > 0) {
      total_ = video_->nb_frames;
    } else if (video_->duration > 0 && info_.frameRate.Known()) {
      total_ = av_rescale_q(video_->duration, video_->time_base, av_inv_q(ToAv(info_.frameRate)));
    } else if (input_->duration > 0 && info_.frameRate.Known()) {
      total_ = av_rescale_q(input_->duration, AV_TIME_BASE_Q, av_inv_q(ToAv(info_.frameRate)));
    }
    return true;
  }

  std::string name_;
  bool keepOthers_ = false;
  // The I/O context for standard input, or null when FFmpeg opened the path itself.
  AvioPtr io_;  // declared before input_: released after it
  InputPtr input_;
  // Owned by input_.
  AVStream* video_ = nullptr;
  CodecPtr decoder_;
  FramePtr decoded_;
  PacketPtr packet_;
  // Set only by Open, so the first frame is not decoded twice.
  bool havePending_ = false;
  // Set once the flush packet is sent, so the input is not read past its end.
  bool drained_ = false;
  // Target of conversion when the decoded format differs from pixelFormat_.
  FramePtr converted_;
  Converter converter_;
  Y4mFormat format_;
  AVPixelFormat pixelFormat_ = AV_PIX_FMT_NONE;
  VideoInfo info_;
  std::optional<int64_t> total_;
  // Frames returned by Read so far.
  int64_t frames_ = 0;
  // Holds packets only when other streams are kept.
  std::deque<PacketPtr> others_;
  const std::string noHeader_;
};

// ---- Writing --------------------------------------------------------------------------

bool IsFormat(const AVOutputFormat* format, const char* name) {
  // Names may be lists ("mov,mp4,m4a,..." on the input side; single on the output side).
  return std::strcmp(format->name, name) == 0;
}

// The encoder for a container: FFV1 (lossless) for Matroska, AVI and NUT, H.264 through
// libx264 for MP4 and QuickTime, the container's own default otherwise.
const char* DefaultEncoder(const AVOutputFormat* format) {
  // IsFormat compares whole names, which av_guess_format gives for these containers.
  if (IsFormat(format, "matroska") || IsFormat(format, "avi") || IsFormat(format, "nut")) return "ffv1";
  if (IsFormat(format, "mp4") || IsFormat(format, "mov")) return "libx264";
  // Null makes OpenEncoder use the container's own default video codec.
  return nullptr;
}

// Newer libavcodec reports supported formats through avcodec_get_supported_config, while older
// ones list them on the codec. Null means no list, which OpenEncoder reads as "any format".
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

// Yields, for example, "out.mkv.partial-4242-0". The process id keeps separate processes apart,
// and the counter keeps sinks within one process apart. The container was already chosen from the
// real path, so the temporary name's ending does not matter.
std::string Temporary(const std::string& path) {
#if defined(_WIN32)
  const int id = _getpid();
#else
  const int id = static_cast<int>(getpid());
#endif
  static int counter = 0;
  return path + ".partial-" + std::to_string(id) + "-" + std::to_string(counter++);
}

// Encodes frames into a temporary file next to the target and renames it into place in Finish.
// When given a MediaSource, it also copies that source's tags and its audio and subtitle packets.
class MediaSink : public FrameSink {
 public:
  // temporary_ is non-empty only from a successful open until the rename, so an unfinished output
  // is deleted here.
  ~MediaSink() override {
    if (output_ != nullptr) {
      if (output_->pb != nullptr) avio_closep(&output_->pb);
      avformat_free_context(output_);
    }
    if (!temporary_.empty()) std::remove(temporary_.c_str());
  }

  // Copies the source's layout and tags, opens the encoder, builds the output streams, opens the
  // temporary file and writes the header, in that order.
  bool Open(const std::string& path, FrameSource& source, const SinkOptions& options, std::string* error) {
    path_ = path;
    notes_ = options.notes;
    format_ = source.format();
    info_ = source.info();
    // Null when the source is not a MediaSource, for example Y4M input. Tag and stream copying is
    // then skipped.
    media_ = dynamic_cast<MediaSource*>(&source);
    StartLog();

    const AVOutputFormat* container = av_guess_format(nullptr, path.c_str(), nullptr);
    if (container == nullptr) {
      *error = "cannot tell the container from the name '" + path +
               "': end it in .mkv, .mp4, .mov, .avi, .nut or .y4m (or another extension FFmpeg knows)";
      return false;
    }
    // The encoder is opened first so its parameters, including any global header data, can be
    // copied into the stream.
    if (!OpenEncoder(container, options, error)) return false;

    if (avformat_alloc_output_context2(&output_, container, nullptr, path.c_str()) < 0 || output_ == nullptr) {
      throw std::bad_alloc();
    }
    output_->interrupt_callback = {&OnInterruptCheck, nullptr};
    AVStream* video = avformat_new_stream(output_, nullptr);
    if (video == nullptr) throw std::bad_alloc();
    if (avcodec_parameters_from_context(video->codecpar, encoder_.get()) < 0) throw std::bad_alloc();
    // This time base is only a request. The muxer may choose another in avformat_write_header,
    // which is why Drain and CopyPackets rescale to the stream's final time base.
    video->time_base = encoder_->time_base;
    video->avg_frame_rate = encoder_->framerate;
    video->r_frame_rate = encoder_->framerate;
    video->sample_aspect_ratio = encoder_->sample_aspect_ratio;
    videoIndex_ = video->index;
    if (media_ != nullptr) {
      av_dict_copy(&video->metadata, media_->video()->metadata, 0);
      // A null value deletes the key, so the input's encoder tag is not carried into the new file.
      av_dict_set(&video->metadata, "encoder", nullptr, 0);
      av_dict_copy(&output_->metadata, media_->input()->metadata, 0);
      // Streams must all exist before avformat_write_header.
      AddCopiedStreams();
    }

    temporary_ = Temporary(path);
    int result = avio_open2(&output_->pb, temporary_.c_str(), AVIO_FLAG_WRITE, &output_->interrupt_callback, nullptr);
    if (result < 0) {
      // Nothing was created, so the destructor has no file to remove.
      temporary_.clear();
      *error = "cannot write '" + path + "': " + Reason(result);
      return false;
    }
    result = avformat_write_header(output_, nullptr);
    if (result < 0) {
      *error = "cannot write '" + path + "': " + Reason(result);
      return false;
    }
    // Packets the source queued while probing and decoding its first frame are written at once.
    return CopyPackets(error);
  }

  // Allocates a new frame for each call and fills it from the packed samples, converting when the
  // encoder was given a different pixel format.
  bool Write(const uint8_t* samples, const FrameExtras& extras, std::string* error) override {
    FramePtr frame = FrameBuffer(working_, format_.width, format_.height, error);
    if (!frame) return false;
    CopyPlanes(format_, samples, frame.get());
    if (encoder_->pix_fmt != working_) {
      FramePtr converted = FrameBuffer(encoder_->pix_fmt, format_.width, format_.height, error);
      if (!converted) return false;
      const bool full = info_.range == ColourRange::kFull;
      // Both sides share one range flag because only the pixel format changes here, not the range.
      if (!converter_.Convert(frame.get(), converted.get(), full, full, info_.matrix, error)) return false;
      frame = std::move(converted);
    }
    const auto* decoded = static_cast<const AVFrame*>(extras.media);
    // A media source supplies the decoded frame's timestamp, in the source stream's time base,
    // which the encoder uses too. Y4M input uses the frame count, since its time base is one tick
    // a frame.
    int64_t pts = decoded != nullptr ? decoded->best_effort_timestamp : frames_;
    if (pts == AV_NOPTS_VALUE) pts = nextPts_;
    // Example: after pts 1000, a frame also stamped 1000 is sent as 1001.
    if (frames_ > 0 && pts <= lastPts_) pts = lastPts_ + 1;  // encoders need rising timestamps
    frame->pts = pts;
    lastPts_ = pts;
    // The next expected timestamp, used when a decoded frame has none, advances by the frame's own
    // duration or by frameTicks_.
    const int64_t duration = decoded != nullptr && FrameDuration(decoded) > 0 ? FrameDuration(decoded) : frameTicks_;
    nextPts_ = pts + duration;
    SetFrameFields(frame.get(), decoded != nullptr ? FrameFields(decoded) : info_.fields);
    // Every frame carries the tags the encoder was opened with.
    frame->sample_aspect_ratio = encoder_->sample_aspect_ratio;
    frame->color_range = encoder_->color_range;
    frame->color_primaries = encoder_->color_primaries;
    frame->color_trc = encoder_->color_trc;
    frame->colorspace = encoder_->colorspace;
    frame->chroma_location = encoder_->chroma_sample_location;
    // Counted before sending, so the message names frames_ - 1.
    ++frames_;
    const int result = avcodec_send_frame(encoder_.get(), frame.get());
    if (result < 0) {
      *error = "cannot encode frame " + std::to_string(frames_ - 1) + " for '" + path_ + "': " + Reason(result);
      return false;
    }
    // Audio and subtitles read while decoding this frame are written after the video packets, and
    // the muxer interleaves them.
    return Drain(error) && CopyPackets(error);
  }

  // A null frame flushes the encoder, and Drain then returns at AVERROR_EOF. The trailer and
  // closing the file come before the rename, so the target name appears only once the file is
  // complete.
  bool Finish(std::string* error) override {
    int result = avcodec_send_frame(encoder_.get(), nullptr);
    if (result < 0) {
      *error = "cannot finish encoding '" + path_ + "': " + Reason(result);
      return false;
    }
    if (!Drain(error) || !CopyPackets(error)) return false;
    result = av_write_trailer(output_);
    if (result < 0) {
      *error = "cannot write '" + path_ + "': " + Reason(result);
      return false;
    }
    // Closing flushes buffered output, so a late write error still fails here.
    result = avio_closep(&output_->pb);
    if (result < 0) {
      *error = "cannot write '" + path_ + "': " + Reason(result);
      return false;
    }
    if (!RenameFile(temporary_, path_)) {
      *error = "cannot rename the finished output into '" + path_ + "': " + std::strerror(errno);
      return false;
    }
    // The file now has the target name, so the destructor must not remove anything.
    temporary_.clear();
    return true;
  }

 private:
  // Written only when the caller gave a notes stream.
  void Note(const std::string& text) {
    if (notes_ != nullptr) std::fprintf(notes_, "kalvento denoise: note: %s\n", text.c_str());
  }

  static bool RenameFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
  }

  // The encoder comes from --codec, then from DefaultEncoder, then from the container's own
  // default codec.
  bool OpenEncoder(const AVOutputFormat* container, const SinkOptions& options, std::string* error) {
    const char* wanted = !options.codec.empty() ? options.codec.c_str() : DefaultEncoder(container);
    const AVCodec* codec = nullptr;
    if (wanted != nullptr) {
      codec = avcodec_find_encoder_by_name(wanted);
      if (codec == nullptr) {
        *error = "the video encoder '" + std::string(wanted) + "' is not in this build's FFmpeg" +
                 (options.codec.empty() ? " (it is the default for ." + std::string(container->name) + ")" : "") +
                 "; choose another with --codec NAME (ffmpeg -encoders lists them)";
        return false;
      }
    } else {
      codec = avcodec_find_encoder(container->video_codec);
      if (codec == nullptr) {
        *error = "the " + std::string(container->name) +
                 " container has no default video encoder in this FFmpeg; name one with --codec NAME";
        return false;
      }
    }
    if (codec->type != AVMEDIA_TYPE_VIDEO) {
      *error = "'" + std::string(codec->name) + "' is not a video encoder";
      return false;
    }
    // Only a definite 0 refuses. A negative answer, meaning FFmpeg cannot tell, lets the encoder
    // through.
    if (avformat_query_codec(container, codec->id, FF_COMPLIANCE_NORMAL) == 0) {
      *error = "the " + std::string(container->name) + " container cannot hold " + codec->name +
               " video; choose another encoder with --codec or another container";
      return false;
    }
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) throw std::bad_alloc();
    AVCodecContext* context = encoder_.get();

    // The working format is what Write's frames are filled in: the source's delivery format, or
    // the one matching the Y4M layout.
    working_ = media_ != nullptr ? media_->pixelFormat() : PixelFormatOf(format_);
    context->pix_fmt = working_;
    const AVPixelFormat* accepted = EncoderPixelFormats(context, codec);
    bool takesWorking = accepted == nullptr;
    for (const AVPixelFormat* f = accepted; f != nullptr && *f != AV_PIX_FMT_NONE; ++f) takesWorking |= *f == working_;
    if (!takesWorking) {
      // When the encoder does not list the working format, FFmpeg picks the closest one it lists,
      // and Write converts every frame to it.
      context->pix_fmt = avcodec_find_best_pix_fmt_of_list(accepted, working_, 0, nullptr);
      if (context->pix_fmt == AV_PIX_FMT_NONE) {
        *error = std::string("the ") + codec->name + " encoder takes no pixel format this program can give it";
        return false;
      }
      Note(std::string(codec->name) + " does not take " + av_get_pix_fmt_name(working_) +
           "; the output is converted to " + av_get_pix_fmt_name(context->pix_fmt));
    }

    // Without a known frame rate, 25 frames a second is assumed.
    const AVRational rate = info_.frameRate.Known() ? ToAv(info_.frameRate) : AVRational{25, 1};
    AVRational timeBase = info_.timeBase.Known() ? ToAv(info_.timeBase) : av_inv_q(rate);
    // For Y4M the time base is one tick a frame, matching the frame-count timestamps in Write.
    if (media_ == nullptr) timeBase = av_inv_q(rate);  // Y4M: one tick a frame
    // Ticks per frame: 30000/1001 frames per second in a 1/90000 time base gives 1001 × 90000 /
    // 30000 = 3003. A time base of 1/10 with 30 frames per second gives 0.33, which rounds to 0
    // and is raised to 1.
    frameTicks_ = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), timeBase));
    context->width = format_.width;
    context->height = format_.height;
    context->time_base = timeBase;
    context->framerate = rate;
    // 0/1 leaves the aspect ratio unspecified.
    context->sample_aspect_ratio = info_.sampleAspect.Known() ? ToAv(info_.sampleAspect) : AVRational{0, 1};
    context->color_range = info_.range == ColourRange::kFull      ? AVCOL_RANGE_JPEG
                           : info_.range == ColourRange::kLimited ? AVCOL_RANGE_MPEG
                                                                  : AVCOL_RANGE_UNSPECIFIED;
    context->color_primaries = static_cast<AVColorPrimaries>(info_.primaries);
    context->color_trc = static_cast<AVColorTransferCharacteristic>(info_.transfer);
    context->colorspace = static_cast<AVColorSpace>(info_.matrix);
    context->chroma_sample_location = static_cast<AVChromaLocation>(info_.chromaLocation);
    // Anything other than the three known orders is written as unknown.
    switch (info_.fields) {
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
    // libx264 encodes interlaced only when asked, so interlaced input turns on its interlaced DCT
    // and motion estimation.
    if ((info_.fields == FieldOrder::kTopFirst || info_.fields == FieldOrder::kBottomFirst) &&
        std::strcmp(codec->name, "libx264") == 0) {
      context->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    }
    // Zero threads lets FFmpeg choose.
    context->thread_count = 0;
    // Containers that want codec headers once, in the file header rather than in the stream, get
    // them as extradata.
    if (container->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (codec->id == AV_CODEC_ID_FFV1) context->level = 3;  // multithreaded slices with checksums

    // --crf is accepted only by encoders that have a private "crf" option.
    const bool hasCrf = av_opt_find(context->priv_data, "crf", nullptr, 0, 0) != nullptr;
    if (options.crf && !hasCrf) {
      *error = std::string("--crf does not apply to the ") + codec->name + " encoder";
      return false;
    }
    // H.264 encoders with a crf option get 18 unless --crf says otherwise. Other encoders keep
    // their own default unless --crf is given.
    if (hasCrf && (options.crf || codec->id == AV_CODEC_ID_H264)) {
      const int result = av_opt_set_int(context->priv_data, "crf", options.crf ? *options.crf : 18, 0);
      if (result < 0) {
        *error = "the " + std::string(codec->name) + " encoder refuses --crf " +
                 std::to_string(options.crf.value_or(18)) + ": " + Reason(result);
        return false;
      }
    }
    const int result = avcodec_open2(context, codec, nullptr);
    if (result < 0) {
      *error = "cannot open the " + std::string(codec->name) + " encoder: " + Reason(result);
      return false;
    }
    return true;
  }

  // copiedTo_ maps each input stream index to its output stream index, or to -1 for streams not
  // copied.
  void AddCopiedStreams() {
    AVFormatContext* input = media_->input();
    copiedTo_.assign(input->nb_streams, -1);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
      const AVStream* from = input->streams[i];
      if (from == media_->video()) continue;
      const AVMediaType type = from->codecpar->codec_type;
      const std::string which = "stream " + std::to_string(i) + " (" + StreamKind(from) + ")";
      // Without the keep option, other streams are skipped without a note.
      if (!media_->keepsOtherStreams()) continue;
      if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE) {
        Note(which + " is left out: only the video stream and audio and subtitle streams are written");
        continue;
      }
      if (avformat_query_codec(output_->oformat, from->codecpar->codec_id, FF_COMPLIANCE_NORMAL) == 0) {
        Note(which + " is left out: ." + std::string(output_->oformat->name) + " cannot hold it");
        continue;
      }
      AVStream* to = avformat_new_stream(output_, nullptr);
      if (to == nullptr || avcodec_parameters_copy(to->codecpar, from->codecpar) < 0) throw std::bad_alloc();
      // A tag from the input container may not be valid in the output one, so 0 lets the muxer
      // choose its own.
      to->codecpar->codec_tag = 0;
      // As with the video stream, the muxer may change this at avformat_write_header.
      to->time_base = from->time_base;
      to->disposition = from->disposition;
      av_dict_copy(&to->metadata, from->metadata, 0);
      copiedTo_[i] = to->index;
    }
  }

  // Audio and subtitle packets the source has read so far, unchanged, with their timing.
  bool CopyPackets(std::string* error) {
    // Only a MediaSource has packets to copy.
    if (media_ == nullptr) return true;
    std::deque<PacketPtr>& packets = media_->otherPackets();
    while (!packets.empty()) {
      PacketPtr packet = std::move(packets.front());
      packets.pop_front();
      const int from = packet->stream_index;
      // Packets of streams that were not mapped are dropped.
      if (from < 0 || static_cast<size_t>(from) >= copiedTo_.size() || copiedTo_[static_cast<size_t>(from)] < 0)
        continue;
      const int to = copiedTo_[static_cast<size_t>(from)];
      // Timestamps move from the input stream's time base to the output stream's final one, and
      // the position is cleared since byte offsets in the input mean nothing in the new file.
      av_packet_rescale_ts(packet.get(), media_->input()->streams[from]->time_base, output_->streams[to]->time_base);
      packet->stream_index = to;
      packet->pos = -1;
      // The muxer takes the packet's data, and the emptied packet is freed with `packet`.
      const int result = av_interleaved_write_frame(output_, packet.get());
      if (result < 0) {
        *error = "cannot write '" + path_ + "': " + Reason(result);
        return false;
      }
    }
    return true;
  }

  // Writes every packet the encoder has ready. EAGAIN means it needs more frames, and AVERROR_EOF
  // that a flush has finished; both end the loop successfully.
  bool Drain(std::string* error) {
    PacketPtr packet = NewPacket();
    for (;;) {
      int result = avcodec_receive_packet(encoder_.get(), packet.get());
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
      if (result < 0) {
        *error = "cannot encode for '" + path_ + "': " + Reason(result);
        return false;
      }
      // Packets without a duration are given one frame's worth of encoder ticks.
      if (packet->duration <= 0) packet->duration = frameTicks_;
      // If the muxer set a 1/1000 time base, a 3003-tick packet at 1/90000 becomes 33.37, rounded
      // to 33.
      av_packet_rescale_ts(packet.get(), encoder_->time_base, output_->streams[videoIndex_]->time_base);
      packet->stream_index = videoIndex_;
      result = av_interleaved_write_frame(output_, packet.get());
      if (result < 0) {
        *error = "cannot write '" + path_ + "': " + Reason(result);
        return false;
      }
    }
  }

  std::string path_;
  // Name of the file being written, or empty when there is none to remove.
  std::string temporary_;
  // Where Note writes, or null for no notes.
  std::FILE* notes_ = nullptr;
  Y4mFormat format_;
  VideoInfo info_;
  // Not owned; set only when the source is a MediaSource.
  MediaSource* media_ = nullptr;
  CodecPtr encoder_;
  // Owned through the destructor, which closes its pb and frees it.
  AVFormatContext* output_ = nullptr;
  int videoIndex_ = 0;
  std::vector<int> copiedTo_;
  // The pixel format Write's incoming frames are built in.
  AVPixelFormat working_ = AV_PIX_FMT_NONE;
  Converter converter_;
  int64_t frames_ = 0;
  // Previous frame's timestamp, used to keep timestamps strictly rising.
  int64_t lastPts_ = 0;
  // Timestamp used for the next frame if its decoded frame has none.
  int64_t nextPts_ = 0;
  // One frame's length in encoder time base ticks, at least 1.
  int64_t frameTicks_ = 1;
};

}  // namespace

// Media files are always supported here, since FFmpeg is linked in.
bool HaveMedia() { return true; }

// A failed open returns null with the error set, and the unique_ptr destroys the half-open source
// with everything it allocated.
std::unique_ptr<FrameSource> OpenMediaSource(const std::string& path, std::FILE* stream, const SourceOptions& options,
                                             std::string* error) {
  auto source = std::make_unique<MediaSource>();
  if (!source->Open(path, stream, options, error)) return nullptr;
  return source;
}

// On failure the destroyed sink also removes any temporary file it had created.
std::unique_ptr<FrameSink> OpenMediaSink(const std::string& path, FrameSource& source, const SinkOptions& options,
                                         std::string* error) {
  auto sink = std::make_unique<MediaSink>();
  if (!sink->Open(path, source, options, error)) return nullptr;
  return sink;
}

// Encodes one RGB picture as PNG: one frame sent, a null frame to flush, then the single packet
// read back. image.rgb must hold height rows of width × 3 bytes with no padding.
bool EncodePng(const RgbImage& image, std::string* png, std::string* error) {
  StartLog();
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (codec == nullptr) {
    *error = "this build's FFmpeg has no PNG encoder";
    return false;
  }
  CodecPtr context(avcodec_alloc_context3(codec));
  if (!context) throw std::bad_alloc();
  context->width = image.width;
  context->height = image.height;
  context->pix_fmt = AV_PIX_FMT_RGB24;
  // avcodec_open2 needs a time base for encoders, and a single picture makes any value do.
  context->time_base = {1, 1};
  int result = avcodec_open2(context.get(), codec, nullptr);
  if (result < 0) {
    *error = "cannot open the PNG encoder: " + Reason(result);
    return false;
  }
  FramePtr frame = FrameBuffer(AV_PIX_FMT_RGB24, image.width, image.height, error);
  if (!frame) return false;
  const size_t row = static_cast<size_t>(image.width) * 3;
  // Rows are packed in image.rgb but may be padded in the frame, so they are copied one at a time.
  for (int32_t y = 0; y < image.height; ++y) {
    std::memcpy(frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0],
                image.rgb.data() + static_cast<size_t>(y) * row, row);
  }
  frame->pts = 0;
  PacketPtr packet = NewPacket();
  result = avcodec_send_frame(context.get(), frame.get());
  if (result >= 0) result = avcodec_send_frame(context.get(), nullptr);
  if (result >= 0) result = avcodec_receive_packet(context.get(), packet.get());
  if (result < 0) {
    *error = "cannot encode the PNG picture: " + Reason(result);
    return false;
  }
  // The packet's bytes are copied into the string, and the packet is freed with `packet`.
  png->assign(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size));
  return true;
}

}  // namespace kalvento::host
