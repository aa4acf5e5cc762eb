// SPDX-License-Identifier: LGPL-2.1-or-later
#include "frei0r/rgba_convert.h"

#include <algorithm>
#include <cstring>

namespace kalvento::frei0r {
namespace {

constexpr int kShift = 16;
constexpr int32_t kHalf = 1 << (kShift - 1);
constexpr int32_t kLumaOffset = 16 * 16;  // 8-bit black (16) on the filter's scale

// Fixed-point coefficients, each a real one times 2^16 rounded to the nearest integer.
struct Coefficients {
  int32_t yr, yg, yb;     // RGB to y - 256
  int32_t cbr, cbg, cbb;  // RGB to cb
  int32_t crr, crg, crb;  // RGB to cr
  int32_t ry;             // y - 256 to R, G and B
  int32_t rcr;            // cr to R
  int32_t gcb, gcr;       // cb, cr to G
  int32_t bcb;            // cb to B
};

constexpr int32_t Fixed(double value) {
  const double scaled = value * (1 << kShift);
  return static_cast<int32_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
}

constexpr Coefficients Make(double kr, double kb) {
  const double kg = 1.0 - kr - kb;
  const double luma = 16.0 * 219.0 / 255.0;
  const double chroma = 16.0 * 224.0 / 255.0;
  const double cbScale = chroma / (2.0 * (1.0 - kb));
  const double crScale = chroma / (2.0 * (1.0 - kr));
  Coefficients c{};
  c.yr = Fixed(luma * kr);
  c.yg = Fixed(luma * kg);
  c.yb = Fixed(luma * kb);
  c.cbr = Fixed(-kr * cbScale);
  c.cbg = Fixed(-kg * cbScale);
  c.cbb = Fixed((1.0 - kb) * cbScale);
  c.crr = Fixed((1.0 - kr) * crScale);
  c.crg = Fixed(-kg * crScale);
  c.crb = Fixed(-kb * crScale);
  c.ry = Fixed(1.0 / luma);
  c.rcr = Fixed(2.0 * (1.0 - kr) / chroma);
  c.gcb = Fixed(-2.0 * kb * (1.0 - kb) / (kg * chroma));
  c.gcr = Fixed(-2.0 * kr * (1.0 - kr) / (kg * chroma));
  c.bcb = Fixed(2.0 * (1.0 - kb) / chroma);
  return c;
}

constexpr Coefficients kBt601 = Make(0.299, 0.114);
constexpr Coefficients kBt709 = Make(0.2126, 0.0722);

const Coefficients& For(Matrix matrix) { return matrix == Matrix::kBt709 ? kBt709 : kBt601; }

// Rounded half up; >> of a negative value is an arithmetic shift in C++20.
inline int32_t Round(int32_t fixed) { return (fixed + kHalf) >> kShift; }

inline uint8_t ToByte(int32_t fixed) { return static_cast<uint8_t>(std::clamp(Round(fixed), 0, 255)); }

inline KalventoPixel Forward(const Coefficients& c, int32_t r, int32_t g, int32_t b) {
  KalventoPixel pixel;
  pixel.y = static_cast<int16_t>(kLumaOffset + Round(c.yr * r + c.yg * g + c.yb * b));
  pixel.cb = static_cast<int16_t>(Round(c.cbr * r + c.cbg * g + c.cbb * b));
  pixel.cr = static_cast<int16_t>(Round(c.crr * r + c.crg * g + c.crb * b));
  return pixel;
}

// The filter's samples lie in int16 and every product below stays far inside int32.
inline void Backward(const Coefficients& c, const KalventoPixel& pixel, uint8_t rgb[3]) {
  const int32_t luma = c.ry * (pixel.y - kLumaOffset);
  rgb[0] = ToByte(luma + c.rcr * pixel.cr);
  rgb[1] = ToByte(luma + c.gcb * pixel.cb + c.gcr * pixel.cr);
  rgb[2] = ToByte(luma + c.bcb * pixel.cb);
}

}  // namespace

KalventoPixel RgbToFilter(Matrix matrix, uint8_t r, uint8_t g, uint8_t b) { return Forward(For(matrix), r, g, b); }

void FilterToRgb(Matrix matrix, const KalventoPixel& pixel, uint8_t rgb[3]) { Backward(For(matrix), pixel, rgb); }

void RgbaToFilter(Matrix matrix, const uint8_t* rgba, KalventoPixel* pixels, size_t count) {
  const Coefficients& c = For(matrix);
  for (size_t i = 0; i < count; ++i, rgba += 4) pixels[i] = Forward(c, rgba[0], rgba[1], rgba[2]);
}

void FilterToRgba(Matrix matrix, const KalventoPixel* pixels, const uint8_t* input, uint8_t* output, size_t count) {
  const Coefficients& c = For(matrix);
  for (size_t i = 0; i < count; ++i, input += 4, output += 4) {
    const KalventoPixel original = Forward(c, input[0], input[1], input[2]);
    const KalventoPixel& pixel = pixels[i];
    if (pixel.y == original.y && pixel.cb == original.cb && pixel.cr == original.cr) {
      if (output != input) std::memcpy(output, input, 4);
      continue;
    }
    uint8_t rgb[3];
    Backward(c, pixel, rgb);
    output[0] = rgb[0];
    output[1] = rgb[1];
    output[2] = rgb[2];
    output[3] = input[3];
  }
}

}  // namespace kalvento::frei0r
