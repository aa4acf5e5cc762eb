// SPDX-License-Identifier: LGPL-2.1-or-later
// Tests of Y4M stream headers, frames and layouts.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "video/y4m.h"

namespace kalvento::video {
namespace {

// Each case lists the expected layout and FrameBytes(): the luma plane plus two chroma planes,
// each rounded up to (width >> shiftX) by (height >> shiftY), with samples of two bytes when bits
// > 8. For example, W7 H3 C420 gives 21 + 2 × 4 × 2 = 37, and C420p10 at 8 × 4 gives 48 × 2 = 96.
TEST(Y4mHeader, ReadsEveryLayoutAndIgnoresOtherTags) {
  struct Case {
    const char* header;
    int32_t width, height;
    int bits;
    bool mono;
    int shiftX, shiftY;
    // The expected FrameBytes() for the case.
    uint64_t frameBytes;
  };
  // The last case is a frame of exactly INT32_MAX bytes, which is accepted. The refusing test's
  // W2147483647 H1 C420 adds two chroma planes and goes past the 2 GiB limit.
  const Case cases[] = {
      {"YUV4MPEG2 W8 H4", 8, 4, 8, false, 1, 1, 32 + 2 * 8},  // no C tag: 4:2:0
      {"YUV4MPEG2 W8 H4 F30000:1001 Ip A10:11 C420jpeg XYSCSS=420JPEG XCOLORRANGE=LIMITED", 8, 4, 8, false, 1, 1, 48},
      {"YUV4MPEG2 C420mpeg2 H4 W8", 8, 4, 8, false, 1, 1, 48},
      {"YUV4MPEG2  W8  H4  C420paldv  ", 8, 4, 8, false, 1, 1, 48},
      {"YUV4MPEG2 W8 H4 C420", 8, 4, 8, false, 1, 1, 48},
      {"YUV4MPEG2 W7 H3 C420", 7, 3, 8, false, 1, 1, 21 + 2 * 4 * 2},  // chroma rounds up
      {"YUV4MPEG2 W9 H2 C411", 9, 2, 8, false, 2, 0, 18 + 2 * 3 * 2},
      {"YUV4MPEG2 W7 H3 C422", 7, 3, 8, false, 1, 0, 21 + 2 * 4 * 3},
      {"YUV4MPEG2 W7 H3 C444", 7, 3, 8, false, 0, 0, 63},
      {"YUV4MPEG2 W7 H3 Cmono", 7, 3, 8, true, 0, 0, 21},
      {"YUV4MPEG2 W8 H4 C420p9", 8, 4, 9, false, 1, 1, 96},
      {"YUV4MPEG2 W8 H4 C420p10 XYSCSS=420P10", 8, 4, 10, false, 1, 1, 96},
      {"YUV4MPEG2 W8 H4 C422p12", 8, 4, 12, false, 1, 0, 128},
      {"YUV4MPEG2 W8 H4 C444p14", 8, 4, 14, false, 0, 0, 192},
      {"YUV4MPEG2 W8 H4 C444p16", 8, 4, 16, false, 0, 0, 192},
      {"YUV4MPEG2 W8 H4 Cmono10", 8, 4, 10, true, 0, 0, 64},
      {"YUV4MPEG2 W8 H4 Cmono16", 8, 4, 16, true, 0, 0, 64},
      {"YUV4MPEG2 W2147483647 H1 Cmono", INT32_MAX, 1, 8, true, 0, 0, INT32_MAX},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto format = ParseY4mHeader(c.header, &error);
    ASSERT_TRUE(format) << c.header << ": " << error;
    EXPECT_EQ(format->width, c.width) << c.header;
    EXPECT_EQ(format->height, c.height) << c.header;
    EXPECT_EQ(format->bits, c.bits) << c.header;
    EXPECT_EQ(format->mono, c.mono) << c.header;
    // Mono cases list shifts of 0, and those shifts are not compared.
    if (!c.mono) {
      EXPECT_EQ(format->chromaShiftX, c.shiftX) << c.header;
      EXPECT_EQ(format->chromaShiftY, c.shiftY) << c.header;
    }
    EXPECT_EQ(format->FrameBytes(), c.frameBytes) << c.header;
  }
}

// Each case pairs a header with a piece of text that the error must contain. For the binary
// header, the unprintable bytes show up in the message as \xNN escapes, so '\r' appears as \x0d.
TEST(Y4mHeader, RefusesMalformedHeadersSayingWhy) {
  const std::pair<const char*, const char*> cases[] = {
      {"YUV4MPEG W8 H4", "not a yuv4mpeg2 stream: it begins with 'YUV4MPEG W8 H4'"},
      {"YUV4MPEG2W8 H4", "not a yuv4mpeg2 stream"},
      {"\x89PNG\r", "not a yuv4mpeg2 stream: it begins with '\\x89PNG\\x0d'"},
      {"YUV4MPEG2 H4", "the yuv4mpeg2 header has no W (width) tag"},
      {"YUV4MPEG2 W8", "the yuv4mpeg2 header has no H (height) tag"},
      {"YUV4MPEG2 W0 H4", "the yuv4mpeg2 header's width 'W0' is not a whole number from 1 to 2147483647"},
      {"YUV4MPEG2 W-8 H4", "the yuv4mpeg2 header's width 'W-8' is not"},
      {"YUV4MPEG2 W8 H4x", "the yuv4mpeg2 header's height 'H4x' is not"},
      {"YUV4MPEG2 W8 H2147483648", "the yuv4mpeg2 header's height 'H2147483648' is not"},
      {"YUV4MPEG2 W8 H4 C420p11", "unknown colourspace 'C420p11' in the yuv4mpeg2 header (known: 420jpeg"},
      {"YUV4MPEG2 W8 H4 C444alpha", "unknown colourspace 'C444alpha'"},
      {"YUV4MPEG2 W8 H4 C420jpegp10", "unknown colourspace 'C420jpegp10'"},
      {"YUV4MPEG2 W8 H4 Cmonop10", "unknown colourspace 'Cmonop10'"},
      {"YUV4MPEG2 W8 H4 C", "unknown colourspace 'C'"},
      // 4:2:0 8-bit: 1.5 bytes a pixel; the product overflows 32 bits long before.
      {"YUV4MPEG2 W100000 H100000", "a 100000x100000 C420jpeg frame takes 15000000000 bytes, more than the 2 GiB"},
      {"YUV4MPEG2 W2147483647 H2147483647 C444p16", "more than the 2 GiB a frame may have"},
      {"YUV4MPEG2 W2147483647 H1 C420", "more than the 2 GiB"},
  };
  // Every header must be refused, whatever the cause.
  for (const auto& [header, message] : cases) {
    std::string error;
    EXPECT_FALSE(ParseY4mHeader(header, &error)) << header;
    // This is a containment check, so a case can give just the start or a distinctive part of a
    // long message.
    EXPECT_NE(error.find(message), std::string::npos) << header << "\n  gave: " << error;
  }
}

// A reader over bytes in memory.
struct MemoryStream {
  // The stream reads from this object's own copy of the bytes. An empty input becomes an empty
  // temporary file, which is at end of file from the start.
  explicit MemoryStream(const std::string& bytes) : text(bytes) {
    file = text.empty() ? std::tmpfile() : fmemopen(text.data(), text.size(), "rb");
  }
  ~MemoryStream() { std::fclose(file); }
  // This must outlive `file`, which reads from its buffer. The destructor closes `file` before the
  // members are destroyed.
  std::string text;
  std::FILE* file;
};

// W2 H2 C444 means 12 bytes per frame. A FRAME line may carry parameters and comes back whole,
// with its newline. A clean end after the last frame gives kEnd.
TEST(Y4mReader, ReadsFramesWithOrWithoutParameters) {
  MemoryStream stream("YUV4MPEG2 W2 H2 C444 Ib\nFRAME\n123456789abcFRAME Ix XA=1\nABCDEFGHIJKL");
  Y4mReader reader(stream.file);
  std::string error;
  ASSERT_TRUE(reader.ReadHeader(&error)) << error;
  // The header line is kept verbatim, including unknown tags such as Ib and the newline.
  EXPECT_EQ(reader.headerLine(), "YUV4MPEG2 W2 H2 C444 Ib\n");
  std::string line;
  uint8_t samples[12];
  ASSERT_EQ(reader.ReadFrame(&line, samples, &error), Y4mReader::kFrame) << error;
  EXPECT_EQ(line, "FRAME\n");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(samples), 12), "123456789abc");
  ASSERT_EQ(reader.ReadFrame(&line, samples, &error), Y4mReader::kFrame) << error;
  EXPECT_EQ(line, "FRAME Ix XA=1\n");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(samples), 12), "ABCDEFGHIJKL");
  EXPECT_EQ(reader.ReadFrame(&line, samples, &error), Y4mReader::kEnd);
  EXPECT_EQ(reader.frames(), 2);
}

// Cmono at 2 × 2 gives 4-byte frames, and frames are numbered from 0. So "FRAME\n12345" fails at
// frame 1: the byte after frame 0's samples is '5', where a FRAME line should start.
TEST(Y4mReader, NamesWhatIsWrongAndTheFrame) {
  const std::string header = "YUV4MPEG2 W2 H2 Cmono\n";
  const std::pair<std::string, const char*> cases[] = {
      {"", "the input is empty: no yuv4mpeg2 header"},
      {"YUV4MPEG2 W2 H2", "the input ends inside the yuv4mpeg2 header"},
      {"YUV4MPEG2 W2 H2 " + std::string(5000, 'X'), "the yuv4mpeg2 header has no end of line in its first 4096 bytes"},
      {std::string(5000, '\0'), "not a yuv4mpeg2 stream: it begins with '\\x00\\x00"},
      {"YUV4MPEG2 W2 H2 C9\n", "unknown colourspace 'C9'"},
      {header + "FRAME\n1234FRAME\n12", "the input ends inside frame 1: 2 of its 4 bytes are there"},
      {header + "FRAME\n1234FRAME\n", "the input ends inside frame 1: 0 of its 4 bytes are there"},
      {header + "FRAME\n1234FRA", "the input ends inside the FRAME line of frame 1"},
      {header + "FRAME\n12345", "frame 1: expected a FRAME line, found '5'"},
      {header + "FRAMES\n1234", "frame 0: expected a FRAME line, found 'FRAMES'"},
      {header + "FRAME " + std::string(5000, 'x'), "frame 0: the FRAME line is longer than 4096 bytes"},
  };
  for (const auto& [bytes, message] : cases) {
    MemoryStream stream(bytes);
    Y4mReader reader(stream.file);
    std::string error;
    std::string line;
    uint8_t samples[4];
    if (reader.ReadHeader(&error)) {
      // Frames are read until a result other than kFrame. The error checked is from the step that
      // stopped, which is ReadHeader if the header fails.
      while (reader.ReadFrame(&line, samples, &error) == Y4mReader::kFrame) {
      }
    }
    // rfind with position 0 only tests a match at the start, so this is a prefix check.
    EXPECT_EQ(error.rfind(message, 0), 0u) << bytes.substr(0, 40) << "\n  gave: " << error;
  }
}

}  // namespace
}  // namespace kalvento::video
