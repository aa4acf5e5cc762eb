// SPDX-License-Identifier: LGPL-2.1-or-later
// yuv4mpeg2 (Y4M) streams: the stream header, FRAME lines and the planar samples that
// follow them. A stream is the header line "YUV4MPEG2 W.. H.. [F.. I.. A.. C.. X..]\n",
// then per frame a line "FRAME[ parameters]\n" and the Y, Cb and Cr planes (only Y for
// mono). Samples above 8 bits are 16-bit little-endian words.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace kalvento::video {

// The largest frame accepted, in bytes of samples: what a 32-bit host can address.
constexpr uint64_t kMaxY4mFrameBytes = INT32_MAX;
// The longest header or FRAME line read, newline included.
constexpr size_t kMaxY4mLine = 4096;

// The sample layout of a frame, whatever it came from (a Y4M header, a media file's pixel
// format, a GStreamer buffer's caps): size, depth, chroma subsampling; frames are packed
// planes Y, Cb, Cr in this layout (Y4M's own).
struct SampleLayout {
  int32_t width = 0;
  int32_t height = 0;
  int bits = 8;                         // 8..16
  bool mono = false;                    // luma only
  int chromaShiftX = 1;                 // log2 of the horizontal chroma subsampling: 0, 1 or 2
  int chromaShiftY = 1;                 // log2 of the vertical chroma subsampling: 0 or 1
  std::string colourspace = "420jpeg";  // the C tag's value ("420jpeg" when absent)

  int BytesPerSample() const { return bits > 8 ? 2 : 1; }
  int32_t ChromaWidth() const {
    return mono ? 0 : static_cast<int32_t>((int64_t{width} + (1 << chromaShiftX) - 1) >> chromaShiftX);
  }
  int32_t ChromaHeight() const {
    return mono ? 0 : static_cast<int32_t>((int64_t{height} + (1 << chromaShiftY) - 1) >> chromaShiftY);
  }
  uint64_t LumaSamples() const { return static_cast<uint64_t>(width) * static_cast<uint64_t>(height); }
  uint64_t ChromaSamples() const {
    return static_cast<uint64_t>(ChromaWidth()) * static_cast<uint64_t>(ChromaHeight());
  }
  // Bytes of one frame's samples (the FRAME line not included). Exact for any int32 sizes.
  uint64_t FrameBytes() const {
    return (LumaSamples() + 2 * ChromaSamples()) * static_cast<uint64_t>(BytesPerSample());
  }
  // Same sample layout (size, subsampling, depth); chroma siting is not compared.
  bool SameLayout(const SampleLayout& other) const;
  // "720x480 C420jpeg".
  std::string Describe() const;
};

// The colourspaces understood, for messages: "420jpeg, 420mpeg2, ...".
const char* KnownColourspaces();

// The sample layout of a C tag value ("420mpeg2", "444p16", "mono10", ...); nullopt when
// unknown.
std::optional<SampleLayout> ParseColourspace(std::string_view value);

// Parses a stream header line, without its newline. On failure returns nullopt with
// `error` saying what is wrong. Frames over kMaxY4mFrameBytes are refused here.
std::optional<SampleLayout> ParseY4mHeader(std::string_view line, std::string* error);

// Reads a stream: the header, then frame after frame. Errors are one line saying what is
// wrong, naming the frame (counted from 0) where one applies.
class Y4mReader {
 public:
  explicit Y4mReader(std::FILE* file) : file_(file) {}

  bool ReadHeader(std::string* error);
  const SampleLayout& format() const { return format_; }
  // The header line as read, newline included: written back unchanged, it passes every
  // tag through.
  const std::string& headerLine() const { return headerLine_; }

  // kCut: the input ends inside a frame or its FRAME line (`error` says where); the
  // frames before it are whole.
  enum Result { kFrame, kEnd, kError, kCut };
  // Reads the next frame: its FRAME line (newline included) into `frameLine` and
  // format().FrameBytes() bytes of samples into `samples`. kEnd at a clean end of input.
  Result ReadFrame(std::string* frameLine, uint8_t* samples, std::string* error);
  // Passes over the next frame of a seekable file of `fileBytes` bytes: its FRAME line is
  // read into `frameLine` (its length varies with its parameters) and its samples, of a
  // fixed size, sought past unread. Counted in frames() as a frame read.
  Result SkipFrame(std::string* frameLine, uint64_t fileBytes, std::string* error);
  // Frames read so far.
  int64_t frames() const { return frames_; }

  // The input is a file that can tell its position: sampleOffset() is known.
  void SetSeekable(bool seekable) { seekable_ = seekable; }
  // Where the samples of the last frame read start in the file; -1 when not seekable.
  int64_t sampleOffset() const { return sampleOffset_; }

 private:
  Result ReadFrameLine(std::string* frameLine, std::string* error);
  // Reads up to and including '\n'. 0 at end of input before any byte, 1 with a line,
  // -1 when the input ends inside the line or it is longer than kMaxY4mLine.
  int ReadLine(std::string* line);

  std::FILE* file_;
  SampleLayout format_;
  std::string headerLine_;
  int64_t frames_ = 0;
  bool seekable_ = false;
  int64_t sampleOffset_ = -1;
};

// The plain frame line that carries no parameters.
inline constexpr std::string_view kPlainFrameLine = "FRAME\n";

}  // namespace kalvento::video
