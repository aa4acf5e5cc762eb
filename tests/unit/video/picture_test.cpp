// SPDX-License-Identifier: LGPL-2.1-or-later
// Tests of the pictures drawn for people: the built-in font, the labelled before/after
// picture with its crop, and the PSNR plot's title, legend and third line.
#include "video/picture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace kalvento {
namespace {

using video::RgbImage;

size_t CountColour(const RgbImage& image, const uint8_t colour[3], int32_t y0 = 0, int32_t y1 = -1) {
  if (y1 < 0) y1 = image.height;
  size_t count = 0;
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      const uint8_t* p =
          &image.rgb[(static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 3];
      count += p[0] == colour[0] && p[1] == colour[1] && p[2] == colour[2];
    }
  }
  return count;
}

// Each printable character has a glyph of its own; other bytes (and a UTF-8 character
// as a whole) are drawn as one '?'.
TEST(Pictures, EveryPrintableCharacterHasItsOwnGlyph) {
  static constexpr uint8_t kInk[3] = {0, 0, 0};
  auto draw = [](const std::string& text) {
    RgbImage image(video::TextWidth(text) + 2, 9, 255);
    video::DrawText(&image, 1, 1, text, kInk);
    return image.rgb;
  };
  std::set<std::vector<uint8_t>> glyphs;
  for (char c = '!'; c <= '~'; ++c) glyphs.insert(draw(std::string(1, c)));
  EXPECT_EQ(glyphs.size(), 94u);  // '!' to '~'; the space is blank
  EXPECT_EQ(draw("\x01"), draw("?"));
  EXPECT_EQ(draw("\xc3\xa9"), draw("?"));  // é
  EXPECT_EQ(video::TextWidth("ab\xc3\xa9"), 17);
  EXPECT_EQ(video::TextWidth("ab", 2), 22);
}

// A frame of two flat halves, dark and light, and one detailed patch: the default crop
// finds the patch, not the long edge between the halves.
TEST(Pictures, TheDetailedRegionHoldsTheDetail) {
  const int32_t width = 1920, height = 1080;
  video::SampleLayout format;
  std::string error;
  format = *video::ParseY4mHeader("YUV4MPEG2 W1920 H1080 C420", &error);
  std::vector<uint8_t> frame(static_cast<size_t>(format.FrameBytes()), 128);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) frame[static_cast<size_t>(y * width + x)] = x < 600 ? 20 : 230;
  }
  for (int32_t y = 700; y < 900; ++y) {
    for (int32_t x = 1500; x < 1800; ++x) frame[static_cast<size_t>(y * width + x)] = ((x / 3 + y / 2) % 2) ? 30 : 220;
  }
  const video::Region region = video::DetailedRegion(format, frame.data(), 640, 480);
  EXPECT_EQ(region.width, 640);
  EXPECT_EQ(region.height, 480);
  EXPECT_LE(region.x, 1500);
  EXPECT_GE(region.x + region.width, 1800);
  EXPECT_LE(region.y, 700);
  EXPECT_GE(region.y + region.height, 900);
  EXPECT_LE(region.x + region.width, width);
  EXPECT_LE(region.y + region.height, height);
  // A window larger than the frame is the frame.
  const video::Region whole = video::DetailedRegion(format, frame.data(), 4000, 4000);
  EXPECT_EQ(whole.x, 0);
  EXPECT_EQ(whole.width, width);
  EXPECT_EQ(whole.height, height);
}

// The halves are labelled; a scene cut is said in red and framed in red.
TEST(Pictures, ThePreviewIsLabelled) {
  static constexpr uint8_t kInk[3] = {20, 20, 20};
  static constexpr uint8_t kRed[3] = {200, 30, 30};
  std::string error;
  const video::SampleLayout format = *video::ParseY4mHeader("YUV4MPEG2 W64 H32 Cmono", &error);
  const std::vector<uint8_t> frame(64 * 32, 128);
  const video::VideoInfo info;
  for (const bool cut : {false, true}) {
    video::PreviewText text;
    text.frame = 7;
    text.settings = "preset motion";
    text.sceneCut = cut;
    const RgbImage image =
        video::SideBySide(format, info, frame.data(), frame.data(), video::Region{8, 4, 40, 20}, text);
    EXPECT_EQ(image.width, 2 * 40 + 8);
    const int32_t band = image.height - 20;
    EXPECT_GE(band, 14);
    EXPECT_GT(CountColour(image, kInk, 0, band), 50u) << cut;
    EXPECT_EQ(CountColour(image, kInk, band), 0u) << cut;  // nothing written over the pictures
    EXPECT_EQ(CountColour(image, kRed) > 0, cut);
  }
}

// The plot has a title, a legend with the means, and the unfiltered clip as a grey line.
TEST(Pictures, ThePlotShowsTheUnfilteredClip) {
  static constexpr uint8_t kBlack[3] = {0, 0, 0};
  static constexpr uint8_t kGrey[3] = {150, 150, 150};
  const std::vector<double> luma = {34, 35, 36, 35}, chroma = {38, 39, 38, 39};
  video::PlotText text;
  const RgbImage plain = video::PlotPsnr(luma, chroma, text);
  text.title = "PSNR of out.y4m against clean.y4m";
  text.unfiltered = {30, 30.5, 30, 29.5};
  const RgbImage full = video::PlotPsnr(luma, chroma, text);
  EXPECT_EQ(CountColour(plain, kGrey), 0u);
  EXPECT_GT(CountColour(full, kGrey), 200u);
  EXPECT_GT(CountColour(full, kBlack, 0, 16), CountColour(plain, kBlack, 0, 16) + 100);  // the title
  // Means over the finite values only.
  EXPECT_EQ(video::LegendText("Y", luma), "Y, mean 35.00 dB");
  EXPECT_EQ(video::LegendText("CbCr", {40.0, INFINITY, 41.0}), "CbCr, mean 40.50 dB");
  EXPECT_EQ(video::LegendText("Y", {INFINITY}), "Y, mean inf");
}

}  // namespace
}  // namespace kalvento
