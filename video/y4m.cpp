// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading and writing yuv4mpeg2 streams.
#include "video/y4m.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kalvento::video {
namespace {

// Parses and reads yuv4mpeg2 streams from a stdio FILE. Y4mReader::ReadHeader reads the first line
// with ReadLine into headerLine_ and hands it, without its newline, to ParseY4mHeader.
// ParseY4mHeader splits the line into space-separated tags and turns the C tag into a SampleLayout
// through ParseColourspace. The result, kept in format_, fixes FrameBytes() for every later frame,
// so ReadHeader must succeed before ReadFrame or SkipFrame is called. Both of those read a FRAME
// line through ReadFrameLine, then read or seek past the samples, and count the frame in frames_
// only once it is whole, so messages name frames from 0.
constexpr std::string_view kMagic = "YUV4MPEG2";

// Positive decimal that fits in int32; nothing else.
std::optional<int32_t> ParseDimension(std::string_view digits) {
  // At most 10 digits keeps the int64 accumulator below 10^10, far from overflow. Leading zeros
  // are accepted; signs and spaces are not. For example, "0" and "2147483648" fail, while "0640"
  // gives 640.
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

// A short, printable rendering of bytes that should have been text.
std::string Shown(std::string_view bytes) {
  std::string shown;
  // Stops at 24 bytes or at the first newline, and writes every other non-printable byte as \xNN
  // (5 bytes with its NUL, which fits escaped). The "..." depends on the whole length, so it is
  // added whenever more than 24 bytes were given.
  for (size_t i = 0; i < bytes.size() && i < 24; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\n') break;
    if (c >= 0x20 && c < 0x7f) {
      shown += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
    }
  }
  if (bytes.size() > 24) shown += "...";
  return shown;
}

// "N:D" with N and D positive whole numbers, or "0:0".
bool ValidRate(std::string_view value) {
  // Splits at the first colon; a second colon lands in the denominator and fails its digit check.
  // Ten digits fit uint64. For example, "30000:1001" and "0:0" pass, while "25:0", "0:1" and ":1"
  // fail.
  const size_t colon = value.find(':');
  if (colon == std::string_view::npos) return false;
  auto number = [](std::string_view digits) -> std::optional<uint64_t> {
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    uint64_t n = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
  };
  const auto num = number(value.substr(0, colon));
  const auto den = number(value.substr(colon + 1));
  return num && den && ((*num > 0 && *den > 0) || (*num == 0 && *den == 0));
}

// Returns a 64-bit position on both platforms, or -1 on failure, which SkipFrame checks.
int64_t Tell(std::FILE* file) {
#if defined(_WIN32)
  return _ftelli64(file);
#else
  return static_cast<int64_t>(ftello(file));
#endif
}

// A relative seek past the end of a file does not fail, which is why SkipFrame compares the result
// against the file size afterwards.
bool SkipForward(std::FILE* file, int64_t bytes) {
#if defined(_WIN32)
  return _fseeki64(file, bytes, SEEK_CUR) == 0;
#else
  return fseeko(file, static_cast<off_t>(bytes), SEEK_CUR) == 0;
#endif
}

// The return values of ReadLine. -2 and -3 separate an over-long line and a read error from the -1
// of a line cut off by the end of input.
enum LineResult { kLineEnd = 0, kLine = 1, kLineCut = -1, kLineTooLong = -2, kLineReadError = -3 };

}  // namespace

// The colourspace string is not compared, so 420jpeg and 420mpeg2 are the same layout; two mono
// layouts match whatever their chroma shifts are.
bool SampleLayout::SameLayout(const SampleLayout& other) const {
  return width == other.width && height == other.height && bits == other.bits && mono == other.mono &&
         (mono || (chromaShiftX == other.chromaShiftX && chromaShiftY == other.chromaShiftY));
}

std::string SampleLayout::Describe() const {
  return std::to_string(width) + "x" + std::to_string(height) + " C" + colourspace;
}

const char* KnownColourspaces() {
  return "420jpeg, 420mpeg2, 420paldv, 420, 411, 422, 444, mono, and 420, 422, 444 or mono with "
         "p9, p10, p12, p14 or p16 (mono9, mono10, ...)";
}

std::optional<SampleLayout> ParseColourspace(std::string_view value) {
  SampleLayout format;
  format.colourspace = std::string(value);
  struct Layout {
    std::string_view name;
    int shiftX;
    int shiftY;
    bool mono;
    bool deep;  // takes a depth suffix
  };
  // Order matters: the three named 4:2:0 variants come before plain "420". "420jpeg" matches its
  // own entry with nothing left over, while "420jpegp10" is refused by that entry (it takes no
  // depth) and then by "420" (the rest does not start with 'p').
  static constexpr Layout kLayouts[] = {
      {"420jpeg", 1, 1, false, false}, {"420mpeg2", 1, 1, false, false}, {"420paldv", 1, 1, false, false},
      {"411", 2, 0, false, false},     {"420", 1, 1, false, true},       {"422", 1, 0, false, true},
      {"444", 0, 0, false, true},      {"mono", 0, 0, true, true},
  };
  for (const Layout& layout : kLayouts) {
    if (value.substr(0, layout.name.size()) != layout.name) continue;
    std::string_view depth = value.substr(layout.name.size());
    if (!depth.empty()) {
      if (!layout.deep) continue;
      if (!layout.mono) {  // 420p10; mono takes its digits directly: mono10
        if (depth.front() != 'p') continue;
        depth.remove_prefix(1);
      }
      // Only these depths are accepted; any other suffix moves on to the next entry. Without a
      // suffix, bits stays 8. For example, "422p12" gives 12 bits with shifts 1 and 0, while
      // "monop10" fails because mono takes its digits directly.
      if (depth == "9")
        format.bits = 9;
      else if (depth == "10")
        format.bits = 10;
      else if (depth == "12")
        format.bits = 12;
      else if (depth == "14")
        format.bits = 14;
      else if (depth == "16")
        format.bits = 16;
      else
        continue;
    }
    format.chromaShiftX = layout.shiftX;
    format.chromaShiftY = layout.shiftY;
    format.mono = layout.mono;
    return format;
  }
  return std::nullopt;
}

std::optional<SampleLayout> ParseY4mHeader(std::string_view line, std::string* error) {
  // The magic must be followed by a space or end the line. "YUV4MPEG2X" fails here, while a bare
  // "YUV4MPEG2" passes and then fails for its missing W tag.
  if (line.substr(0, kMagic.size()) != kMagic || (line.size() > kMagic.size() && line[kMagic.size()] != ' ')) {
    *error = "not a yuv4mpeg2 stream: it begins with '" + Shown(line) + "', not 'YUV4MPEG2 '";
    return std::nullopt;
  }
  std::optional<int32_t> width;
  std::optional<int32_t> height;
  std::optional<SampleLayout> format = ParseColourspace("420jpeg");
  size_t pos = kMagic.size();
  // Tags are separated only by spaces; a run of spaces or spaces at the end yield an empty tag,
  // which is skipped. A repeated tag overwrites the earlier one.
  while (pos < line.size()) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    const size_t start = pos;
    while (pos < line.size() && line[pos] != ' ') ++pos;
    const std::string_view tag = line.substr(start, pos - start);
    if (tag.empty()) continue;
    // value is the tag without its letter; a bare "W" gives an empty value, which ParseDimension
    // refuses.
    const std::string_view value = tag.substr(1);
    switch (tag.front()) {
      case 'W':
        width = ParseDimension(value);
        if (!width) {
          *error = "the yuv4mpeg2 header's width '" + Shown(tag) + "' is not a whole number from 1 to 2147483647";
          return std::nullopt;
        }
        break;
      case 'H':
        height = ParseDimension(value);
        if (!height) {
          *error = "the yuv4mpeg2 header's height '" + Shown(tag) + "' is not a whole number from 1 to 2147483647";
          return std::nullopt;
        }
        break;
      case 'C':
        format = ParseColourspace(value);
        if (!format) {
          *error =
              "unknown colourspace '" + Shown(tag) + "' in the yuv4mpeg2 header (known: " + KnownColourspaces() + ")";
          return std::nullopt;
        }
        break;
      case 'F':
        // N:D with both positive, or Y4M's "unknown" 0:0; anything else is no rate at all.
        if (!ValidRate(value)) {
          *error = "the yuv4mpeg2 header's frame rate '" + Shown(tag) +
                   "' is not a rate: give two positive whole numbers, as F25:1 or F30000:1001 (F0:0 for unknown)";
          return std::nullopt;
        }
        break;
      default:  // I, A, X and any other tag: passed through untouched
        break;
    }
  }
  if (!width) {
    *error = "the yuv4mpeg2 header has no W (width) tag";
    return std::nullopt;
  }
  if (!height) {
    *error = "the yuv4mpeg2 header has no H (height) tag";
    return std::nullopt;
  }
  format->width = *width;
  format->height = *height;
  // Checked once W and H are known. For example, W65536 H32768 in 8-bit 4:2:0 needs 2^31 + 2 *
  // 2^29 bytes, which is over INT32_MAX.
  if (format->FrameBytes() > kMaxY4mFrameBytes) {
    *error = "a " + format->Describe() + " frame takes " + std::to_string(format->FrameBytes()) +
             " bytes, more than the 2 GiB a frame may have";
    return std::nullopt;
  }
  return format;
}

int Y4mReader::ReadLine(std::string* line) {
  line->clear();
  // The newline is kept in line. A line counts as too long only once it reaches kMaxY4mLine bytes
  // without a newline, so a 4096-byte line ending in '\n' is accepted. ferror tells a failed read
  // apart from the end of input.
  while (line->size() < kMaxY4mLine) {
    const int c = std::getc(file_);
    if (c == EOF) {
      if (std::ferror(file_)) return kLineReadError;
      return line->empty() ? kLineEnd : kLineCut;
    }
    line->push_back(static_cast<char>(c));
    if (c == '\n') return kLine;
  }
  return kLineTooLong;
}

bool Y4mReader::ReadHeader(std::string* error) {
  const int got = ReadLine(&headerLine_);
  const std::string_view line = headerLine_;
  const bool magic = line.substr(0, kMagic.size()) == kMagic;
  // A first line that is cut or too long and does not start with the magic is reported as not
  // yuv4mpeg2. Lines under 9 bytes cannot show that and fall through to the cut message. A whole
  // line with a wrong start is left to ParseY4mHeader.
  if (got == kLineReadError) {
    *error = std::string("cannot read: ") + std::strerror(errno);
  } else if (got == kLineEnd) {
    *error = "the input is empty: no yuv4mpeg2 header";
  } else if (got != kLine && !magic && line.size() >= kMagic.size()) {
    *error = "not a yuv4mpeg2 stream: it begins with '" + Shown(line) + "', not 'YUV4MPEG2 '";
  } else if (got == kLineCut) {
    *error = "the input ends inside the yuv4mpeg2 header";
  } else if (got == kLineTooLong) {
    *error = "the yuv4mpeg2 header has no end of line in its first " + std::to_string(kMaxY4mLine) + " bytes";
  } else {
    // A kLine result always ends in '\n', so size - 1 drops exactly that byte.
    std::optional<SampleLayout> format = ParseY4mHeader(line.substr(0, line.size() - 1), error);
    if (!format) return false;
    format_ = *format;
    return true;
  }
  return false;
}

Y4mReader::Result Y4mReader::ReadFrameLine(std::string* frameLine, std::string* error) {
  // frames_ has not yet been incremented for this frame, so it is the frame's index from 0.
  const std::string frame = "frame " + std::to_string(frames_);
  const int got = ReadLine(frameLine);
  if (got == kLineEnd) return kEnd;
  if (got == kLineReadError) {
    *error = "cannot read " + frame + ": " + std::strerror(errno);
    return kError;
  }
  const std::string_view line = *frameLine;
  // "FRAME" must be followed by a space, the newline, or nothing (possible only when the input
  // ends there), so "FRAMES" is not a FRAME line.
  const bool isFrame = line.substr(0, 5) == "FRAME" && (line.size() == 5 || line[5] == ' ' || line[5] == '\n');
  // Input that ends inside a FRAME line, or after only part of the word, such as "FRA", is kCut.
  // Input that ends in other text is kError, reported as the wrong line.
  if (got == kLineCut && (isFrame || std::string_view("FRAME").substr(0, line.size()) == line)) {
    *error = "the input ends inside the FRAME line of " + frame;
    return kCut;
  }
  if (!isFrame) {
    *error = frame + ": expected a FRAME line, found '" + Shown(line) + "'";
    return kError;
  }
  // Checked after isFrame, so an over-long line that does not start with FRAME is reported as the
  // wrong line.
  if (got == kLineTooLong) {
    *error = frame + ": the FRAME line is longer than " + std::to_string(kMaxY4mLine) + " bytes";
    return kError;
  }
  return kFrame;
}

Y4mReader::Result Y4mReader::ReadFrame(std::string* frameLine, uint8_t* samples, std::string* error) {
  const Result line = ReadFrameLine(frameLine, error);
  if (line != kFrame) return line;
  // The position right after the FRAME line, where this frame's samples begin.
  sampleOffset_ = seekable_ ? Tell(file_) : -1;
  // ParseY4mHeader caps FrameBytes at INT32_MAX, so the value fits size_t even when size_t is 32
  // bits.
  const size_t bytes = static_cast<size_t>(format_.FrameBytes());
  const size_t read = std::fread(samples, 1, bytes, file_);
  // A short read is a read error when ferror is set. Otherwise the input has ended: the result is
  // kCut with the count of bytes present, and frames_ is left unchanged.
  if (read != bytes) {
    const std::string frame = "frame " + std::to_string(frames_);
    if (std::ferror(file_)) {
      *error = "cannot read " + frame + ": " + std::strerror(errno);
      return kError;
    }
    *error = "the input ends inside " + frame + ": " + std::to_string(read) + " of its " + std::to_string(bytes) +
             " bytes are there";
    return kCut;
  }
  ++frames_;
  return kFrame;
}

Y4mReader::Result Y4mReader::SkipFrame(std::string* frameLine, uint64_t fileBytes, std::string* error) {
  const Result line = ReadFrameLine(frameLine, error);
  if (line != kFrame) return line;
  const uint64_t bytes = format_.FrameBytes();
  // at is where the samples start; sampleOffset_ is not updated here. The seek alone cannot show a
  // truncated frame.
  const int64_t at = Tell(file_);
  if (at < 0 || !SkipForward(file_, static_cast<int64_t>(bytes))) {
    *error = "cannot read frame " + std::to_string(frames_) + ": " + std::strerror(errno);
    return kError;
  }
  // For example, with at = 1000, a 600-byte frame and a 1400-byte file, 1600 > 1400, so the result
  // is kCut with 400 of its 600 bytes there. The min keeps the subtraction from wrapping when at
  // lies past the end.
  if (static_cast<uint64_t>(at) + bytes > fileBytes) {
    *error = "the input ends inside frame " + std::to_string(frames_) + ": " +
             std::to_string(fileBytes - std::min<uint64_t>(fileBytes, static_cast<uint64_t>(at))) + " of its " +
             std::to_string(bytes) + " bytes are there";
    return kCut;
  }
  ++frames_;
  return kFrame;
}

}  // namespace kalvento::video
