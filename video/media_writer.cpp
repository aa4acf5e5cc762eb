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
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "video/media.h"
#include "video/media_reader.h"
#include "video/media_streams.h"

namespace kalvento::host {
namespace av {
namespace {

namespace fs = std::filesystem;

bool IsFormat(const AVOutputFormat* format, const char* name) { return std::strcmp(format->name, name) == 0; }

// The encoder for a container: FFV1 (lossless) for Matroska, AVI and NUT, H.264 through
// libx264 for MP4 and QuickTime; otherwise the codec FFmpeg picks for the name.
const char* DefaultEncoder(const AVOutputFormat* format) {
  if (IsFormat(format, "matroska") || IsFormat(format, "avi") || IsFormat(format, "nut")) return "ffv1";
  if (IsFormat(format, "mp4") || IsFormat(format, "mov")) return "libx264";
  return nullptr;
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
void QuietEncoder(AVCodecContext* context, const AVCodec* codec, bool quiet) {
  if (std::strcmp(codec->name, "libx265") == 0) {
    av_opt_set(context->priv_data, "x265-params", quiet ? "log-level=error" : "log-level=warning", 0);
  } else if (std::strcmp(codec->name, "libsvtav1") == 0) {
    // SVT-AV1's levels: 1 errors, 2 warnings, 3 information; a level of the user's own
    // stands unless --quiet.
    setenv("SVT_LOG", quiet ? "1" : "2", quiet ? 1 : 0);
  }
}

class MediaSink : public FrameSink {
 public:
  ~MediaSink() override {
    CloseOutput();
    if (!temporary_.empty()) {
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

    const AVOutputFormat* container = av_guess_format(nullptr, path.c_str(), nullptr);
    if (container == nullptr) {
      *error = "cannot tell the container from the name '" + path +
               "': end it in .mkv, .mp4, .mov, .avi, .nut or .y4m (or another extension FFmpeg knows)";
      return false;
    }
    sequence_ = IsSequence(container);
    const std::string name = fs::path(path).filename().string();
    if (sequence_ && av_filename_number_test(name.c_str()) == 0) {
      *error = "'" + path + "' names one picture, not a sequence: put the frame number in the name, as in " +
               fs::path(name).stem().string() + "%03d" + fs::path(name).extension().string();
      return false;
    }
    if (!OpenEncoder(container, options, error)) return false;

    // The file or folder in the making; the name the muxer gets keeps the real one's
    // extension (and pattern).
    temporary_ = Temporary(path, sequence_);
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
    return CopyPackets(error);
  }

  bool StartOutput(const AVOutputFormat* container, const std::string& url, bool convertUnsure, std::string* error) {
    if (avformat_alloc_output_context2(&output_, container, nullptr, url.c_str()) < 0 || output_ == nullptr) {
      throw std::bad_alloc();
    }
    output_->interrupt_callback = {&OnInterruptCheck, nullptr};
    AVStream* video = avformat_new_stream(output_, nullptr);
    if (video == nullptr) throw std::bad_alloc();
    if (avcodec_parameters_from_context(video->codecpar, encoder_.get()) < 0) throw std::bad_alloc();
    video->time_base = encoder_->time_base;
    video->avg_frame_rate = encoder_->framerate;
    video->r_frame_rate = encoder_->framerate;
    video->sample_aspect_ratio = encoder_->sample_aspect_ratio;
    videoIndex_ = video->index;
    if (media_ != nullptr) {
      av_dict_copy(&video->metadata, media_->video()->metadata, 0);
      av_dict_set(&video->metadata, "encoder", nullptr, 0);
      av_dict_copy(&output_->metadata, media_->input()->metadata, 0);
      if (media_->keepsOtherStreams() && !others_.Add(media_->input(), media_->video(), output_, format_.width,
                                                      format_.height, convertUnsure, error)) {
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
    if (!sequence_) std::remove(temporary_.c_str());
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
    // The encoder counts in frames of the stream's rate: each timestamp goes to the nearest
    // frame, rising by at least one.
    int64_t pts = lastPts_ + 1;
    if (extras.pts != kNoTimestamp && info_.timeBase.Known()) {
      pts = av_rescale_q_rnd(extras.pts, ToAv(info_.timeBase), encoder_->time_base,
                             static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    } else if (frames_ == 0) {
      pts = 0;
    }
    if (frames_ > 0 && pts <= lastPts_) pts = lastPts_ + 1;
    frame->pts = pts;
    lastPts_ = pts;
    SetFrameFields(frame.get(), extras.fields != FieldOrder::kUnknown ? extras.fields : info_.fields);
    frame->sample_aspect_ratio = encoder_->sample_aspect_ratio;
    frame->color_range = encoder_->color_range;
    frame->color_primaries = encoder_->color_primaries;
    frame->color_trc = encoder_->color_trc;
    frame->colorspace = encoder_->colorspace;
    frame->chroma_location = encoder_->chroma_sample_location;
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

  bool OpenEncoder(const AVOutputFormat* container, const SinkOptions& options, std::string* error) {
    const char* wanted = !options.codec.empty() ? options.codec.c_str() : DefaultEncoder(container);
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
    bool takesWorking = accepted == nullptr;
    for (const AVPixelFormat* f = accepted; f != nullptr && *f != AV_PIX_FMT_NONE; ++f) takesWorking |= *f == working_;
    if (!takesWorking) {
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
    context->width = format_.width;
    context->height = format_.height;
    context->time_base = av_inv_q(rate);
    context->framerate = rate;
    context->sample_aspect_ratio = info_.sampleAspect.Known() ? ToAv(info_.sampleAspect) : AVRational{0, 1};
    context->color_range = info_.range == ColourRange::kFull || FullRangeFormat(context->pix_fmt) ? AVCOL_RANGE_JPEG
                           : info_.range == ColourRange::kLimited                                 ? AVCOL_RANGE_MPEG
                                                                  : AVCOL_RANGE_UNSPECIFIED;
    context->color_primaries = static_cast<AVColorPrimaries>(info_.primaries);
    context->color_trc = static_cast<AVColorTransferCharacteristic>(info_.transfer);
    context->colorspace = static_cast<AVColorSpace>(info_.matrix);
    context->chroma_sample_location = static_cast<AVChromaLocation>(info_.chromaLocation);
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
    if ((info_.fields == FieldOrder::kTopFirst || info_.fields == FieldOrder::kBottomFirst) &&
        std::strcmp(codec->name, "libx264") == 0) {
      context->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    }
    context->thread_count = 0;
    if (container->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (codec->id == AV_CODEC_ID_FFV1) context->level = 3;  // multithreaded slices with checksums
    QuietEncoder(context, codec, notes_ == nullptr);
    return SetQuality(codec, options, error);
  }

  // --crf where the encoder has a constant rate factor (libx264 18 by default), --bitrate
  // for any lossy encoder; lossless encoders take neither.
  bool SetQuality(const AVCodec* codec, const SinkOptions& options, std::string* error) {
    AVCodecContext* context = encoder_.get();
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->id);
    const bool lossless = descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSY) == 0 &&
                          (descriptor->props & AV_CODEC_PROP_LOSSLESS) != 0;
    const bool hasCrf = av_opt_find(context->priv_data, "crf", nullptr, 0, 0) != nullptr;
    if (options.crf && !hasCrf) {
      Refused(options);
      *error = std::string("--crf does not apply to the ") + codec->name + " encoder" +
               (lossless ? " (it is lossless)" : "; set its quality with --bitrate");
      return false;
    }
    if (options.bitrate && lossless) {
      Refused(options);
      *error = std::string("--bitrate does not apply to the ") + codec->name + " encoder (it is lossless)";
      return false;
    }
    if (options.bitrate) context->bit_rate = *options.bitrate;
    if (hasCrf && (options.crf || (codec->id == AV_CODEC_ID_H264 && !options.bitrate))) {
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
    if (!hasCrf && !lossless && !options.bitrate && context->bit_rate > 0) {
      Note(notes_, std::string(codec->name) + " has no constant rate factor and encodes at FFmpeg's default of " +
                       std::to_string(context->bit_rate / 1000) + " kb/s; set its quality with --bitrate (e.g. 8M)");
    }
    return true;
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
      av_packet_rescale_ts(packet.get(), encoder_->time_base, output_->streams[videoIndex_]->time_base);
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
  Y4mFormat format_;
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

}  // namespace kalvento::host
