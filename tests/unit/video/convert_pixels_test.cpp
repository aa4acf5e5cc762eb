// SPDX-License-Identifier: LGPL-2.1-or-later
// Tests of the exact conversion between Y4M samples and the filter's pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_helpers.h"
#include "video/pixel_convert.h"
#include "video/y4m.h"

namespace kalvento::video {
namespace {

using testing::Kalvento;
using testing::RandomBytes;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(PixelConvert, SamplesMapOntoTheFiltersSpan) {
  struct Case {
    int bits;
    int32_t sample, luma, chroma;
  };
  const Case cases[] = {
      {8, 0, 0, -2048},        {8, 16, 256, -1792},    {8, 128, 2048, 0},       {8, 255, 4080, 2032},
      {9, 511, 4088, 2040},    {10, 64, 256, -1792},   {10, 512, 2048, 0},      {10, 1023, 4092, 2044},
      {10, 1500, 4092, 2044},  // out of range: taken as the largest sample
      {12, 4095, 4095, 2047},  {12, 2048, 2048, 0},    {14, 16383, 4095, 2047}, {14, 8191, 2047, -1},
      {16, 65535, 4095, 2047}, {16, 4111, 256, -1792}, {16, 32768, 2048, 0},    {16, 32767, 2047, -1},
      {16, 0, 0, -2048},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LumaToFilter(c.sample, c.bits), c.luma) << c.bits << "-bit " << c.sample;
    EXPECT_EQ(ChromaToFilter(c.sample, c.bits), c.chroma) << c.bits << "-bit " << c.sample;
  }
}

TEST(PixelConvert, ChangedValuesComeBackRoundedAndClamped) {
  struct Case {
    int bits;
    int32_t value, luma, chroma;
  };
  const Case cases[] = {
      {8, 256, 16, 144},        {8, 263, 16, 144},   {8, 264, 17, 145},      {8, -8, 0, 128},
      {8, -9, 0, 127},          {8, 4087, 255, 255}, {8, 5000, 255, 255},    {8, -3000, 0, 0},
      {10, 1, 0, 512},          {10, 2, 1, 513},     {10, -2, 0, 512},       {10, -3, 0, 511},
      {12, 4095, 4095, 4095},   {12, -1, 0, 2047},   {12, 5000, 4095, 4095}, {16, 256, 4096, 36864},
      {16, 4095, 65520, 65535}, {16, -1, 0, 32752},  {16, -2048, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LumaFromFilter(c.value, c.bits), c.luma) << c.bits << "-bit " << c.value;
    EXPECT_EQ(ChromaFromFilter(c.value, c.bits), c.chroma) << c.bits << "-bit " << c.value;
  }
}

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  return std::vector<uint8_t>(values.begin(), values.end());
}

// Only what the filter changed is rewritten; chroma comes back as the rounded mean of the
// pixels that share a sample.
TEST(PixelConvert, OnlyChangedSamplesAreRewritten) {
  std::string error;
  {
    const SampleLayout format = *ParseY4mHeader("YUV4MPEG2 W3 H2 C420", &error);
    // Y 3x2, then Cb 2x1, Cr 2x1.
    std::vector<uint8_t> samples = Bytes({10, 20, 30, 40, 50, 60, 100, 110, 200, 210});
    std::vector<YcPixel> pixels(6);
    Y4mToFilter(format, samples.data(), pixels.data());
    EXPECT_EQ(pixels[4].cb, (100 - 128) * 16);
    EXPECT_EQ(pixels[5].cr, (210 - 128) * 16);
    pixels[1].y += 24;           // 20 + 1.5 steps: rounds up to 22
    pixels[0].cb += 4 * 16 + 2;  // pixels 0, 1, 3, 4 share a Cb sample: its mean rises by 16.5, one step
    pixels[2].cr -= 16;          // pixels 2 and 5 share a Cr sample:
    pixels[5].cr -= 8;           // its mean falls by 12, three quarters of a step
    FilterToY4m(format, pixels.data(), samples.data());
    EXPECT_EQ(samples, Bytes({10, 22, 30, 40, 50, 60, 101, 110, 200, 209}));
  }
  {
    // 16 bits: the filter sees only the top 12, yet untouched samples keep their low bits.
    const SampleLayout format = *ParseY4mHeader("YUV4MPEG2 W2 H1 Cmono16", &error);
    std::vector<uint8_t> samples = Bytes({0x37, 0x12, 0xcd, 0xab});
    std::vector<YcPixel> pixels(2);
    Y4mToFilter(format, samples.data(), pixels.data());
    EXPECT_EQ(pixels[0].y, 0x123);
    EXPECT_EQ(pixels[1].y, 0xabc);
    EXPECT_EQ(pixels[0].cb, 0);
    pixels[0].y += 1;
    FilterToY4m(format, pixels.data(), samples.data());
    EXPECT_EQ(samples, Bytes({0x40, 0x12, 0xcd, 0xab}));
  }
}

// Frames the filter leaves alone (here: the same picture again and again) come out of
// `kalvento denoise` byte for byte, header tags and FRAME parameters included.
TEST(PixelConvert, UnchangedFramesRoundTripInEveryFormat) {
  const char* colourspaces[] = {"420jpeg", "420mpeg2", "420paldv", "420",    "411",    "422",    "444",
                                "mono",    "420p9",    "420p10",   "422p10", "444p10", "420p12", "422p12",
                                "444p12",  "mono12",   "420p14",   "420p16", "422p16", "444p16", "mono16"};
  TempDir dir;
  for (const char* colourspace : colourspaces) {
    const std::string header = std::string("YUV4MPEG2 W35 H21 F25:1 Ib A59:54 C") + colourspace + " XYSCSS=ANY XOTHER";
    std::string error;
    const auto format = ParseY4mHeader(header, &error);
    ASSERT_TRUE(format) << error;
    std::string picture = RandomBytes(static_cast<size_t>(format->FrameBytes()), 5);
    if (format->bits > 8) {
      // Mostly samples within the depth, every seventh beyond it.
      for (size_t i = 1; i < picture.size(); i += 2) {
        if (i % 7 != 1) picture[i] = static_cast<char>(picture[i] & ((1 << (format->bits - 8)) - 1));
      }
    }
    const std::string input =
        header + "\nFRAME\n" + picture + "FRAME Ib XMARK=1\n" + picture + "FRAME\n" + picture + "FRAME\n" + picture;
    WriteFile(dir.path() / "in.y4m", input);
    const auto run =
        Kalvento({"denoise", (dir.path() / "in.y4m").string(), "-o", (dir.path() / "out.y4m").string(), "-q", "-y"});
    ASSERT_EQ(run.status, 0) << colourspace << ": " << run.err;
    EXPECT_TRUE(ReadFile(dir.path() / "out.y4m") == input) << colourspace;
  }
}

}  // namespace
}  // namespace kalvento::video
