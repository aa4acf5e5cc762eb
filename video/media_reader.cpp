// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading media files through FFmpeg: demuxing, decoding the video stream into Y4M
// layouts, and keeping the packets of the other streams for the writer.
#include "video/media_reader.h"

#include <cerrno>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "video/media.h"
#include "video/stop_signal.h"

namespace kalvento::host {
namespace av {
namespace {

// Standard input as FFmpeg's I/O: plain reads through stdio, so a byte the caller peeked
// at and put back comes first.
int ReadStream(void* opaque, uint8_t* buffer, int size) noexcept {
  auto* file = static_cast<std::FILE*>(opaque);
  const size_t got = std::fread(buffer, 1, static_cast<size_t>(size), file);
  if (got > 0) return static_cast<int>(got);
  if (std::ferror(file)) return AVERROR(errno != 0 ? errno : EIO);
  return AVERROR_EOF;
}

}  // namespace

bool MediaSource::Open(const std::string& path, std::FILE* stream, const SourceOptions& options, std::string* error) {
  name_ = Name(path);
  keepOthers_ = options.keepOtherStreams;
  StartLog();
  AVFormatContext* context = avformat_alloc_context();
  if (context == nullptr) throw std::bad_alloc();
  context->interrupt_callback = {&OnInterruptCheck, nullptr};
  if (stream != nullptr) {
    constexpr int kBufferSize = 1 << 16;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
    if (buffer == nullptr) {
      avformat_free_context(context);
      throw std::bad_alloc();
    }
    io_.reset(avio_alloc_context(buffer, kBufferSize, 0, stream, &ReadStream, nullptr, nullptr));
    if (!io_) {
      av_free(buffer);
      avformat_free_context(context);
      throw std::bad_alloc();
    }
    context->pb = io_.get();
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
  }
  // On failure avformat_open_input frees the context.
  int result = avformat_open_input(&context, stream != nullptr ? "pipe:" : path.c_str(), nullptr, nullptr);
  if (result < 0) {
    return Fail(result == AVERROR_INVALIDDATA ? "not a video file FFmpeg can read (" + Reason(result) + ")"
                                              : "cannot open: " + Reason(result),
                error);
  }
  input_.reset(context);
  fromPipe_ = stream != nullptr;
  if (context->pb != nullptr) openedAt_ = avio_tell(context->pb);
  result = avformat_find_stream_info(context, nullptr);
  if (result < 0) return Fail("cannot read the streams: " + Reason(result), error);
  if (!PickStream(options, error)) return false;
  if (!OpenDecoder(error)) return false;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    AVStream* other = context->streams[i];
    const AVMediaType type = other->codecpar->codec_type;
    const bool copied = keepOthers_ && (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE);
    if (other != video_ && !copied) other->discard = AVDISCARD_ALL;
  }

  // The first frame fixes the layout every frame is given in.
  decoded_ = NewFrame();
  packet_ = NewPacket();
  const Result first = Decode(error);
  if (first == kError) return false;
  if (first == kEnd) return Fail("the video stream (" + StreamKind(video_) + ") has no frame that decodes", error);
  havePending_ = true;
  return Describe(error);
}

FrameSource::Result MediaSource::Read(uint8_t* samples, FrameExtras* extras, std::string* error) {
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
  if (frame->format == pixelFormat_) {
    CopyPlanes(format_, frame, samples);
  } else {
    if (!converted_) {
      converted_ = FrameBuffer(pixelFormat_, format_.width, format_.height, error);
      if (!converted_) return kError;
    }
    const bool fromFull =
        frame->color_range == AVCOL_RANGE_JPEG || FullRangeFormat(static_cast<AVPixelFormat>(frame->format));
    if (!converter_.Convert(frame, converted_.get(), fromFull, info_.range == ColourRange::kFull, info_.matrix,
                            error)) {
      *error = name_ + ": frame " + std::to_string(frames_) + ": " + *error;
      return kError;
    }
    CopyPlanes(format_, converted_.get(), samples);
  }
  extras->y4mLine.clear();
  extras->pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : kNoTimestamp;
  extras->duration = FrameDuration(frame);
  extras->fields = FrameFields(frame);
  ++frames_;
  return kFrame;
}

bool MediaSource::Fail(const std::string& message, std::string* error) {
  const std::string hint = PipeHint();
  *error = name_ + ": " + (hint.empty() ? message : hint);
  return false;
}

// The MOV family of demuxers reads a file's index (the moov atom) before its first packet;
// when the index comes after the media data, the data has already gone past in a pipe.
std::string MediaSource::PipeHint() const {
  if (!fromPipe_ || !input_ || std::strstr(input_->iformat->name, "mov") == nullptr) return "";
  for (unsigned i = 0; i < input_->nb_streams; ++i) {
    const AVIndexEntry* first = avformat_index_get_entry(input_->streams[i], 0);
    if (first != nullptr && first->pos < openedAt_) {
      return "this file has its index (moov atom) after the media data, which cannot be read from a pipe: name the "
             "file instead of -, or move the index to the front first (ffmpeg -i IN -c copy -movflags +faststart "
             "OUT.mp4)";
    }
  }
  return "";
}

bool MediaSource::PickStream(const SourceOptions& options, std::string* error) {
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
    kinds += (kinds.empty() ? "" : ", ") + StreamKind(stream);
  }
  return Fail("no video stream" + (kinds.empty() ? std::string(" (no streams at all)") : " (only " + kinds + ")"),
              error);
}

bool MediaSource::OpenDecoder(std::string* error) {
  const AVCodec* codec = avcodec_find_decoder(video_->codecpar->codec_id);
  const std::string which = "stream " + std::to_string(video_->index) + " (" + StreamKind(video_) + ")";
  if (codec == nullptr) return Fail(which + " cannot be decoded: this FFmpeg has no decoder for it", error);
  decoder_.reset(avcodec_alloc_context3(codec));
  if (!decoder_) throw std::bad_alloc();
  int result = avcodec_parameters_to_context(decoder_.get(), video_->codecpar);
  if (result >= 0) {
    decoder_->pkt_timebase = video_->time_base;
    decoder_->thread_count = 0;
    result = avcodec_open2(decoder_.get(), codec, nullptr);
  }
  if (result < 0) return Fail(which + " cannot be decoded: " + Reason(result), error);
  return true;
}

// The next decoded frame into decoded_; packets of other streams are kept on the way.
FrameSource::Result MediaSource::Decode(std::string* error) {
  for (;;) {
    av_frame_unref(decoded_.get());
    int result = avcodec_receive_frame(decoder_.get(), decoded_.get());
    if (result == 0) return kFrame;
    if (result == AVERROR_EOF) return kEnd;
    if (result != AVERROR(EAGAIN)) {
      Fail("frame " + std::to_string(frames_) + " cannot be decoded: " + Reason(result), error);
      return kError;
    }
    if (drained_) return kEnd;
    result = av_read_frame(input_.get(), packet_.get());
    const bool atEnd = input_->pb != nullptr && avio_feof(input_->pb) && !StopSignal() && PipeHint().empty();
    if (result == AVERROR_EOF || (result < 0 && atEnd)) {
      avcodec_send_packet(decoder_.get(), nullptr);
      drained_ = true;
      continue;
    }
    if (result < 0) {
      Fail(StopSignal() != 0 ? "interrupted"
                             : "cannot read after frame " + std::to_string(frames_) + ": " + Reason(result),
           error);
      return kError;
    }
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
      if (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE) others_.push_back(std::move(packet));
    }
  }
}

// The layout, pixel format and tags, from the stream and its first frame.
bool MediaSource::Describe(std::string* error) {
  const AVFrame* frame = decoded_.get();
  const auto decodedFormat = static_cast<AVPixelFormat>(frame->format);
  const std::optional<Y4mFormat> exact = ExactLayout(decodedFormat);
  Y4mFormat layout = exact ? *exact : NearestLayout(decodedFormat);
  const AVCodecParameters* parameters = video_->codecpar;

  // The stream's frame rate as ffmpeg itself takes it: the rate its timestamps step at.
  info_.frameRate = FromAv(av_guess_frame_rate(input_.get(), video_, nullptr));
  if (!info_.frameRate.Known()) info_.frameRate = FromAv(decoder_->framerate);
  info_.timeBase = FromAv(video_->time_base);
  info_.sampleAspect = FromAv(frame->sample_aspect_ratio);
  if (!info_.sampleAspect.Known()) info_.sampleAspect = FromAv(video_->sample_aspect_ratio);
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
  if (rgb) {
    info_.range = ColourRange::kLimited;  // converted to limited-range YUV
  } else if (range == AVCOL_RANGE_JPEG || FullRangeFormat(decodedFormat)) {
    info_.range = ColourRange::kFull;
  } else if (range == AVCOL_RANGE_MPEG) {
    info_.range = ColourRange::kLimited;
  }
  info_.primaries =
      frame->color_primaries != AVCOL_PRI_UNSPECIFIED ? frame->color_primaries : parameters->color_primaries;
  info_.transfer = frame->color_trc != AVCOL_TRC_UNSPECIFIED ? frame->color_trc : parameters->color_trc;
  info_.matrix = frame->colorspace != AVCOL_SPC_UNSPECIFIED ? frame->colorspace : parameters->color_space;
  if (rgb) info_.matrix = frame->height > 576 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
  info_.chromaLocation =
      frame->chroma_location != AVCHROMA_LOC_UNSPECIFIED ? frame->chroma_location : parameters->chroma_location;

  const std::optional<Y4mFormat> named = ParseColourspace(Y4mColourspace(layout, info_.chromaLocation));
  if (!named) return Fail("no Y4M layout for " + std::string(av_get_pix_fmt_name(decodedFormat)), error);
  format_ = *named;
  format_.width = frame->width;
  format_.height = frame->height;
  if (format_.width < 1 || format_.height < 1 || format_.FrameBytes() > kMaxY4mFrameBytes) {
    return Fail("a " + std::to_string(format_.width) + "x" + std::to_string(format_.height) + " " +
                    av_get_pix_fmt_name(decodedFormat) + " frame is not a size this program takes (at most 2 GiB)",
                error);
  }
  pixelFormat_ = PixelFormatOf(format_);

  if (video_->nb_frames > 0) {
    total_ = video_->nb_frames;
  } else if (video_->duration > 0 && info_.frameRate.Known()) {
    total_ = av_rescale_q(video_->duration, video_->time_base, av_inv_q(ToAv(info_.frameRate)));
  } else if (input_->duration > 0 && info_.frameRate.Known()) {
    total_ = av_rescale_q(input_->duration, AV_TIME_BASE_Q, av_inv_q(ToAv(info_.frameRate)));
  }
  return true;
}

}  // namespace av

std::unique_ptr<FrameSource> OpenMediaSource(const std::string& path, std::FILE* stream, const SourceOptions& options,
                                             std::string* error) {
  auto source = std::make_unique<av::MediaSource>();
  if (!source->Open(path, stream, options, error)) return nullptr;
  return source;
}

}  // namespace kalvento::host
