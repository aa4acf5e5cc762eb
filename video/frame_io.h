// SPDX-License-Identifier: LGPL-2.1-or-later
// Where frames come from and go to: Y4M streams natively, every other media file through
// FFmpeg's libraries (in builds that have them). Either way a frame travels as its samples
// in Y4M's plane layout (see y4m.h), so the exact conversion to the filter's pixels and
// back is the same for every input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "video/video_info.h"
#include "video/y4m.h"

namespace kalvento::video {

// A timestamp that is not known.
constexpr int64_t kNoTimestamp = INT64_MIN;

// What goes along with one frame's samples, for the output to carry over. A plain value:
// it stays true when frames are queued between reading and writing.
struct FrameExtras {
  std::string y4mLine;  // Y4M input: the FRAME line as read, newline included
  // Media input: the frame's timestamp and duration in ticks of the source's
  // info().timeBase (kNoTimestamp and 0 when not known), and its field order.
  int64_t pts = kNoTimestamp;
  int64_t duration = 0;
  FieldOrder fields = FieldOrder::kUnknown;
  int64_t index = -1;   // media input: the frame's number as read, counted from 0
  int64_t offset = -1;  // Y4M file: where the frame's samples start in it (-1: a pipe)
};

// Where the input was damaged (media input): frames that failed to decode, and frames
// the container announced that never came. A plain value for the end of the run.
struct InputDamage {
  std::vector<std::string> reports;  // one sentence each, naming the frame
  int64_t framesLost = 0;            // frames that cannot be shown: undecodable or missing
  int64_t framesConcealed = 0;       // frames written with damage the decoder concealed
  bool lost() const { return !reports.empty(); }
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;

  // The layout of every frame; a media stream is converted to it where needed.
  virtual const SampleLayout& format() const = 0;
  virtual const VideoInfo& info() const = 0;
  // Y4M input: the header line as read (newline included); empty otherwise.
  virtual const std::string& y4mHeader() const = 0;
  // The number of frames, where the input states it (an estimate for some media files).
  virtual std::optional<int64_t> TotalFrames() const = 0;

  enum Result { kFrame, kEnd, kError };
  // The next frame: format().FrameBytes() bytes into `samples`. Errors name the input's
  // frame (counted from 0) where one applies; the caller adds the input's name.
  virtual Result Read(uint8_t* samples, FrameExtras* extras, std::string* error) = 0;
  // Frames read so far.
  virtual int64_t frames() const = 0;
  // The total may no longer be trusted (a Y4M frame line with parameters).
  virtual bool TotalTrusted() const { return true; }
  // What was lost of the input so far (complete once Read has returned kEnd).
  virtual InputDamage Damage() const { return {}; }
};

struct SourceOptions {
  std::optional<int> stream;      // the media stream to read (ffprobe's index); the first video stream by default
  bool keepOtherStreams = false;  // hold a media file's audio and subtitle packets for the output to copy
  // The part of the input to read, as ffmpeg's -ss and -t: from `start` microseconds after
  // its beginning, for `duration`; the timestamps then count from the start.
  int64_t start = 0;
  std::optional<int64_t> duration;
  // An image sequence's first number; by default the lowest one of the files there.
  std::optional<int64_t> startNumber;
  // A media file: the first frame is the one whose timestamp (in ticks of the stream's
  // time base, as FrameExtras::pts gives it) is this, reached by seeking to the key frame
  // at or before it and decoding forward; the frames keep their timestamps. Opening fails
  // when no frame has exactly that time. Not with `start` or `duration`.
  std::optional<int64_t> firstPts;
};

// The first frame at a rate of `rate` frames per second whose time, rounded to the
// microsecond, is `microseconds` or later: --start 33367us is frame 1 at 30000/1001.
int64_t FirstFrameAt(int64_t microseconds, Rational rate);

// Opens `path` ("-": standard input). A stream that begins with 'Y', or a file named
// *.y4m, is read as Y4M; anything else through FFmpeg. nullptr with `error` (which names
// the input) on failure.
std::unique_ptr<FrameSource> OpenSource(const std::string& path, const SourceOptions& options, std::string* error);

struct SinkOptions {
  std::string codec;               // the video encoder; empty: the container's default
  std::optional<int> crf;          // the encoder's constant-rate-factor quality, where it has one
  std::optional<int64_t> bitrate;  // the encoder's target in bits per second
  // KEY=VALUE pairs for the encoder's own options (its AVOptions), in the order given;
  // they override this program's defaults for the encoder.
  std::vector<std::pair<std::string, std::string>> encoderOptions;
  std::string pixelFormat;  // the encoder's pixel format by FFmpeg's name; empty: the nearest it takes
  std::string container;    // the container by FFmpeg's name; empty: from the output's name
  // Where the container cannot hold the input's display matrix (a phone's rotation), the
  // frames are turned as it says and written upright (ffmpeg's autorotate); false: written
  // as stored, and the matrix's loss warned about.
  bool autorotate = true;
  // Where notes (what was converted) and warnings (what is lost) go; nullptr: nowhere, and
  // encoders that print on their own (x265, SVT-AV1) print their errors only.
  std::FILE* notes = nullptr;
  // Set to true when the output is refused for what the encoder options ask (an encoder
  // that is missing, not for video or not for this container; --crf or --bitrate that
  // it cannot take): the user's choice, not a failure to write. nullptr: not reported.
  bool* optionRefused = nullptr;
};

// "4M", "800k", "2.5M", "96000": bits per second (k = 1000); nullopt for anything else.
std::optional<int64_t> ParseBitrate(const std::string& text);

// "kalvento denoise: note: TEXT" or "... warning: TEXT" on a line of `to` (nothing for nullptr).
void Note(std::FILE* to, const std::string& text);
void Warn(std::FILE* to, const std::string& text);

class FrameSink {
 public:
  // A sink dropped without Finish removes its temporary file.
  virtual ~FrameSink() = default;
  virtual bool Write(const uint8_t* samples, const FrameExtras& extras, std::string* error) = 0;
  // Flushes everything and renames the output into place.
  virtual bool Finish(std::string* error) = 0;
};

// Whether `path` is written as Y4M: "-" or a name ending in .y4m (any case).
bool IsY4mName(const std::string& path);
// Whether the output is written as Y4M: a Y4M name, but for "-" with a container named
// (--format matroska): standard output then gets that container.
bool WritesY4m(const std::string& path, const std::string& container);

// The file that writing `path` would replace: `path` itself when it is a file, or for an
// image sequence (img%03d.png) its first picture; "" when there is none. Devices, FIFOs
// and standard output are written, never replaced.
std::string ReplacedFile(const std::string& path);

// Opens the output for frames of `source`: Y4M for "-" and *.y4m, otherwise the container
// its extension names. Audio and subtitle streams of a media source are copied into it.
std::unique_ptr<FrameSink> OpenSink(const std::string& path, FrameSource& source, const SinkOptions& options,
                                    std::string* error);

}  // namespace kalvento::video
