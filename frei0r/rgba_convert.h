// SPDX-License-Identifier: LGPL-2.1-or-later
// 8-bit RGBA (what frei0r hosts hand a filter) to the filter's pixels and back.
//
// The matrix is the one the media input tags RGB sources with: BT.601 for frames up to 576
// lines, BT.709 above, limited range. With Kr, Kb the matrix's luma weights and
// L = Kr R + (1 - Kr - Kb) G + Kb B (R, G, B 0..255), the filter's pixel is
//   y  = 256 + L * 16 * 219 / 255
//   cb = (B - L) / (2 (1 - Kb)) * 16 * 224 / 255
//   cr = (R - L) / (2 (1 - Kr)) * 16 * 224 / 255
// (8-bit studio Y'CbCr times 16, the filter's scale), each product rounded from 16-bit fixed
// point, half up. Back, the inverse in 16-bit fixed point, rounded half up and clamped to
// 0..255. The filter's scale keeps four bits below the 8-bit step, so every colour comes
// back as itself (tests check all 2^24 under both matrices).
//
// An output pixel whose filtered value equals its input's converted value is the input's
// own RGBA, bit for bit; alpha always passes from the input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/kalvento.h"

namespace kalvento::frei0r {

enum class Matrix { kBt601, kBt709 };

// BT.601 up to 576 lines, BT.709 above.
constexpr Matrix MatrixForHeight(int32_t height) { return height > 576 ? Matrix::kBt709 : Matrix::kBt601; }

// The bytes of one pixel in memory are R, G, B, A whatever the machine's byte order.
KalventoPixel RgbToFilter(Matrix matrix, uint8_t r, uint8_t g, uint8_t b);
void FilterToRgb(Matrix matrix, const KalventoPixel& pixel, uint8_t rgb[3]);

// `count` pixels of `rgba` (4 bytes each) to `pixels`.
void RgbaToFilter(Matrix matrix, const uint8_t* rgba, KalventoPixel* pixels, size_t count);

// The filter's output `pixels` of the input `input` (4 bytes a pixel) to `output`, which may be
// `input` itself: a pixel equal to its input's converted value copies the input's bytes.
void FilterToRgba(Matrix matrix, const KalventoPixel* pixels, const uint8_t* input, uint8_t* output, size_t count);

}  // namespace kalvento::frei0r
