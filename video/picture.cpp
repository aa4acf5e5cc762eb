// SPDX-License-Identifier: LGPL-2.1-or-later
// Drawing the before/after picture and the PSNR plot into RGB buffers.
#include "video/picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kalvento::video {
namespace {

// Samples of one plane, 8-bit or 16-bit little-endian.
int32_t Sample(const uint8_t* plane, size_t i, bool wide) {
  // `i` counts samples, not bytes. A wide sample is read low byte first, so bytes 0x10 0x02 give
  // 0x0210 = 528.
  return wide ? static_cast<int32_t>(plane[2 * i] | (plane[2 * i + 1] << 8)) : static_cast<int32_t>(plane[i]);
}

// Takes a value meant to lie in 0 to 1: 1.02 rounds to 260 and is held at 255, and -0.01 rounds to
// -3 and becomes 0.
uint8_t ToByte(double value) { return static_cast<uint8_t>(std::clamp(std::lround(value * 255.0), 0L, 255L)); }

// A 5 x 7 bitmap font for printable ASCII (32 ' ' to 126 '~'): each row's five dots,
// the leftmost in bit 4, top row first.
constexpr uint8_t kFont[95][7] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  //
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04},  // !
    {0x0a, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00},  // "
    {0x0a, 0x0a, 0x1f, 0x0a, 0x1f, 0x0a, 0x0a},  // #
    {0x04, 0x0f, 0x14, 0x0e, 0x05, 0x1e, 0x04},  // $
    {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03},  // %
    {0x0c, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0d},  // &
    {0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00},  // quote
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02},  // (
    {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08},  // )
    {0x00, 0x04, 0x15, 0x0e, 0x15, 0x04, 0x00},  // *
    {0x00, 0x04, 0x04, 0x1f, 0x04, 0x04, 0x00},  // +
    {0x00, 0x00, 0x00, 0x00, 0x0c, 0x04, 0x08},  // ,
    {0x00, 0x00, 0x00, 0x1f, 0x00, 0x00, 0x00},  // -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x0c},  // .
    {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00},  // /
    {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e},  // 0
    {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e},  // 1
    {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f},  // 2
    {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e},  // 3
    {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02},  // 4
    {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e},  // 5
    {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e},  // 6
    {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e},  // 8
    {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c},  // 9
    {0x00, 0x0c, 0x0c, 0x00, 0x0c, 0x0c, 0x00},  // :
    {0x00, 0x0c, 0x0c, 0x00, 0x0c, 0x04, 0x08},  // ;
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02},  // <
    {0x00, 0x00, 0x1f, 0x00, 0x1f, 0x00, 0x00},  // =
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08},  // >
    {0x0e, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04},  // ?
    {0x0e, 0x11, 0x01, 0x0d, 0x15, 0x15, 0x0e},  // @
    {0x0e, 0x11, 0x11, 0x11, 0x1f, 0x11, 0x11},  // A
    {0x1e, 0x11, 0x11, 0x1e, 0x11, 0x11, 0x1e},  // B
    {0x0e, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0e},  // C
    {0x1c, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1c},  // D
    {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x1f},  // E
    {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x10},  // F
    {0x0e, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0f},  // G
    {0x11, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11},  // H
    {0x0e, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0e},  // I
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0c},  // J
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},  // K
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1f},  // L
    {0x11, 0x1b, 0x15, 0x15, 0x11, 0x11, 0x11},  // M
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11},  // N
    {0x0e, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e},  // O
    {0x1e, 0x11, 0x11, 0x1e, 0x10, 0x10, 0x10},  // P
    {0x0e, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0d},  // Q
    {0x1e, 0x11, 0x11, 0x1e, 0x14, 0x12, 0x11},  // R
    {0x0f, 0x10, 0x10, 0x0e, 0x01, 0x01, 0x1e},  // S
    {0x1f, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // T
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e},  // U
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0a, 0x04},  // V
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0a},  // W
    {0x11, 0x11, 0x0a, 0x04, 0x0a, 0x11, 0x11},  // X
    {0x11, 0x11, 0x0a, 0x04, 0x04, 0x04, 0x04},  // Y
    {0x1f, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1f},  // Z
    {0x0e, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0e},  // [
    {0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00},  // backslash
    {0x0e, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0e},  // ]
    {0x04, 0x0a, 0x11, 0x00, 0x00, 0x00, 0x00},  // ^
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1f},  // _
    {0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00},  // `
    {0x00, 0x00, 0x0e, 0x01, 0x0f, 0x11, 0x0f},  // a
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1e},  // b
    {0x00, 0x00, 0x0e, 0x10, 0x10, 0x11, 0x0e},  // c
    {0x01, 0x01, 0x0d, 0x13, 0x11, 0x11, 0x0f},  // d
    {0x00, 0x00, 0x0e, 0x11, 0x1f, 0x10, 0x0e},  // e
    {0x06, 0x09, 0x08, 0x1c, 0x08, 0x08, 0x08},  // f
    {0x00, 0x0f, 0x11, 0x11, 0x0f, 0x01, 0x0e},  // g
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11},  // h
    {0x04, 0x00, 0x0c, 0x04, 0x04, 0x04, 0x0e},  // i
    {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0c},  // j
    {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12},  // k
    {0x0c, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0e},  // l
    {0x00, 0x00, 0x1a, 0x15, 0x15, 0x11, 0x11},  // m
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11},  // n
    {0x00, 0x00, 0x0e, 0x11, 0x11, 0x11, 0x0e},  // o
    {0x00, 0x00, 0x1e, 0x11, 0x1e, 0x10, 0x10},  // p
    {0x00, 0x00, 0x0d, 0x13, 0x0f, 0x01, 0x01},  // q
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10},  // r
    {0x00, 0x00, 0x0e, 0x10, 0x0e, 0x01, 0x1e},  // s
    {0x08, 0x08, 0x1c, 0x08, 0x08, 0x09, 0x06},  // t
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0d},  // u
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0a, 0x04},  // v
    {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0a},  // w
    {0x00, 0x00, 0x11, 0x0a, 0x04, 0x0a, 0x11},  // x
    {0x00, 0x00, 0x11, 0x11, 0x0f, 0x01, 0x0e},  // y
    {0x00, 0x00, 0x1f, 0x02, 0x04, 0x08, 0x1f},  // z
    {0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02},  // {
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // |
    {0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08},  // }
    {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00},  // ~
};
// Five columns of dots and one blank. TextWidth drops the blank after the last glyph.
constexpr int32_t kGlyphWidth = 6;  // with one column of space

// Fills the half-open box from (x0, y0) up to but not including (x1, y1). Nothing is drawn when x1
// <= x0 or y1 <= y0, and Set clips whatever falls outside the image.
void FillRect(RgbImage* image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const uint8_t colour[3]) {
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) image->Set(x, y, colour);
  }
}

// A line two pixels thick.
void DrawLine(RgbImage* image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const uint8_t colour[3]) {
  // Bresenham's walk, with one error term for both axes. Each point stamps a 2 x 2 square, so the
  // thickness grows right and down. From (0, 0) to (3, 1) it visits (0, 0), (1, 0), (2, 1), (3, 1)
  // and stops on the end point.
  const int32_t dx = std::abs(x1 - x0);
  const int32_t dy = -std::abs(y1 - y0);
  const int32_t sx = x0 < x1 ? 1 : -1;
  const int32_t sy = y0 < y1 ? 1 : -1;
  int32_t err = dx + dy;
  for (;;) {
    FillRect(image, x0, y0, x0 + 2, y0 + 2, colour);
    if (x0 == x1 && y0 == y1) break;
    const int32_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

std::string Number(double value) {
  char text[32];
  // %g gives up to six significant digits with no trailing zeros: 30 prints as 30 and 32.5 as
  // 32.5.
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// A step of 1, 2 or 5 times a power of ten that cuts `span` into at most `most` parts.
double NiceStep(double span, int most) {
  // Starts at the power of ten at or below span/most, then grows by 2, 2.5, 2 in turn until `span`
  // fits. For span 7 and most 6, 7/6 gives 1; seven parts are too many, so 2 is returned. `span`
  // must be positive and finite for the loop to end.
  double step = std::pow(10.0, std::floor(std::log10(span / most)));
  for (int i = 0; span / step > most; ++i) step *= i % 3 == 1 ? 2.5 : 2;  // 1, 2, 5, 10, 20, 50, ...
  return step;
}

}  // namespace

void RgbImage::Set(int32_t x, int32_t y, const uint8_t colour[3]) {
  // Points outside the image are dropped silently. Pixels are rows of three bytes, indexed in
  // size_t so large images do not overflow int.
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  uint8_t* pixel = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
  pixel[0] = colour[0];
  pixel[1] = colour[1];
  pixel[2] = colour[2];
}

// Each dot becomes a scale x scale square, and every glyph advances by kGlyphWidth * scale.
void DrawText(RgbImage* image, int32_t x, int32_t y, const std::string& text, const uint8_t colour[3], int32_t scale) {
  for (const char c : text) {
    const unsigned byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 && byte < 0xc0) continue;  // inside a UTF-8 character: one '?' for all of it
    // Lead bytes of 0xc0 and up, control bytes and 127 all fall to '?' here.
    const uint8_t* rows = kFont[byte >= 32 && byte < 127 ? byte - 32 : '?' - 32];
    for (int32_t row = 0; row < 7; ++row) {
      for (int32_t col = 0; col < 5; ++col) {
        if ((rows[row] >> (4 - col)) & 1) {
          FillRect(image, x + col * scale, y + row * scale, x + (col + 1) * scale, y + (row + 1) * scale, colour);
        }
      }
    }
    x += kGlyphWidth * scale;
  }
}

int32_t TextWidth(const std::string& text, int32_t scale) {
  int32_t glyphs = 0;
  // Counts glyphs as DrawText draws them: every byte but UTF-8 continuation bytes. "30" at scale 1
  // is 2 * 6 - 1 = 11 pixels wide.
  for (const char c : text) glyphs += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return glyphs == 0 ? 0 : (glyphs * kGlyphWidth - 1) * scale;
}

// Converts the part of the frame inside `region` to RGB and places the region's top-left corner at
// (left, top) of `image`. `samples` holds the luma plane, then Cb, then Cr, back to back.
void DrawFrame(const SampleLayout& format, const VideoInfo& info, const uint8_t* samples, const Region& region,
               int32_t left, int32_t top, RgbImage* image) {
  // Luma weights of red and blue.
  double kr = 0.299, kb = 0.114;
  // Matrix 2 picks by height: frames taller than 576 rows use the 0.2126/0.0722 weights, and
  // shorter ones keep the 0.299/0.114 default. Any matrix not named here also keeps the default.
  if (info.matrix == 1 || (info.matrix == 2 && format.height > 576)) {
    kr = 0.2126;
    kb = 0.0722;
  } else if (info.matrix == 9 || info.matrix == 10) {
    kr = 0.2627;
    kb = 0.0593;
  }
  const double kg = 1 - kr - kb;
  const bool wide = format.bits > 8;
  // 1 for 8-bit samples and 4 for 10-bit ones, so the 8-bit levels below scale with depth.
  const double unit = static_cast<double>(int64_t{1} << (format.bits - 8));  // one 8-bit step
  const bool full = info.range == ColourRange::kFull;
  // In limited range, luma runs 16 to 235 and chroma spans 224 around 128, each times `unit`. With
  // 8 bits, Y = 235 maps to (235 - 16) / 219 = 1, white.
  const double lumaZero = full ? 0 : 16 * unit;
  const double lumaSpan = full ? 255 * unit : 219 * unit;
  const double chromaSpan = full ? 255 * unit : 224 * unit;
  const double middle = 128 * unit;
  const size_t width = static_cast<size_t>(format.width);
  const size_t chromaWidth = static_cast<size_t>(format.ChromaWidth());
  const size_t luma = static_cast<size_t>(format.LumaSamples()) * static_cast<size_t>(format.BytesPerSample());
  const size_t chroma = static_cast<size_t>(format.ChromaSamples()) * static_cast<size_t>(format.BytesPerSample());
  const uint8_t* cbPlane = samples + luma;
  const uint8_t* crPlane = samples + luma + chroma;
  // The region is clipped to the frame. A negative corner starts the loops at 0, but the offset
  // into `image` still subtracts region.x and region.y, so pixels keep their places.
  const int32_t rowEnd = std::min(format.height, region.y + region.height);
  const int32_t columnEnd = std::min(format.width, region.x + region.width);
  for (int32_t row = std::max(0, region.y); row < rowEnd; ++row) {
    for (int32_t x = std::max(0, region.x); x < columnEnd; ++x) {
      const double y =
          (Sample(samples, static_cast<size_t>(row) * width + static_cast<size_t>(x), wide) - lumaZero) / lumaSpan;
      double cb = 0, cr = 0;
      // A mono frame keeps cb and cr at 0, which gives grey.
      if (!format.mono) {
        const size_t c = (static_cast<size_t>(row) >> format.chromaShiftY) * chromaWidth +
                         (static_cast<size_t>(x) >> format.chromaShiftX);
        cb = (Sample(cbPlane, c, wide) - middle) / chromaSpan;
        cr = (Sample(crPlane, c, wide) - middle) / chromaSpan;
      }
      // Inverts Y = kr R + kg G + kb B, with Cb and Cr scaled to about -0.5 to 0.5; green comes
      // last, from the luma equation.
      const double r = y + 2 * (1 - kr) * cr;
      const double b = y + 2 * (1 - kb) * cb;
      const double g = (y - kr * r - kb * b) / kg;
      const uint8_t colour[3] = {ToByte(r), ToByte(g), ToByte(b)};
      image->Set(left + x - region.x, top + row - region.y, colour);
    }
  }
}

// Returns the width x height window, each size clamped to 1 and the frame, whose 16 x 16 blocks
// hold the most summed luma variance.
Region DetailedRegion(const SampleLayout& format, const uint8_t* samples, int32_t width, int32_t height) {
  constexpr int32_t kBlock = 16;
  width = std::clamp(width, 1, format.width);
  height = std::clamp(height, 1, format.height);
  // Detail is variation within small areas: the luma variance of each 16 x 16 block (the
  // blocks at the right and bottom edges hold what is left), summed over the window, so
  // that texture counts and a single large edge between flat areas does not.
  const int32_t columns = (format.width + kBlock - 1) / kBlock;
  const int32_t rows = (format.height + kBlock - 1) / kBlock;
  // One extra column and row of zeros at the top and left let the prefix sums and window sums read
  // (r - 1, c - 1) without a bounds test.
  const size_t stride = static_cast<size_t>(columns) + 1;
  std::vector<double> sum(static_cast<size_t>(columns) * static_cast<size_t>(rows), 0.0), squares(sum.size(), 0.0),
      count(sum.size(), 0.0);
  const bool wide = format.bits > 8;
  for (int32_t y = 0; y < format.height; ++y) {
    const size_t rowAt = static_cast<size_t>(y / kBlock) * static_cast<size_t>(columns);
    for (int32_t x = 0; x < format.width; ++x) {
      const double v =
          Sample(samples, static_cast<size_t>(y) * static_cast<size_t>(format.width) + static_cast<size_t>(x), wide);
      const size_t at = rowAt + static_cast<size_t>(x / kBlock);
      sum[at] += v;
      squares[at] += v * v;
      count[at] += 1;
    }
  }
  // Prefix sums of the block variances: entry (r, c) holds the blocks above and left of it.
  std::vector<double> table(stride * (static_cast<size_t>(rows) + 1), 0.0);
  for (size_t r = 1; r <= static_cast<size_t>(rows); ++r) {
    for (size_t c = 1; c <= static_cast<size_t>(columns); ++c) {
      const size_t block = (r - 1) * static_cast<size_t>(columns) + (c - 1);
      const double mean = sum[block] / count[block];
      const size_t at = r * stride + c;
      // The variance is the mean square less the squared mean. The blocks to the left and above
      // are added, less their overlap, which would otherwise count twice.
      table[at] =
          squares[block] / count[block] - mean * mean + table[at - 1] + table[at - stride] - table[at - stride - 1];
    }
  }
  auto at = [&](int32_t r, int32_t c) { return table[static_cast<size_t>(r) * stride + static_cast<size_t>(c)]; };
  // Windows on the 16-pixel grid, scored by the blocks they cover.
  Region best{0, 0, width, height};
  double bestDetail = -1;
  // Windows start only at multiples of 16 and must fit wholly. x = 0 and y = 0 always fit, since
  // the size was clamped to the frame, so `best` is always a scored window. The first window,
  // topmost then leftmost, wins ties.
  for (int32_t y = 0; y + height <= format.height; y += kBlock) {
    for (int32_t x = 0; x + width <= format.width; x += kBlock) {
      const int32_t r0 = y / kBlock, c0 = x / kBlock;
      // Only blocks wholly inside count, but at least one: y = 0 with height 100 covers block rows
      // 0 to 5, which are pixels 0 to 95.
      const int32_t r1 = std::max(r0 + 1, (y + height) / kBlock), c1 = std::max(c0 + 1, (x + width) / kBlock);
      // Inclusion-exclusion over the prefix table sums the blocks in rows r0 to r1 - 1 and columns
      // c0 to c1 - 1.
      const double detail = at(r1, c1) - at(r0, c1) - at(r1, c0) + at(r0, c0);
      if (detail > bestDetail) {
        bestDetail = detail;
        best = {x, y, width, height};
      }
    }
  }
  return best;
}

namespace {

// `from` turned as the video is shown, with its top-left corner at (`left`, `top`) of `to`.
void PasteTurned(const RgbImage& from, const DisplayTurn& turn, int32_t left, int32_t top, RgbImage* to) {
  // Swap transposes, so the turned image takes the stored height as its width; the flips then
  // mirror the source position. For a 4 x 2 source with swap and flipX, destination (1, 3) reads
  // source column 4 - 1 - 3 = 0, row 1.
  const int32_t width = turn.swap ? from.height : from.width;
  const int32_t height = turn.swap ? from.width : from.height;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      int32_t fromX = turn.swap ? y : x;
      int32_t fromY = turn.swap ? x : y;
      if (turn.flipX) fromX = from.width - 1 - fromX;
      if (turn.flipY) fromY = from.height - 1 - fromY;
      to->Set(
          left + x, top + y,
          &from.rgb[(static_cast<size_t>(fromY) * static_cast<size_t>(from.width) + static_cast<size_t>(fromX)) * 3]);
    }
  }
}

}  // namespace

RgbImage SideBySide(const SampleLayout& format, const VideoInfo& info, const uint8_t* before, const uint8_t* after,
                    const Region& stored, const PreviewText& text) {
  static constexpr uint8_t kInk[3] = {20, 20, 20};
  static constexpr uint8_t kRed[3] = {200, 30, 30};
  constexpr int32_t kGap = 8;
  // The halves are drawn as the video is shown (a phone's clip upright), the crop's
  // corner still named in stored pixels.
  const DisplayTurn& turn = info.display;
  // The crop's corner stays in stored pixels, while its size becomes the shown size, swapped for a
  // quarter turn.
  const Region region{stored.x, stored.y, turn.swap ? stored.height : stored.width,
                      turn.swap ? stored.width : stored.height};
  // Text and frame lines double once the shown crop is 360 pixels wide or more.
  const int32_t scale = region.width >= 360 ? 2 : 1;
  const int32_t line = 10 * scale;
  const std::string left[2] = {
      "before, frame " + std::to_string(text.frame),
      text.crop ? "100% crop at " + std::to_string(region.x) + "," + std::to_string(region.y) : ""};
  const std::string right[2] = {"after, " + text.settings, text.sceneCut ? "scene cut: passed unfiltered" : ""};
  // A second line appears only when there is a crop or a scene cut to report.
  const int32_t lines = left[1].empty() && right[1].empty() ? 1 : 2;
  // The text band above the pictures: with scale 2 and two lines it is 2 * 20 + 8 = 48 pixels.
  const int32_t band = lines * line + 4 * scale;
  RgbImage image(2 * region.width + kGap, region.height + band, 255);
  if (turn.Any()) {
    // The crop is drawn upright into its own buffer and then pasted turned. The same buffer is
    // reused for the after frame.
    RgbImage half(stored.width, stored.height);
    DrawFrame(format, info, before, stored, 0, 0, &half);
    PasteTurned(half, turn, 0, band, &image);
    DrawFrame(format, info, after, stored, 0, 0, &half);
    PasteTurned(half, turn, region.width + kGap, band, &image);
  } else {
    DrawFrame(format, info, before, stored, 0, band, &image);
    DrawFrame(format, info, after, stored, region.width + kGap, band, &image);
  }
  for (int32_t i = 0; i < lines; ++i) {
    const int32_t y = 3 * scale + i * line;
    DrawText(&image, 2 * scale, y, left[i], kInk, scale);
    // Only the second right-hand line, the scene-cut note, is red.
    DrawText(&image, region.width + kGap + 2 * scale, y, right[i], i == 1 ? kRed : kInk, scale);
  }
  if (text.sceneCut) {  // a red frame around the unfiltered half
    // Four bars, 2 * scale thick, along the inside edges of the after half.
    const int32_t x0 = region.width + kGap, x1 = 2 * region.width + kGap, y0 = band, y1 = band + region.height;
    const int32_t w = 2 * scale;
    FillRect(&image, x0, y0, x1, y0 + w, kRed);
    FillRect(&image, x0, y1 - w, x1, y1, kRed);
    FillRect(&image, x0, y0, x0 + w, y1, kRed);
    FillRect(&image, x1 - w, y0, x1, y1, kRed);
  }
  return image;
}

std::string LegendText(const std::string& name, const std::vector<double>& values) {
  // Only finite values count: {40, inf, 42} gives "Y, mean 41.00 dB", and values that are all
  // infinite give "mean inf".
  double sum = 0;
  size_t finite = 0;
  for (const double v : values) {
    if (std::isfinite(v)) {
      sum += v;
      ++finite;
    }
  }
  if (finite == 0) return name + ", mean inf";
  char mean[48];
  std::snprintf(mean, sizeof mean, ", mean %.2f dB", sum / static_cast<double>(finite));
  return name + mean;
}

RgbImage PlotPsnr(const std::vector<double>& luma, const std::vector<double>& chroma, const PlotText& text) {
  constexpr int32_t kWidth = 720, kHeight = 360;
  // The plot area lies between kLeft and kRight across and between kTop and kBottom down. The
  // margins hold the labels, title and legend.
  constexpr int32_t kLeft = 52, kRight = kWidth - 16, kTop = 40, kBottom = kHeight - 36;
  static constexpr uint8_t kBlack[3] = {0, 0, 0};
  static constexpr uint8_t kGrid[3] = {225, 225, 225};
  static constexpr uint8_t kLuma[3] = {31, 90, 200};
  static constexpr uint8_t kChroma[3] = {235, 120, 20};
  static constexpr uint8_t kUnfiltered[3] = {150, 150, 150};
  const std::vector<double>& unfiltered = text.unfiltered;
  RgbImage image(kWidth, kHeight, 255);

  // The decibel range: whole steps around every finite value, at least one step.
  double low = INFINITY, high = -INFINITY;
  for (const std::vector<double>* series : {&luma, &chroma, &unfiltered}) {
    for (const double v : *series) {
      if (std::isfinite(v)) {
        low = std::min(low, v);
        high = std::max(high, v);
      }
    }
  }
  if (!std::isfinite(low)) low = high = 100;  // identical clips: nothing but infinity
  // The first step rounds the range out, and the step is chosen again on the widened range. Values
  // 31.2 to 38.9 give step 2, the range 30 to 40, then step 2 again, so grid lines fall at 30, 32,
  // ..., 40. A single value still gets a range of one whole step.
  double step = NiceStep(std::max(high - low, 0.5), 6);
  low = std::floor(low / step) * step;
  high = std::max(std::ceil(high / step) * step, low + step);
  step = NiceStep(high - low, 6);

  const size_t frames = std::max({luma.size(), chroma.size(), unfiltered.size()});
  // At least 1, so px never divides by zero and a lone frame sits at the left axis.
  const double lastFrame = frames > 1 ? static_cast<double>(frames - 1) : 1.0;
  auto px = [&](double frame) {
    return kLeft + static_cast<int32_t>(std::lround(frame / lastFrame * (kRight - kLeft)));
  };
  auto py = [&](double db) {
    // Infinite values, and any NaN, plot on the top edge, where the highest grid line also lies.
    if (!std::isfinite(db)) return kTop;
    return kBottom - static_cast<int32_t>(std::lround((db - low) / (high - low) * (kBottom - kTop)));
  };

  // Grid lines and labels: decibels on the left, frames below.
  for (double db = low; db <= high + step / 2; db += step) {
    const int32_t y = py(db);
    FillRect(&image, kLeft, y, kRight + 1, y + 1, kGrid);
    const std::string label = Number(db);
    // Labels end 6 pixels left of the axis, and y - 3 centres the 7-row glyphs on the line.
    DrawText(&image, kLeft - 6 - TextWidth(label), y - 3, label, kBlack);
  }
  // The step is at least one frame. 300 frames give lastFrame 299 and a step of 50, with labels 0
  // to 250.
  const double frameStep = std::max(1.0, NiceStep(lastFrame, 10));
  for (double f = 0; f <= lastFrame + 0.5; f += frameStep) {
    const int32_t x = px(f);
    FillRect(&image, x, kTop, x + 1, kBottom, kGrid);
    FillRect(&image, x, kBottom, x + 1, kBottom + 4, kBlack);
    const std::string label = Number(f);
    DrawText(&image, x - TextWidth(label) / 2, kBottom + 8, label, kBlack);
  }
  FillRect(&image, kLeft, kTop, kLeft + 1, kBottom + 1, kBlack);
  FillRect(&image, kLeft, kBottom, kRight + 1, kBottom + 1, kBlack);
  DrawText(&image, 8, 6, text.title, kBlack);
  DrawText(&image, 8, 24, "PSNR dB", kBlack);
  DrawText(&image, (kLeft + kRight) / 2 - TextWidth("frame") / 2, kHeight - 12, "frame", kBlack);

  // The series (the unfiltered clip underneath, luma on top), and their legend at the
  // top right with each line's mean.
  struct Series {
    const std::vector<double>* values;
    const uint8_t* colour;
    const char* name;
  };
  const Series series[] = {{&luma, kLuma, "Y"}, {&chroma, kChroma, "CbCr"}, {&unfiltered, kUnfiltered, "Y unfiltered"}};
  std::string legends[3];
  int32_t legendWidth = 0;
  for (size_t s = 0; s < 3; ++s) {
    if (series[s].values->empty()) continue;
    legends[s] = LegendText(series[s].name, *series[s].values);
    // Each entry takes a 20-pixel swatch and gap, its text, and 16 pixels before the next.
    legendWidth += 20 + TextWidth(legends[s]) + 16;
  }
  // Adding 16 back drops the last entry's trailing gap, so the legend ends at kRight.
  int32_t legend = kRight - legendWidth + 16;
  for (size_t s = 0; s < 3; ++s) {
    if (legends[s].empty()) continue;
    FillRect(&image, legend, 27, legend + 14, 29, series[s].colour);
    // The grey series' name is written in black.
    DrawText(&image, legend + 20, 24, legends[s], series[s].colour == kUnfiltered ? kBlack : series[s].colour);
    legend += 20 + TextWidth(legends[s]) + 16;
  }
  // Walks backwards through `series`, so the unfiltered line is drawn first and luma last, on top.
  for (size_t s = 3; s-- > 0;) {
    const std::vector<double>& values = *series[s].values;
    const uint8_t* colour = series[s].colour;
    // A single value has no segment, so it becomes a 5 x 5 dot.
    if (values.size() == 1) FillRect(&image, px(0) - 2, py(values[0]) - 2, px(0) + 3, py(values[0]) + 3, colour);
    for (size_t i = 1; i < values.size(); ++i) {
      DrawLine(&image, px(static_cast<double>(i - 1)), py(values[i - 1]), px(static_cast<double>(i)), py(values[i]),
               colour);
    }
  }
  return image;
}

}  // namespace kalvento::video
