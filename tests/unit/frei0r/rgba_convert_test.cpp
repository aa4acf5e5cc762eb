// SPDX-License-Identifier: LGPL-2.1-or-later
// RGBA to the filter's pixels and back: every colour comes back as itself under both
// matrices, a pixel the filter left alone is its input's four bytes, a changed one takes
// the input's alpha, and the matrix follows the height.
#include "frei0r/rgba_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kalvento::frei0r {
namespace {

// Every colour natively; every 7th under an emulator, where the 2^24 take too long.
#ifdef KALVENTO_PROGRAM_LAUNCHER
constexpr uint32_t kColourStep = 7;
#else
constexpr uint32_t kColourStep = 1;
#endif

TEST(Frei0rRgbaConvert, EveryColourComesBackUnderBothMatrices) {
  for (Matrix matrix : {Matrix::kBt601, Matrix::kBt709}) {
    uint32_t wrong = 0, first = 0;
    for (uint32_t colour = 0; colour < (1u << 24); colour += kColourStep) {
      const uint8_t r = colour >> 16, g = (colour >> 8) & 255, b = colour & 255;
      uint8_t back[3];
      FilterToRgb(matrix, RgbToFilter(matrix, r, g, b), back);
      if (back[0] != r || back[1] != g || back[2] != b) {
        if (wrong++ == 0) first = colour;
      }
    }
    EXPECT_EQ(wrong, 0u) << "first colour lost: " << std::hex << first;
  }
}

TEST(Frei0rRgbaConvert, StudioRangeOnTheFiltersScale) {
  struct Case {
    Matrix matrix;
    uint8_t r, g, b;
    int16_t y, cb, cr;
  };
  // Black and white at 8-bit 16 and 235 times 16, greys without colour, and the primaries'
  // chroma at its extremes (8-bit 16 and 240 around 128, times 16).
  const Case cases[] = {
      {Matrix::kBt601, 0, 0, 0, 256, 0, 0},
      {Matrix::kBt601, 255, 255, 255, 3760, 0, 0},
      {Matrix::kBt709, 128, 128, 128, 2015, 0, 0},
      {Matrix::kBt601, 0, 0, 255, 256 + 399, 1792, -291},
      {Matrix::kBt601, 255, 0, 0, 256 + 1048, -605, 1792},
      {Matrix::kBt709, 255, 0, 0, 256 + 745, -411, 1792},
  };
  for (const Case& c : cases) {
    const KalventoPixel p = RgbToFilter(c.matrix, c.r, c.g, c.b);
    EXPECT_EQ(p.y, c.y) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(p.cb, c.cb) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(p.cr, c.cr) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
  EXPECT_EQ(MatrixForHeight(576), Matrix::kBt601);
  EXPECT_EQ(MatrixForHeight(577), Matrix::kBt709);
}

TEST(Frei0rRgbaConvert, UnchangedPixelsKeepTheirBytesChangedOnesTheirAlpha) {
  const std::vector<uint8_t> input = {10, 20, 30, 0, 200, 100, 50, 77, 255, 255, 255, 255, 0, 0, 0, 128};
  std::vector<KalventoPixel> pixels(4);
  RgbaToFilter(Matrix::kBt601, input.data(), pixels.data(), 4);
  pixels[1].y = static_cast<int16_t>(pixels[1].y + 40);  // the filter changed pixel 1
  pixels[3] = {4095, 0, 0};                              // and pixel 3 beyond white
  for (bool inPlace : {false, true}) {
    std::vector<uint8_t> output = inPlace ? input : std::vector<uint8_t>(16, 0xee);
    FilterToRgba(Matrix::kBt601, pixels.data(), input.data(), output.data(), 4);
    EXPECT_EQ(0, std::memcmp(&output[0], &input[0], 4));
    EXPECT_EQ(0, std::memcmp(&output[8], &input[8], 4));
    uint8_t brighter[3];
    FilterToRgb(Matrix::kBt601, pixels[1], brighter);
    EXPECT_EQ(std::vector<uint8_t>(output.begin() + 4, output.begin() + 8),
              (std::vector<uint8_t>{brighter[0], brighter[1], brighter[2], 77}));
    EXPECT_EQ(std::vector<uint8_t>(output.begin() + 12, output.end()), (std::vector<uint8_t>{255, 255, 255, 128}));
  }
}

}  // namespace
}  // namespace kalvento::frei0r
