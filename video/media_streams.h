// SPDX-License-Identifier: LGPL-2.1-or-later
// The audio and subtitle streams of a media input on their way into a media output: copied
// packet for packet where the container holds their codec, otherwise converted to the
// container's own audio or subtitle codec (audio through libswresample), or left out with
// a warning when that cannot be done.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "video/media_common.h"

namespace kalvento::video::av {

class OtherStreams {
 public:
  OtherStreams();
  ~OtherStreams();
  OtherStreams(const OtherStreams&) = delete;
  OtherStreams& operator=(const OtherStreams&) = delete;

  // Adds an output stream for each audio and subtitle stream of `input` (but `video`),
  // before the output's header is written (again, after a header refused: it starts
  // over). `width`/`height`: the video's size, which subtitle encoders lay their text out
  // in. A codec the muxer may hold (it keeps no list of what it holds) is copied, or with
  // `convertUnsure` converted. False with `error` when an FFmpeg object cannot be made.
  bool Add(AVFormatContext* input, const AVStream* video, AVFormatContext* output, int width, int height,
           bool convertUnsure, std::string* error);
  // Whether a stream was copied that the muxer may not hold.
  bool CopiedUnsure() const { return copiedUnsure_; }
  // Prints the notes (streams converted or left out) and warnings (streams lost).
  void Tell(std::FILE* notes) const;
  // Writes one packet of the input (copied or converted); packets of streams left out are
  // dropped.
  bool Write(AVPacket* packet, std::string* error);
  // Writes what the converters still hold, before the output's trailer.
  bool Finish(std::string* error);

 private:
  struct Stream;
  bool WritePacket(AVPacket* packet, const Stream& stream, std::string* error);
  bool AddConverted(Stream* stream, const AVStream* from, int width, int height, std::string* why);
  bool Convert(Stream* stream, AVPacket* packet, std::string* error);
  bool EncodeAudio(Stream* stream, bool last, std::string* error);
  bool Drain(Stream* stream, std::string* error);

  AVFormatContext* input_ = nullptr;
  AVFormatContext* output_ = nullptr;
  std::vector<std::unique_ptr<Stream>> streams_;  // by the input's stream index; nullptr: left out
  bool copiedUnsure_ = false;
  std::vector<std::pair<bool, std::string>> messages_;  // (warning, text)
};

}  // namespace kalvento::video::av
