// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading media files through FFmpeg: demuxing, decoding the video stream into Y4M
// layouts, and keeping the packets of the other streams for the writer.
#include "video/media_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <set>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "video/media.h"
#include "video/stop_signal.h"

namespace kalvento::video {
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

// The lowest number of an image sequence's pictures: the number in the names in the
// pattern's folder that fill the pattern exactly; nullopt when there is none.
std::optional<int64_t> FirstNumber(const std::string& pattern) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(pattern).parent_path();
  std::error_code failed;
  std::optional<int64_t> lowest;
  for (const auto& entry : fs::directory_iterator(folder.empty() ? fs::path(".") : folder, failed)) {
    const std::string name = entry.path().filename().string();
    const std::string patternName = fs::path(pattern).filename().string();
    const size_t at = patternName.find('%');
    if (at == std::string::npos || name.compare(0, at, patternName, 0, at) != 0) continue;
    size_t end = at;
    int64_t number = 0;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9' && end - at < 12) {
      number = number * 10 + (name[end++] - '0');
    }
    if (end == at || (lowest && number >= *lowest)) continue;
    char expected[4096];
    if (av_get_frame_filename2(expected, sizeof expected, patternName.c_str(), static_cast<int>(number), 0) == 0 &&
        name == expected && number <= INT32_MAX) {
      lowest = number;
    }
  }
  return lowest;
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
  // An image sequence starts at its lowest number (ffmpeg's image2 looks at 0 to 4 only),
  // or at --start-number.
  AVDictionary* demuxerOptions = nullptr;
  if (stream == nullptr && path.find('%') != std::string::npos) {
    const std::optional<int64_t> first = options.startNumber ? options.startNumber : FirstNumber(path);
    if (first) av_dict_set_int(&demuxerOptions, "start_number", *first, 0);
  }
  // On failure avformat_open_input frees the context.
  int result = avformat_open_input(&context, stream != nullptr ? "pipe:" : path.c_str(), nullptr, &demuxerOptions);
  av_dict_free(&demuxerOptions);
  if (result < 0) {
    const std::string reason = Reason(result);
    if (reason.find("moov atom not found") != std::string::npos) {
      return Fail(
          "the file's index (moov atom) is missing, as in a recording cut short before it was finished: "
          "without it no frame can be found",
          error);
    }
    return Fail(
        result == AVERROR_INVALIDDATA ? "not a video file FFmpeg can read (" + reason + ")" : "cannot open: " + reason,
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

  // --start and --duration as ffmpeg's -ss and -t: counted from the input's start time,
  // reached by seeking (to the key frame before) where the input can seek; the frames
  // before it are decoded and passed over.
  trimmed_ = options.start > 0 || options.duration.has_value();
  if (trimmed_) {
    origin_ = (context->start_time != AV_NOPTS_VALUE ? context->start_time : 0) + options.start;
    if (options.duration) end_ = origin_ + *options.duration;
    if (options.start > 0 && !fromPipe_) avformat_seek_file(context, -1, INT64_MIN, origin_, origin_, 0);
  }
  if (options.firstPts && !trimmed_) {
    firstPts_ = options.firstPts;
    // The key frame at or before it; a demuxer that cannot seek leaves the reading at the
    // start, and the frames before it are decoded and passed over all the same.
    seeking_ = !fromPipe_ && avformat_seek_file(context, video_->index, INT64_MIN, *firstPts_, *firstPts_, 0) >= 0;
  }

  // The first frame fixes the layout every frame is given in.
  decoded_ = NewFrame();
  packet_ = NewPacket();
  const Result first = NextFrame(error);
  if (first == kError) return false;
  if (first == kEnd) {
    return Fail(trimmed_ && damage_.reports.empty()
                    ? "no frame of the video stream lies in the part asked for with --start and --duration"
                    : "the video stream (" + StreamKind(video_) + ") has no frame that decodes",
                error);
  }
  havePending_ = true;
  return Describe(error);
}

FrameSource::Result MediaSource::NextFrame(std::string* error) {
  for (;;) {
    if (ended_) return kEnd;
    const Result got = Decode(error);
    if (got == kEnd) {
      ended_ = true;
      CountMissing();
    }
    if (got == kFrame && firstPts_) {
      // Frames before the one asked for are passed over; one after it, or one without a
      // time, means that it cannot be found by its time.
      const int64_t at = decoded_->best_effort_timestamp;
      if (at != AV_NOPTS_VALUE && at < *firstPts_) continue;
      if (at != *firstPts_) {
        *error = name_ + ": no frame at the time " + std::to_string(*firstPts_) + " to start from";
        return kError;
      }
      firstPts_.reset();
      // What did not decode before it (the pictures before a key frame that lean on
      // pictures further back) is no loss of the frames read.
      damage_ = {};
      lost_ = 0;
    }
    if (got != kFrame || !trimmed_ || decoded_->best_effort_timestamp == AV_NOPTS_VALUE) return got;
    const int64_t at = av_rescale_q(decoded_->best_effort_timestamp, video_->time_base, AV_TIME_BASE_Q);
    if (at >= end_) {
      ended_ = true;
      return kEnd;
    }
    if (at >= origin_) return kFrame;
  }
}

void MediaSource::Lost(const std::string& reason, int64_t pts) {
  // The frame by its time where the packet has one (the decoder holds a few frames back).
  int64_t index = frames_ + lost_;
  const AVRational rate = av_guess_frame_rate(input_.get(), video_, nullptr);
  if (pts != AV_NOPTS_VALUE && rate.num > 0 && rate.den > 0) {
    const int64_t start = video_->start_time != AV_NOPTS_VALUE ? video_->start_time : 0;
    index = std::max<int64_t>(0, av_rescale_q(pts - start, video_->time_base, av_inv_q(rate)));
  }
  damage_.reports.push_back("frame " + std::to_string(index) + " of the input cannot be decoded (" + reason +
                            "): it is left out");
  decoderErrors_ = DecoderErrors();  // what the decoder logged about it is said
  ++lost_;
  ++damage_.framesLost;
}

// Where the frames that came end against where the container says the stream ends: a
// file cut short loses its end (a count of frames from the duration is no better than the
// guessed frame rate, so the times are compared, and what is missing counted in frames).
void MediaSource::CountMissing() {
  if (!readFailure_.empty()) damage_.reports.push_back(readFailure_);
  if (trimmed_ || lastEnd_ == AV_NOPTS_VALUE || input_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) {
    return;
  }
  int64_t announced = AV_NOPTS_VALUE;  // the stream's end, in AV_TIME_BASE
  if (video_->duration > 0) {
    const int64_t start = video_->start_time != AV_NOPTS_VALUE ? video_->start_time : 0;
    announced = av_rescale_q(start + video_->duration, video_->time_base, AV_TIME_BASE_Q);
  } else if (input_->duration > 0) {
    announced = input_->duration + (input_->start_time != AV_NOPTS_VALUE ? input_->start_time : 0);
  }
  if (announced == AV_NOPTS_VALUE) return;
  const AVRational rate = av_guess_frame_rate(input_.get(), video_, nullptr);
  const double frame = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 0.04;
  const double missing = static_cast<double>(announced - lastEnd_) / AV_TIME_BASE;
  if (missing <= std::max(2 * frame, 0.1)) return;
  const auto frames = static_cast<int64_t>(std::llround(missing / frame));
  char text[200];
  std::snprintf(text, sizeof text,
                "the input ends early: the last %.2f s that it announces (about %lld frames) are missing; it ends at "
                "%.2f s, after frame %lld",
                missing, static_cast<long long>(frames), static_cast<double>(lastEnd_) / AV_TIME_BASE,
                static_cast<long long>(frames_ + (havePending_ ? 1 : 0) + lost_ - 1));
  damage_.reports.push_back(text);
  damage_.framesLost += frames;
}

// The end of a frame that came (decoded or not), for CountMissing.
void MediaSource::Reached(int64_t pts, int64_t duration) {
  if (pts == AV_NOPTS_VALUE) return;
  const int64_t end = av_rescale_q(pts + std::max<int64_t>(0, duration), video_->time_base, AV_TIME_BASE_Q);
  if (lastEnd_ == AV_NOPTS_VALUE || end > lastEnd_) lastEnd_ = end;
}

InputDamage MediaSource::Damage() const {
  InputDamage damage = damage_;
  ReportOutOfOrder(&damage);
  return damage;
}

// An intra-only codec gives one frame for each packet, in order: a packet sent before the
// frame at `pts` (AV_NOPTS_VALUE: at the end) whose frame never came was dropped by the
// decoder, which said nothing, and is counted as lost.
void MediaSource::Vanished(int64_t pts) {
  while (!sent_.empty() && (pts == AV_NOPTS_VALUE || *sent_.begin() < pts)) {
    const int64_t missing = *sent_.begin();
    sent_.erase(sent_.begin());
    Reached(missing, 0);
    Lost("the decoder gave no frame for it", missing);
  }
  if (pts != AV_NOPTS_VALUE) sent_.erase(pts);
}

const MediaSource::Original* MediaSource::OriginalOf(int64_t index) const {
  for (const Original& original : originals_) {
    if (original.index == index) return &original;
  }
  return nullptr;
}

FrameSource::Result MediaSource::Read(uint8_t* samples, FrameExtras* extras, std::string* error) {
  if (!havePending_) {
    const Result got = NextFrame(error);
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
  if (IsRgb(decodedFormat_)) {
    // Kept for the writer until a few frames later (it writes each frame before the next is read).
    FramePtr copy(av_frame_clone(frame));
    if (!copy) throw std::bad_alloc();
    originals_.push_back(
        {frames_, std::move(copy), std::vector<uint8_t>(samples, samples + static_cast<size_t>(format_.FrameBytes()))});
    if (originals_.size() > 4) originals_.pop_front();
  }
  extras->y4mLine.clear();
  extras->index = frames_;
  extras->pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : kNoTimestamp;
  if (extras->pts != kNoTimestamp && trimmed_) extras->pts -= av_rescale_q(origin_, AV_TIME_BASE_Q, video_->time_base);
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
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(video_->codecpar->codec_id);
  intraOnly_ = descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY) != 0;
  int result = avcodec_parameters_to_context(decoder_.get(), video_->codecpar);
  if (result >= 0) {
    decoder_->pkt_timebase = video_->time_base;
    decoder_->thread_count = 0;
    // Frames decode on slices, never several at once. A decoder that conceals damage marks
    // the frame (decode_error_flags, AV_FRAME_FLAG_CORRUPT) when its error concealment has
    // run, but with frame threads H.264 takes its reference to the frame it gives before
    // that, and the mark is lost: damage would pass as success. Decoding stays well ahead of
    // the filter on one core per frame (x265's rows, and sliced streams, still spread).
    // For an intra-only codec an error logged belongs to the packet that caused it, so the
    // frame can be named; FFV1 too, whose frames come one for each packet and in order: a
    // slice whose checksum fails is concealed (from the frame before) and only logged.
    logByFrame_ = intraOnly_ || codec->id == AV_CODEC_ID_FFV1;
    decoder_->thread_type = FF_THREAD_SLICE;
    result = avcodec_open2(decoder_.get(), codec, nullptr);
  }
  if (result < 0) return Fail(which + " cannot be decoded: " + Reason(result), error);
  decoderErrors_ = DecoderErrors();
  return true;
}

// The next decoded frame into decoded_; packets of other streams are kept on the way.
// A frame that does not decode is reported and passed over; a read that fails ends the
// input, as in ffmpeg, and is reported (an interruption, or an index a pipe has gone past,
// is an error).
FrameSource::Result MediaSource::Decode(std::string* error) {
  constexpr int kFailuresInARow = 1000;  // a decoder that never recovers
  for (;;) {
    av_frame_unref(decoded_.get());
    int result = avcodec_receive_frame(decoder_.get(), decoded_.get());
    if (result == 0) {
      failedInARow_ = 0;
      Reached(decoded_->best_effort_timestamp, FrameDuration(decoded_.get()));
      Vanished(decoded_->best_effort_timestamp);
      const uint64_t errors = DecoderErrors();
      const int64_t index = frames_ + lost_ + (havePending_ ? 1 : 0);
      // What a decoder logs belongs to this frame only where frames decode one at a time.
      if (decoded_->decode_error_flags != 0 || (decoded_->flags & AV_FRAME_FLAG_CORRUPT) != 0 ||
          (logByFrame_ && errors != decoderErrors_)) {
        damage_.reports.push_back("frame " + std::to_string(index) +
                                  " of the input is damaged: it decoded with errors, concealed by the decoder");
        ++damage_.framesConcealed;
      }
      decoderErrors_ = errors;
      return kFrame;
    }
    if (result == AVERROR_EOF) {
      Vanished(AV_NOPTS_VALUE);
      return kEnd;
    }
    if (result != AVERROR(EAGAIN)) {
      Lost(Reason(result));
      if (++failedInARow_ >= kFailuresInARow) {
        Fail("frame " + std::to_string(frames_ + lost_) + " cannot be decoded, nor the " +
                 std::to_string(kFailuresInARow) + " before it: " + Reason(result),
             error);
        return kError;
      }
      continue;
    }
    if (drained_) return kEnd;
    result = av_read_frame(input_.get(), packet_.get());
    if (result < 0 && result != AVERROR_EOF) {
      if (StopSignal() != 0 || !PipeHint().empty()) {
        Fail(StopSignal() != 0 ? "interrupted"
                               : "cannot read after frame " + std::to_string(frames_) + ": " + Reason(result),
             error);
        return kError;
      }
      const bool atEnd = input_->pb != nullptr && avio_feof(input_->pb);
      if (!atEnd || result != AVERROR_INVALIDDATA) {
        readFailure_ =
            "the input cannot be read after frame " + std::to_string(frames_ + lost_) + " (" + Reason(result) + ")";
      }
    }
    if (result < 0) {
      avcodec_send_packet(decoder_.get(), nullptr);
      drained_ = true;
      continue;
    }
    PacketPtr packet = NewPacket();
    av_packet_move_ref(packet.get(), packet_.get());
    if (packet->stream_index == video_->index) {
      if (seeking_) {
        // Decoding starts at a key frame or not at all: what a decoder makes of pictures
        // whose references it never had is not the frame a whole run decodes.
        if ((packet->flags & AV_PKT_FLAG_KEY) == 0) {
          Fail("the seek to the time " + std::to_string(*firstPts_) + " did not come to a key frame", error);
          return kError;
        }
        seeking_ = false;
      }
      result = avcodec_send_packet(decoder_.get(), packet.get());
      if (result >= 0 && intraOnly_ && packet->pts != AV_NOPTS_VALUE) sent_.insert(packet->pts);
      if (result < 0 && result != AVERROR(EAGAIN)) {
        Reached(packet->pts, packet->duration);
        Lost(Reason(result), packet->pts);
        if (++failedInARow_ >= kFailuresInARow) {
          Fail("frame " + std::to_string(frames_ + lost_) + " cannot be decoded: " + Reason(result), error);
          return kError;
        }
      }
    } else if (keepOthers_ && packet->stream_index >= 0 &&
               static_cast<unsigned>(packet->stream_index) < input_->nb_streams) {
      const AVStream* other = input_->streams[packet->stream_index];
      const AVMediaType type = other->codecpar->codec_type;
      if ((type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE) || !Trim(packet.get(), other)) continue;
      if (!InOrder(packet.get(), other)) continue;
      others_.push_back(std::move(packet));
    }
  }
}

// Whether a packet of another stream keeps its stream's time going forward. A muxer takes
// no packet whose decoding time goes back (nor, for sound, stands still), nor one shown
// before it is decoded, and would end the whole output at the first: such a packet (a
// broken recording, a splice) is left out, with a report at the end naming its stream,
// and the rest of the stream is kept.
bool MediaSource::InOrder(const AVPacket* packet, const AVStream* stream) {
  const int64_t dts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
  if (dts == AV_NOPTS_VALUE) return true;
  OutOfOrder& order = outOfOrder_[stream->index];
  const bool sound = stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
  const bool back = order.last != AV_NOPTS_VALUE && (dts < order.last || (sound && dts == order.last));
  if (!back && !(packet->pts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE && packet->pts < packet->dts)) {
    order.last = dts;
    return true;
  }
  // Named by the input's time (Trim counted the part's from its start).
  if (order.dropped++ == 0)
    order.first = av_rescale_q(dts, stream->time_base, AV_TIME_BASE_Q) + (trimmed_ ? origin_ : 0);
  return false;
}

void MediaSource::ReportOutOfOrder(InputDamage* damage) const {
  for (const auto& [index, order] : outOfOrder_) {
    if (order.dropped == 0) continue;
    char at[40];
    std::snprintf(at, sizeof at, "%.3f s", static_cast<double>(order.first) / AV_TIME_BASE);
    damage->reports.push_back("stream " + std::to_string(index) + " (" + StreamKind(input_->streams[index]) +
                              "): " + std::to_string(order.dropped) + (order.dropped == 1 ? " packet" : " packets") +
                              " whose timestamps go back (the first at " + at +
                              ") are left out; the rest of the stream is kept");
  }
}

// Whether a packet of another stream lies in the part read; its timestamps then count from
// the start of that part.
bool MediaSource::Trim(AVPacket* packet, const AVStream* stream) const {
  if (!trimmed_) return true;
  const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  if (at != AV_NOPTS_VALUE) {
    const int64_t time = av_rescale_q(at, stream->time_base, AV_TIME_BASE_Q);
    const int64_t length = av_rescale_q(packet->duration, stream->time_base, AV_TIME_BASE_Q);
    if (time + length <= origin_ || time >= end_) return false;
  }
  const int64_t shift = av_rescale_q(origin_, AV_TIME_BASE_Q, stream->time_base);
  if (packet->pts != AV_NOPTS_VALUE) packet->pts -= shift;
  if (packet->dts != AV_NOPTS_VALUE) packet->dts -= shift;
  return true;
}

// The layout, pixel format and tags, from the stream and its first frame.
bool MediaSource::Describe(std::string* error) {
  const AVFrame* frame = decoded_.get();
  const auto decodedFormat = static_cast<AVPixelFormat>(frame->format);
  const std::optional<SampleLayout> exact = ExactLayout(decodedFormat);
  SampleLayout layout = exact ? *exact : NearestLayout(decodedFormat);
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

  const std::optional<SampleLayout> named = ParseColourspace(Y4mColourspace(layout, info_.chromaLocation));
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
  decodedFormat_ = decodedFormat;
  for (const SideDataKind& kind : kSideData) {
    size_t size = 0;
    const uint8_t* data = StreamSideData(video_, kind.type, &size);
    if (data != nullptr) info_.sideData.push_back(SideDataName(kind, data, size));
  }
  size_t matrixSize = 0;
  const uint8_t* matrixData = StreamSideData(video_, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize);
  if (matrixData != nullptr && matrixSize >= 9 * sizeof(int32_t)) {
    int32_t matrix[9];
    std::memcpy(matrix, matrixData, sizeof matrix);
    if (const std::optional<DisplayTurn> turn = TurnOf(matrix)) info_.display = *turn;
  }

  if (video_->nb_frames > 0) {
    total_ = video_->nb_frames;
  } else if (video_->duration > 0 && info_.frameRate.Known()) {
    total_ = av_rescale_q(video_->duration, video_->time_base, av_inv_q(ToAv(info_.frameRate)));
  } else if (input_->duration > 0 && info_.frameRate.Known()) {
    total_ = av_rescale_q(input_->duration, AV_TIME_BASE_Q, av_inv_q(ToAv(info_.frameRate)));
  }
  if (trimmed_ && info_.frameRate.Known()) {
    // The part asked for, where it is shorter.
    const AVRational perFrame = av_inv_q(ToAv(info_.frameRate));
    const int64_t begin = origin_ - (input_->start_time != AV_NOPTS_VALUE ? input_->start_time : 0);
    if (total_) total_ = std::max<int64_t>(0, *total_ - av_rescale_q(begin, AV_TIME_BASE_Q, perFrame));
    if (end_ != INT64_MAX) {
      const int64_t part = av_rescale_q_rnd(end_ - origin_, AV_TIME_BASE_Q, perFrame, AV_ROUND_UP);
      total_ = total_ ? std::min(*total_, part) : part;
    }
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

}  // namespace kalvento::video
