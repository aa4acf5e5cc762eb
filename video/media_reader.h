// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading a media file through libavformat and libavcodec: the chosen video stream is
// decoded into Y4M layouts, the packets of its audio and subtitle streams are kept for the
// writer (media_writer.cpp), which reaches into this class for them.
#pragma once

#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "video/frame_io.h"
#include "video/media_common.h"

namespace kalvento::video::av {

class MediaSource : public FrameSource {
 public:
  // `stream`: standard input, read through stdio (not seekable); nullptr: open `path`,
  // which may be an image sequence's pattern such as img%03d.png.
  bool Open(const std::string& path, std::FILE* stream, const SourceOptions& options, std::string* error);

  const SampleLayout& format() const override { return format_; }
  const VideoInfo& info() const override { return info_; }
  const std::string& y4mHeader() const override { return noHeader_; }
  std::optional<int64_t> TotalFrames() const override { return total_; }
  int64_t frames() const override { return frames_; }
  Result Read(uint8_t* samples, FrameExtras* extras, std::string* error) override;

  // For the writer.
  AVFormatContext* input() const { return input_.get(); }
  const AVStream* video() const { return video_; }
  AVPixelFormat pixelFormat() const { return pixelFormat_; }
  bool keepsOtherStreams() const { return keepOthers_; }
  // Audio and subtitle packets read so far, in the order read.
  std::deque<PacketPtr>& otherPackets() { return others_; }
  // The pixel format the decoder gives.
  AVPixelFormat decodedFormat() const { return decodedFormat_; }
  // Where the output's timestamps start: the input's time at --start, in AV_TIME_BASE.
  int64_t origin() const { return origin_; }
  // The end of the part read (--duration), in AV_TIME_BASE; INT64_MAX for none.
  int64_t end() const { return end_; }
  InputDamage Damage() const override;

  // An RGB frame as decoded, and the samples it was given as, kept for the writer to put
  // back the pixels the filter left unchanged; nullptr when `index` is no longer kept.
  struct Original {
    int64_t index;
    FramePtr frame;
    std::vector<uint8_t> samples;
  };
  const Original* OriginalOf(int64_t index) const;

 private:
  bool Fail(const std::string& message, std::string* error);
  // What to add to a read error: why an MP4 cannot be read from a pipe, when that is why.
  std::string PipeHint() const;
  bool PickStream(const SourceOptions& options, std::string* error);
  bool OpenDecoder(std::string* error);
  Result Decode(std::string* error);
  // Decode, with the frames before --start passed over and those after --duration ended.
  Result NextFrame(std::string* error);
  // A frame that did not decode: reported, and counted as lost.
  void Lost(const std::string& reason, int64_t pts = AV_NOPTS_VALUE);
  // The frames the container announced and that never came.
  void CountMissing();
  bool Trim(AVPacket* packet, const AVStream* stream) const;
  bool InOrder(const AVPacket* packet, const AVStream* stream);
  void ReportOutOfOrder(InputDamage* damage) const;
  void Reached(int64_t pts, int64_t duration);
  void Vanished(int64_t pts);
  bool Describe(std::string* error);

  std::string name_;
  bool keepOthers_ = false;
  bool fromPipe_ = false;
  int64_t openedAt_ = 0;  // the input's read position when the demuxer had read its header
  AvioPtr io_;            // declared before input_: released after it
  InputPtr input_;
  AVStream* video_ = nullptr;
  CodecPtr decoder_;
  FramePtr decoded_;
  PacketPtr packet_;
  bool havePending_ = false;
  bool drained_ = false;
  FramePtr converted_;
  Converter converter_;
  SampleLayout format_;
  AVPixelFormat pixelFormat_ = AV_PIX_FMT_NONE;
  VideoInfo info_;
  std::optional<int64_t> total_;
  int64_t frames_ = 0;
  std::deque<PacketPtr> others_;
  const std::string noHeader_;
  AVPixelFormat decodedFormat_ = AV_PIX_FMT_NONE;
  int64_t origin_ = 0;
  int64_t end_ = INT64_MAX;
  bool trimmed_ = false;             // --start or --duration given
  std::optional<int64_t> firstPts_;  // SourceOptions::firstPts, until that frame has come
  bool seeking_ = false;             // a seek to firstPts_ has yet to give its first video packet
  bool ended_ = false;
  int64_t lastEnd_ = AV_NOPTS_VALUE;  // the end of the last frame that came, in AV_TIME_BASE
  int64_t lost_ = 0;                  // frames that did not decode
  int failedInARow_ = 0;
  std::string readFailure_;  // why reading stopped before the end of the file
  InputDamage damage_;
  std::deque<Original> originals_;
  bool intraOnly_ = false;
  bool logByFrame_ = false;  // what the decoder logs belongs to the frame it gives next
  std::set<int64_t> sent_;   // intra-only codecs: timestamps of the packets whose frames are due
  uint64_t decoderErrors_ = 0;
  // Packets of the other streams whose timestamps went back, left out, by stream.
  struct OutOfOrder {
    int64_t last = AV_NOPTS_VALUE;  // the decoding time of the last packet kept
    int64_t dropped = 0;
    int64_t first = AV_NOPTS_VALUE;  // when the first left out was, in AV_TIME_BASE
  };
  std::map<int, OutOfOrder> outOfOrder_;
};

}  // namespace kalvento::video::av
