// SPDX-License-Identifier: LGPL-2.1-or-later
// What the FFmpeg-backed parts of video/ share: owning pointers for FFmpeg's objects, the
// log and error texts, timing and field flags, and the pixel formats behind Y4M's layouts.
// Only the media_*.cpp and png.cpp files include it (builds with FFmpeg).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixfmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "video/video_info.h"
#include "video/y4m.h"

namespace kalvento::video::av {

// ---- Owning pointers ------------------------------------------------------------------

struct InputCloser {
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
struct ResamplerFree {
  void operator()(SwrContext* context) const { swr_free(&context); }
};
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
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerFree>;
using AvioPtr = std::unique_ptr<AVIOContext, AvioFree>;

// New objects; std::bad_alloc when FFmpeg cannot allocate them.
FramePtr NewFrame();
PacketPtr NewPacket();
// A frame with its own buffers; nullptr with `error` set when they cannot be allocated.
FramePtr FrameBuffer(AVPixelFormat format, int width, int height, std::string* error);

// ---- Messages -------------------------------------------------------------------------

// Sends FFmpeg's log to a callback that keeps the last error for Reason() and prints
// nothing; clears what was kept.
void StartLog();
// FFmpeg's text for an error code, with what it last logged when that says more.
std::string Reason(int code);
// How many errors video decoders have logged so far (damage they concealed).
uint64_t DecoderErrors();
// FFmpeg's interrupt check: Ctrl-C stops any blocking read or write.
int OnInterruptCheck(void*) noexcept;

// "standard input" for "-", the path otherwise.
std::string Name(const std::string& path);
// Removes the statistics a muxer (mkvmerge) wrote for a stream as it was, which a stream
// encoded anew no longer matches: BPS, DURATION, NUMBER_OF_FRAMES, NUMBER_OF_BYTES, the
// _STATISTICS_ tags, each with or without its language (BPS-eng).
void DropStatistics(AVDictionary** metadata);

// "aac audio", "subrip subtitle", ...
std::string StreamKind(const AVStream* stream);

AVRational ToAv(Rational value);
Rational FromAv(AVRational value);

// ---- Frames ---------------------------------------------------------------------------

int64_t FrameDuration(const AVFrame* frame);
FieldOrder FrameFields(const AVFrame* frame);
void SetFrameFields(AVFrame* frame, FieldOrder fields);

// ---- Side data ------------------------------------------------------------------------

// The kinds of stream side data that travel with the video, and the containers whose
// muxer in this FFmpeg writes each.
struct SideDataKind {
  AVPacketSideDataType type;
  const char* name;
  bool movFamily;  // MP4, MOV, 3GP, ...
  bool matroska;   // Matroska and WebM
  bool mp4;        // MP4 alone, in boxes the muxer writes only when unofficial ones are allowed
};
inline constexpr SideDataKind kSideData[] = {
    {AV_PKT_DATA_DISPLAYMATRIX, "display matrix", true, LIBAVFORMAT_VERSION_MAJOR >= 61, false},
    {AV_PKT_DATA_STEREO3D, "stereo 3D", false, true, true},           // st3d
    {AV_PKT_DATA_SPHERICAL, "spherical mapping", false, true, true},  // sv3d
    {AV_PKT_DATA_MASTERING_DISPLAY_METADATA, "mastering display", true, true, false},
    {AV_PKT_DATA_CONTENT_LIGHT_LEVEL, "content light level", true, true, false},
};

// The turn a display matrix states (its point (p, q) goes to (a p + c q, b p + d q)), when
// it is one of the eight that keep the pixel grid; nullopt for any other angle or a scale.
std::optional<DisplayTurn> TurnOf(const int32_t matrix[9]);

// The kind of side data as the warnings name it: "display matrix (rotation 90 degrees)".
std::string SideDataName(const SideDataKind& kind, const uint8_t* data, size_t size);
// The stream's side data of one type: its bytes, or nullptr.
const uint8_t* StreamSideData(const AVStream* stream, AVPacketSideDataType type, size_t* size);

// ---- Pixel formats --------------------------------------------------------------------

// The Y4M layout of a pixel format that goes in exactly, if it does.
std::optional<SampleLayout> ExactLayout(AVPixelFormat format);
// The Y4M layout nearest to a format that does not go in exactly.
SampleLayout NearestLayout(AVPixelFormat format);
// The pixel format that holds a Y4M layout.
AVPixelFormat PixelFormatOf(const SampleLayout& layout);
// yuvj420p and its kin: full range by their name.
bool FullRangeFormat(AVPixelFormat format);
bool IsRgb(AVPixelFormat format);

// Copies a frame of `layout` between an AVFrame's planes and Y4M's packed planes.
void CopyPlanes(const SampleLayout& layout, const AVFrame* from, uint8_t* to);
void CopyPlanes(const SampleLayout& layout, const uint8_t* from, AVFrame* to);

// Converts whole frames from one pixel format to another of the same size.
class Converter {
 public:
  // `fromFull`/`toFull`: the ranges of the YUV sides; `matrix`: the YUV matrix.
  bool Convert(const AVFrame* from, AVFrame* to, bool fromFull, bool toFull, int matrix, std::string* error);

 private:
  ScalerPtr scaler_;
  AVPixelFormat fromFormat_ = AV_PIX_FMT_NONE;
};

}  // namespace kalvento::video::av
