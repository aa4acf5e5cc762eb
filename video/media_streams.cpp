// SPDX-License-Identifier: LGPL-2.1-or-later
// Audio and subtitle streams into a media output: copied, or converted to the container's
// own codec when it cannot hold them (as ffmpeg would), or left out with a warning.
#include "video/media_streams.h"

#include <algorithm>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include "video/frame_io.h"

#if LIBAVCODEC_VERSION_INT < AV_VERSION_INT(59, 24, 100)
#error "FFmpeg 5.1 or later is needed (AVChannelLayout)"
#endif

namespace kalvento::video::av {
namespace {

// Lets a unique_ptr release an audio FIFO through av_audio_fifo_free, so each Stream's FIFO is
// freed with the Stream.
struct FifoFree {
  void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoFree>;

// What an encoder takes, from its own lists (nullptr: anything).
template <typename T>
const T* Supported(const AVCodec* codec, [[maybe_unused]] int which) {
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
  // The list written here ends in a terminator (0, AV_SAMPLE_FMT_NONE or a layout of zero
  // channels) or stays nullptr when the encoder takes anything; a negative result is treated the
  // same as no list.
  const void* list = nullptr;
  if (avcodec_get_supported_config(nullptr, codec, static_cast<AVCodecConfig>(which), 0, &list, nullptr) < 0) {
    return nullptr;
  }
  return static_cast<const T*>(list);
#else
  // Older libavcodec keeps these lists on the AVCodec itself, so `which` goes unused in this
  // branch.
  if constexpr (std::is_same_v<T, int>) return codec->supported_samplerates;
  if constexpr (std::is_same_v<T, AVSampleFormat>) return codec->sample_fmts;
  if constexpr (std::is_same_v<T, AVChannelLayout>) return codec->ch_layouts;
  return nullptr;
#endif
}
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
// Selectors for avcodec_get_supported_config; in the older branch they only tell the three lists
// apart and are never passed to libavcodec.
constexpr int kRates = AV_CODEC_CONFIG_SAMPLE_RATE, kFormats = AV_CODEC_CONFIG_SAMPLE_FORMAT,
              kLayouts = AV_CODEC_CONFIG_CHANNEL_LAYOUT;
#else
constexpr int kRates = 0, kFormats = 1, kLayouts = 2;
#endif

// The encoder's sample rate nearest to `rate`: the rate itself, else the lowest above it,
// else the highest.
int PickRate(const AVCodec* codec, int rate) {
  const int* rates = Supported<int>(codec, kRates);
  // An unknown input rate (zero or negative) gives 48000 even when the encoder lists rates; a
  // known rate with no list is kept. Example: list {44100, 48000}: 32000 gives 44100, 96000 gives
  // 48000, 48000 stays 48000.
  if (rates == nullptr || rate <= 0) return rate > 0 ? rate : 48000;
  int above = 0, highest = 0;
  for (const int* r = rates; *r != 0; ++r) {
    if (*r == rate) return rate;
    if (*r > rate && (above == 0 || *r < above)) above = *r;
    highest = std::max(highest, *r);
  }
  return above != 0 ? above : highest;
}

// The encoder's sample format nearest to `format`: the same one when listed, else by the rule
// below. Example: S16P against {FLTP} gives FLTP (both planar, 4 bytes >= 2); DBL against {S16,
// FLTP} finds neither and gives S16.
AVSampleFormat PickFormat(const AVCodec* codec, AVSampleFormat format) {
  const AVSampleFormat* formats = Supported<AVSampleFormat>(codec, kFormats);
  if (formats == nullptr) return format;
  for (const AVSampleFormat* f = formats; *f != AV_SAMPLE_FMT_NONE; ++f) {
    if (*f == format) return format;
  }
  // The first of the same kind (planar or packed) and at least as deep, else the first.
  for (const AVSampleFormat* f = formats; *f != AV_SAMPLE_FMT_NONE; ++f) {
    if (av_sample_fmt_is_planar(*f) == av_sample_fmt_is_planar(format) &&
        av_get_bytes_per_sample(*f) >= av_get_bytes_per_sample(format)) {
      return *f;
    }
  }
  return formats[0];
}

// The encoder's channel layout nearest to `layout`: the same, else one with as many
// channels, else the largest with fewer, else the first.
void PickLayout(const AVCodec* codec, const AVChannelLayout& layout, AVChannelLayout* out) {
  // The three loops run in turn and each stops as soon as `best` is set, so an exact match beats a
  // same-count one, which beats the largest smaller one. Example: 5.1 (6 channels) against {mono,
  // stereo} gives stereo.
  const AVChannelLayout* layouts = Supported<AVChannelLayout>(codec, kLayouts);
  const AVChannelLayout* best = nullptr;
  if (layouts != nullptr) {
    for (const AVChannelLayout* l = layouts; best == nullptr && l->nb_channels != 0; ++l) {
      if (av_channel_layout_compare(l, &layout) == 0) best = l;
    }
    for (const AVChannelLayout* l = layouts; best == nullptr && l->nb_channels != 0; ++l) {
      if (l->nb_channels == layout.nb_channels) best = l;
    }
    const AVChannelLayout* fewer = nullptr;
    for (const AVChannelLayout* l = layouts; best == nullptr && l->nb_channels != 0; ++l) {
      if (l->nb_channels < layout.nb_channels && (fewer == nullptr || l->nb_channels > fewer->nb_channels)) fewer = l;
    }
    if (best == nullptr) best = fewer != nullptr ? fewer : layouts;
    // A list whose first entry has zero channels is empty, so it falls through to the no-list
    // cases below.
    if (best->nb_channels == 0) best = nullptr;
  }
  if (best != nullptr) {
    av_channel_layout_copy(out, best);
  } else if (layout.order == AV_CHANNEL_ORDER_UNSPEC || layout.nb_channels == 0) {
    av_channel_layout_default(out, std::max(1, layout.nb_channels));
  } else {
    av_channel_layout_copy(out, &layout);
  }
}

bool IsTextSubtitle(AVCodecID id) {
  // True only for codecs whose descriptor marks them as text subtitles; an unknown id counts as
  // not text.
  const AVCodecDescriptor* d = avcodec_descriptor_get(id);
  return d != nullptr && (d->props & AV_CODEC_PROP_TEXT_SUB) != 0;
}

// The codec a stream of `type` is converted to: the container's own, else (FFmpeg 5
// names no subtitle codec for MP4) the first of the usual ones that it holds and this
// FFmpeg can encode.
AVCodecID TargetCodec(const AVFormatContext* output, AVMediaType type) {
  // The container's default codec of this kind, judged from the muxer and the output's file name.
  const AVCodecID own = av_guess_codec(output->oformat, nullptr, output->url, nullptr, type);
  if (own != AV_CODEC_ID_NONE) return own;
  static const AVCodecID kAudio[] = {AV_CODEC_ID_AAC, AV_CODEC_ID_OPUS, AV_CODEC_ID_VORBIS,   AV_CODEC_ID_MP3,
                                     AV_CODEC_ID_AC3, AV_CODEC_ID_FLAC, AV_CODEC_ID_PCM_S16LE};
  static const AVCodecID kText[] = {AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_ASS, AV_CODEC_ID_WEBVTT, AV_CODEC_ID_SUBRIP,
                                    AV_CODEC_ID_TTML};
  // Candidates are tried in the listed order; a codec is taken only when the container answers 1
  // (not 0, nor a negative "unknown") and this build has an encoder for it.
  if (type == AVMEDIA_TYPE_AUDIO) {
    for (const AVCodecID id : kAudio) {
      if (avformat_query_codec(output->oformat, id, FF_COMPLIANCE_NORMAL) == 1 && avcodec_find_encoder(id)) return id;
    }
  } else if (type == AVMEDIA_TYPE_SUBTITLE) {
    for (const AVCodecID id : kText) {
      if (avformat_query_codec(output->oformat, id, FF_COMPLIANCE_NORMAL) == 1 && avcodec_find_encoder(id)) return id;
    }
  }
  return AV_CODEC_ID_NONE;
}

// Only the muxer named exactly "matroska" counts; attachments are left out for any other.
bool IsMatroska(const AVFormatContext* output) { return std::strcmp(output->oformat->name, "matroska") == 0; }

std::string Container(const AVFormatContext* output) {
  return "the " + std::string(output->oformat->name) + " container";
}

// A stream of `output` with the parameters of `from`, copied as they are; nullptr (and
// `error` set) when they cannot be copied.
AVStream* CopiedStream(AVFormatContext* output, const AVStream* from, const std::string& which, std::string* error) {
  // A null stream can only mean allocation failed, so it is thrown as bad_alloc instead of being
  // reported in `error`.
  AVStream* to = avformat_new_stream(output, nullptr);
  if (to == nullptr) throw std::bad_alloc();
  const int result = avcodec_parameters_copy(to->codecpar, from->codecpar);
  if (result < 0) {
    *error = "cannot copy " + which + ": " + Reason(result);
    return nullptr;
  }
  // The input container's codec tag may not be valid in the output's, so it is cleared and the
  // muxer chooses its own.
  to->codecpar->codec_tag = 0;
  return to;
}

}  // namespace

// One per kept input stream. Copied streams use only `index` and `from`; converted ones also own
// the codec contexts and, for audio, the resampling state.
struct OtherStreams::Stream {
  int index = -1;  // the output stream
  const AVStream* from = nullptr;
  // Converted streams: the decoder and encoder, and for audio the resampler and the
  // samples waiting for a whole encoder frame.
  CodecPtr decoder;
  CodecPtr encoder;
  ResamplerPtr resampler;
  FifoPtr fifo;
  FramePtr frame;
  int64_t nextPts = AV_NOPTS_VALUE;  // of the next encoded audio sample, in the encoder's time base
  // What the resampler takes: the decoder's word at first, each frame's own after.
  int inFormat = -1;
  int inRate = 0;
  AVChannelLayout inLayout{};
  // The layout may own a custom channel map, which only av_channel_layout_uninit releases.
  ~Stream() { av_channel_layout_uninit(&inLayout); }

  // A resampler from `format`, `rate`, `layout` to what the encoder takes.
  int Resample(int format, int rate, const AVChannelLayout& layout) {
    SwrContext* made = nullptr;
    // (FFmpeg 5 takes the layouts as non-const; it reads them only.)
    int result = swr_alloc_set_opts2(&made, &encoder->ch_layout, encoder->sample_fmt, encoder->sample_rate,
                                     const_cast<AVChannelLayout*>(&layout), static_cast<AVSampleFormat>(format), rate,
                                     0, nullptr);
    // The previous resampler is replaced at once; the in* fields change only once initialisation
    // succeeds, so after a failure the next frame still sees a mismatch.
    resampler.reset(made);
    if (result >= 0) result = swr_init(made);
    if (result >= 0) {
      inFormat = format;
      inRate = rate;
      // Uninit first so a custom map from the previous layout is not leaked by the copy.
      av_channel_layout_uninit(&inLayout);
      result = av_channel_layout_copy(&inLayout, &layout);
    }
    return result;
  }
};

// Defined here, where Stream is complete, because the members' unique_ptr<Stream> must see its
// destructor.
OtherStreams::OtherStreams() = default;
OtherStreams::~OtherStreams() = default;

void OtherStreams::Tell(std::FILE* notes) const {
  // Messages come out in the order Add found them; the flag picks a warning or a note.
  for (const auto& [warning, text] : messages_) (warning ? Warn : Note)(notes, text);
}

bool OtherStreams::Add(AVFormatContext* input, const AVStream* video, AVFormatContext* output, int width, int height,
                       bool convertUnsure, std::string* error) {
  // Every field is reset so Add starts from nothing each time it is called.
  input_ = input;
  output_ = output;
  streams_.clear();
  messages_.clear();
  copiedUnsure_ = false;
  // One slot per input stream, indexed by input stream number; slots of the video, attachments and
  // left-out streams stay null, which is how Write knows to pass over their packets.
  streams_.resize(input->nb_streams);
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* from = input->streams[i];
    if (from == video) continue;
    const AVMediaType type = from->codecpar->codec_type;
    const std::string which = "stream " + std::to_string(i) + " (" + StreamKind(from) + ")";
    if (type == AVMEDIA_TYPE_ATTACHMENT) {
      // Fonts and the like, whole in the stream's extra data: Matroska holds them.
      const AVDictionaryEntry* file = av_dict_get(from->metadata, "filename", nullptr, 0);
      // Attachments need no packets, so they get an output stream here but no slot in streams_.
      if (!IsMatroska(output)) {
        messages_.emplace_back(true, "stream " + std::to_string(i) + " (attachment" +
                                         (file != nullptr ? std::string(" ") + file->value : std::string()) +
                                         ") is left out: " + Container(output) + " cannot hold attachments");
        continue;
      }
      AVStream* to = CopiedStream(output, from, which, error);
      if (to == nullptr) return false;
      to->disposition = from->disposition;
      av_dict_copy(&to->metadata, from->metadata, 0);
      continue;
    }
    // Data and other kinds get a note, not a warning.
    if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE) {
      messages_.emplace_back(false,
                             which + " is left out: only the video stream and audio and subtitle streams are written");
      continue;
    }
    auto stream = std::make_unique<Stream>();
    stream->from = from;
    const AVCodecID id = from->codecpar->codec_id;
    // avformat_query_codec answers 1 (holds), 0 (cannot hold) or a negative value (unknown).
    const int holds = avformat_query_codec(output->oformat, id, FF_COMPLIANCE_NORMAL);
    const bool own = id == av_guess_codec(output->oformat, nullptr, output->url, nullptr, type);
    // Converted when the container cannot hold the codec, or when it does not know and
    // `convertUnsure` is set and the codec is not the container's default. Example: holds -1,
    // convertUnsure false: copied, with copiedUnsure_ set below.
    if (holds == 0 || (holds < 0 && convertUnsure && !own)) {
      std::string why;
      // A stream that cannot be converted is left out with a warning, but Add still goes on and
      // returns true.
      if (!AddConverted(stream.get(), from, width, height, &why)) {
        messages_.emplace_back(true, which + " is left out: " + Container(output) + " cannot hold it, and " + why);
        continue;
      }
      messages_.emplace_back(false, which + " is converted to " + avcodec_get_name(stream->encoder->codec_id) + ": " +
                                        Container(output) + " cannot hold " + avcodec_get_name(id));
    } else {
      copiedUnsure_ |= holds < 0 && !own;
      AVStream* to = CopiedStream(output, from, which, error);
      if (to == nullptr) return false;
      // The input's time base is only a request; Write rescales to whatever the output stream's
      // time base is when each packet is written.
      to->time_base = from->time_base;
      stream->index = to->index;
    }
    // Both branches have set stream->index, so the output stream exists here for either case.
    AVStream* to = output->streams[stream->index];
    to->disposition = from->disposition;
    av_dict_copy(&to->metadata, from->metadata, 0);
    if (stream->encoder) DropStatistics(&to->metadata);  // converted: the input's figures are not its
    streams_[i] = std::move(stream);
  }
  return true;
}

// A decoder for `from` and an encoder for the container's own codec of its kind; `why`
// says what stands in the way when there is none.
bool OtherStreams::AddConverted(Stream* stream, const AVStream* from, int width, int height, std::string* why) {
  // The checks run from cheapest to costliest, and each failure leaves `why` saying which one
  // stopped it.
  const AVCodecParameters* parameters = from->codecpar;
  const bool audio = parameters->codec_type == AVMEDIA_TYPE_AUDIO;
  const AVCodecID target = TargetCodec(output_, parameters->codec_type);
  if (target == AV_CODEC_ID_NONE) {
    *why = std::string("it holds no ") + (audio ? "audio" : "text subtitle") + " codec that this FFmpeg encodes";
    return false;
  }
  const char* targetName = avcodec_get_name(target);
  // Bitmap subtitles are pictures, and no text codec can hold them.
  if (!audio && !IsTextSubtitle(parameters->codec_id)) {
    *why = std::string("bitmap subtitles cannot be made into ") + targetName;
    return false;
  }
  if (!audio && !IsTextSubtitle(target)) {
    *why = std::string("text subtitles cannot be made into ") + targetName + " (pictures)";
    return false;
  }
  const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
  if (decoder == nullptr) {
    *why = std::string("this FFmpeg has no decoder for ") + avcodec_get_name(parameters->codec_id);
    return false;
  }
  const AVCodec* encoder = avcodec_find_encoder(target);
  if (encoder == nullptr) {
    *why = std::string("this FFmpeg has no ") + targetName + " encoder to convert it with";
    return false;
  }
  stream->decoder.reset(avcodec_alloc_context3(decoder));
  stream->encoder.reset(avcodec_alloc_context3(encoder));
  if (!stream->decoder || !stream->encoder) throw std::bad_alloc();
  AVCodecContext* in = stream->decoder.get();
  AVCodecContext* out = stream->encoder.get();
  int result = avcodec_parameters_to_context(in, parameters);
  if (result >= 0) {
    // The decoder needs the packets' time base to give timestamps.
    in->pkt_timebase = from->time_base;
    result = avcodec_open2(in, decoder, nullptr);
  }
  if (result < 0) {
    *why = "it cannot be decoded: " + Reason(result);
    return false;
  }
  if (audio) {
    out->sample_rate = PickRate(encoder, in->sample_rate);
    out->sample_fmt = PickFormat(encoder, in->sample_fmt);
    PickLayout(encoder, in->ch_layout, &out->ch_layout);
    // A time base of one over the sample rate makes a timestamp a count of samples, which is what
    // EncodeAudio adds to nextPts.
    out->time_base = {1, out->sample_rate};
  } else {
    // Subtitle timestamps are kept in AV_TIME_BASE units (microseconds); the video's size is given
    // as the canvas for codecs that place text.
    out->time_base = AV_TIME_BASE_Q;
    out->width = width;
    out->height = height;
    if (in->subtitle_header != nullptr && in->subtitle_header_size > 0) {
      // One zeroed byte more than the header, so the copy ends in a NUL for text-based encoders.
      out->subtitle_header = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(in->subtitle_header_size) + 1));
      if (out->subtitle_header == nullptr) throw std::bad_alloc();
      std::memcpy(out->subtitle_header, in->subtitle_header, static_cast<size_t>(in->subtitle_header_size));
      out->subtitle_header_size = in->subtitle_header_size;
    }
  }
  // Set before opening, since the encoder only puts its headers in extradata when opened with this
  // flag.
  if ((output_->oformat->flags & AVFMT_GLOBALHEADER) != 0) out->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  result = avcodec_open2(out, encoder, nullptr);
  if (result < 0) {
    *why = std::string("the ") + encoder->name + " encoder cannot take it: " + Reason(result);
    return false;
  }
  if (audio) {
    result = stream->Resample(in->sample_fmt, in->sample_rate, in->ch_layout);
    if (result < 0) {
      *why = "its samples cannot be converted: " + Reason(result);
      return false;
    }
    // The FIFO starts with room for one sample and grows as samples are written.
    stream->fifo.reset(av_audio_fifo_alloc(out->sample_fmt, out->ch_layout.nb_channels, 1));
    if (!stream->fifo) throw std::bad_alloc();
    stream->frame = NewFrame();
  }
  AVStream* to = avformat_new_stream(output_, nullptr);
  if (to == nullptr) throw std::bad_alloc();
  result = avcodec_parameters_from_context(to->codecpar, out);
  if (result < 0) throw std::bad_alloc();
  // Audio keeps the encoder's time base; subtitles ask for milliseconds, which the muxer may
  // change at header time.
  to->time_base = audio ? out->time_base : AVRational{1, 1000};
  stream->index = to->index;
  return true;
}

bool OtherStreams::Write(AVPacket* packet, std::string* error) {
  const int from = packet->stream_index;
  // Packets of streams with no slot (video, attachments, left-out ones, or out-of-range indices)
  // are dropped and count as written.
  if (from < 0 || static_cast<size_t>(from) >= streams_.size() || !streams_[static_cast<size_t>(from)]) return true;
  Stream& stream = *streams_[static_cast<size_t>(from)];
  if (stream.encoder) return Convert(&stream, packet, error);
  av_packet_rescale_ts(packet, stream.from->time_base, output_->streams[stream.index]->time_base);
  // The byte position refers to the input file and means nothing in the output.
  packet->pos = -1;
  return WritePacket(packet, stream, error);
}

bool OtherStreams::WritePacket(AVPacket* packet, const Stream& stream, std::string* error) {
  packet->stream_index = stream.index;
  // libavformat takes over the packet's data and leaves the packet blank, so callers must not
  // reuse its contents afterwards.
  const int result = av_interleaved_write_frame(output_, packet);
  if (result < 0) {
    *error = "cannot write stream " + std::to_string(stream.from->index) + ": " + Reason(result);
    return false;
  }
  return true;
}

bool OtherStreams::Convert(Stream* stream, AVPacket* packet, std::string* error) {
  AVCodecContext* in = stream->decoder.get();
  AVCodecContext* out = stream->encoder.get();
  const std::string which = "stream " + std::to_string(stream->from->index);
  if (in->codec_type == AVMEDIA_TYPE_SUBTITLE) {
    AVSubtitle subtitle{};
    int got = 0;
    // Subtitle decoding is one call per packet; `got` says whether a subtitle came out of it.
    int result = avcodec_decode_subtitle2(in, &subtitle, &got, packet);
    if (result < 0) {
      *error = "cannot decode " + which + ": " + Reason(result);
      return false;
    }
    if (got == 0) return true;
    // Owned only once `got` is set, so the rects are freed on every return from here on.
    std::unique_ptr<AVSubtitle, void (*)(AVSubtitle*)> owned(&subtitle, avsubtitle_free);
    if (subtitle.num_rects == 0) return true;
    // As ffmpeg does: the shown span starts at the timestamp.
    int64_t pts = subtitle.pts != AV_NOPTS_VALUE  ? subtitle.pts
                  : packet->pts != AV_NOPTS_VALUE ? av_rescale_q(packet->pts, stream->from->time_base, AV_TIME_BASE_Q)
                                                  : 0;
    pts += av_rescale_q(subtitle.start_display_time, {1, 1000}, AV_TIME_BASE_Q);
    subtitle.end_display_time -= subtitle.start_display_time;
    subtitle.start_display_time = 0;
    subtitle.pts = pts;
    // A 1 MiB scratch buffer for the encoder; the result is the number of bytes it wrote.
    std::vector<uint8_t> bytes(1 << 20);
    result = avcodec_encode_subtitle(out, bytes.data(), static_cast<int>(bytes.size()), &subtitle);
    if (result < 0) {
      *error = "cannot convert " + which + " to " + out->codec->name + ": " + Reason(result);
      return false;
    }
    PacketPtr encoded = NewPacket();
    if (av_new_packet(encoded.get(), result) < 0) throw std::bad_alloc();
    std::memcpy(encoded->data, bytes.data(), static_cast<size_t>(result));
    const AVRational base = output_->streams[stream->index]->time_base;
    // Subtitles have no reordering, so decoding and presentation times are the same.
    encoded->pts = encoded->dts = av_rescale_q(pts, AV_TIME_BASE_Q, base);
    encoded->duration = av_rescale_q(subtitle.end_display_time, {1, 1000}, base);
    return WritePacket(encoded.get(), *stream, error);
  }

  // The empty packet Finish sends starts the decoder draining; AVERROR_EOF is let through for a
  // decoder already draining.
  int result = avcodec_send_packet(in, packet);
  if (result < 0 && result != AVERROR_EOF) {
    *error = "cannot decode " + which + ": " + Reason(result);
    return false;
  }
  FramePtr decoded = NewFrame();
  // One packet may give any number of frames; each is resampled, queued and encoded before the
  // next is taken.
  for (;;) {
    result = avcodec_receive_frame(in, decoded.get());
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) break;
    if (result < 0) {
      *error = "cannot decode " + which + ": " + Reason(result);
      return false;
    }
    // Only the first frame's timestamp is used; later ones are ignored and samples are counted
    // instead. Example: start 90000 in 1/90000 is 1 s, so 48000 in 1/48000.
    if (stream->nextPts == AV_NOPTS_VALUE) {
      const int64_t start = decoded->best_effort_timestamp;
      stream->nextPts = start == AV_NOPTS_VALUE ? 0 : av_rescale_q(start, stream->from->time_base, out->time_base);
    }
    // Some decoders learn the layout or rate only from the data (AAC with SBR, say).
    if (decoded->format != stream->inFormat || decoded->sample_rate != stream->inRate ||
        av_channel_layout_compare(&decoded->ch_layout, &stream->inLayout) != 0) {
      result = stream->Resample(decoded->format, decoded->sample_rate, decoded->ch_layout);
      if (result < 0) {
        *error = "cannot convert the samples of " + which + ": " + Reason(result);
        return false;
      }
    }
    // An upper bound on the samples this call can give, including what the resampler still holds
    // from earlier calls.
    const int room = swr_get_out_samples(stream->resampler.get(), decoded->nb_samples);
    if (room < 0) {
      *error = "cannot convert the samples of " + which + ": " + Reason(room);
      return false;
    }
    FramePtr converted = NewFrame();
    converted->format = out->sample_fmt;
    converted->sample_rate = out->sample_rate;
    // At least one sample so av_frame_get_buffer never gets a zero size.
    converted->nb_samples = std::max(room, 1);
    if (av_channel_layout_copy(&converted->ch_layout, &out->ch_layout) < 0 ||
        av_frame_get_buffer(converted.get(), 0) < 0) {
      throw std::bad_alloc();
    }
    const int made = swr_convert(stream->resampler.get(), converted->data, room,
                                 const_cast<const uint8_t**>(decoded->extended_data), decoded->nb_samples);
    // Released so the same frame can be received into again.
    av_frame_unref(decoded.get());
    if (made < 0) {
      *error = "cannot convert the samples of " + which + ": " + Reason(made);
      return false;
    }
    if (made > 0 && av_audio_fifo_write(stream->fifo.get(), reinterpret_cast<void**>(converted->data), made) < made) {
      throw std::bad_alloc();
    }
    // Only whole encoder frames go out here; a remainder waits in the FIFO for later samples or
    // for Finish.
    if (!EncodeAudio(stream, false, error)) return false;
  }
  return true;
}

// Encodes whole encoder frames from the waiting samples; `last`: everything, the final
// frame padded with silence where the encoder needs whole frames.
bool OtherStreams::EncodeAudio(Stream* stream, bool last, std::string* error) {
  AVCodecContext* out = stream->encoder.get();
  AVAudioFifo* fifo = stream->fifo.get();
  // Encoders that take any frame size, or whose frame size is unset, are fed in chunks of 1024.
  const bool anySize = (out->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) != 0 || out->frame_size <= 0;
  const int size = anySize ? 1024 : out->frame_size;
  // Whole frames while enough samples wait; with `last`, also the remainder.
  while (av_audio_fifo_size(fifo) >= size || (last && av_audio_fifo_size(fifo) > 0)) {
    const int take = std::min(size, av_audio_fifo_size(fifo));
    const bool shortOk = anySize || (out->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
    AVFrame* frame = stream->frame.get();
    av_frame_unref(frame);
    frame->format = out->sample_fmt;
    frame->sample_rate = out->sample_rate;
    // Example: frame size 1024 and 300 samples left at the end: an encoder without
    // small-last-frame support gets 1024 samples, 724 of them silence, and nextPts moves on by
    // 1024.
    frame->nb_samples = shortOk ? take : size;
    if (av_channel_layout_copy(&frame->ch_layout, &out->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0) {
      throw std::bad_alloc();
    }
    if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), take) < take) {
      *error = "cannot convert the samples of stream " + std::to_string(stream->from->index);
      return false;
    }
    if (frame->nb_samples > take) {
      av_samples_set_silence(frame->data, take, frame->nb_samples - take, out->ch_layout.nb_channels, out->sample_fmt);
    }
    frame->pts = stream->nextPts;
    stream->nextPts += frame->nb_samples;
    const int result = avcodec_send_frame(out, frame);
    if (result < 0) {
      *error = "cannot encode stream " + std::to_string(stream->from->index) + ": " + Reason(result);
      return false;
    }
    // Packets are collected after each frame, so the encoder never holds more than one frame's
    // output.
    if (!Drain(stream, error)) return false;
  }
  return true;
}

// Takes every packet the encoder has ready, in its time base, and writes each in the output
// stream's time base; EAGAIN and EOF both mean nothing more for now.
bool OtherStreams::Drain(Stream* stream, std::string* error) {
  PacketPtr packet = NewPacket();
  const AVRational base = output_->streams[stream->index]->time_base;
  for (;;) {
    const int result = avcodec_receive_packet(stream->encoder.get(), packet.get());
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
    if (result < 0) {
      *error = "cannot encode stream " + std::to_string(stream->from->index) + ": " + Reason(result);
      return false;
    }
    av_packet_rescale_ts(packet.get(), stream->encoder->time_base, base);
    if (!WritePacket(packet.get(), *stream, error)) return false;
  }
}

bool OtherStreams::Finish(std::string* error) {
  for (const std::unique_ptr<Stream>& stream : streams_) {
    // Only converted audio holds anything back; copied streams and subtitles have nothing to
    // flush.
    if (!stream || !stream->encoder || stream->encoder->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    // What the decoder and the resampler still hold, then the encoder's own delay.
    PacketPtr end = NewPacket();
    end->stream_index = stream->from->index;
    if (!Convert(stream.get(), end.get(), error)) return false;
    // nextPts is still unset only when no frame was ever decoded, so there is no resampler output
    // or FIFO content to flush.
    if (stream->nextPts != AV_NOPTS_VALUE) {
      const int room = swr_get_out_samples(stream->resampler.get(), 0);
      if (room > 0) {
        FramePtr rest = NewFrame();
        rest->format = stream->encoder->sample_fmt;
        rest->nb_samples = room;
        if (av_channel_layout_copy(&rest->ch_layout, &stream->encoder->ch_layout) < 0 ||
            av_frame_get_buffer(rest.get(), 0) < 0) {
          throw std::bad_alloc();
        }
        // A null input makes swr_convert give out the samples it buffered.
        const int made = swr_convert(stream->resampler.get(), rest->data, room, nullptr, 0);
        if (made > 0) av_audio_fifo_write(stream->fifo.get(), reinterpret_cast<void**>(rest->data), made);
      }
      if (!EncodeAudio(stream.get(), true, error)) return false;
    }
    // A null frame puts the encoder into draining, so no frames can be sent to it afterwards; EOF
    // means it was already draining.
    const int result = avcodec_send_frame(stream->encoder.get(), nullptr);
    if (result < 0 && result != AVERROR_EOF) {
      *error = "cannot finish stream " + std::to_string(stream->from->index) + ": " + Reason(result);
      return false;
    }
    if (!Drain(stream.get(), error)) return false;
  }
  return true;
}

}  // namespace kalvento::video::av
