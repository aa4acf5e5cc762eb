// SPDX-License-Identifier: LGPL-2.1-or-later
// Kernels for the per-pixel blends and the luma reduction, one row at a time, with their
// plain scalar references. Every kernel gives the same bytes as its reference.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/host_records.h"
#include "dsp/cpu.h"

namespace kalvento {

// How the vector kernels divide. BlendSample's quotient n / d (n the 32-bit wrapping
// numerator, d = level^2 + weight in 1..2^24 + 200) and AdaptiveWeights' quotients have no
// integer vector instruction; they are computed in floating point, exactly:
//
// - Let x = n / d be a quotient of integers, both exactly representable, and x' the
//   computed quotient. In any rounding mode (a host may leave any set) |x' - x| < 2 u |x|,
//   with u = 2^-53 in double and 2^-24 in float. If x is whole, x' = x. If not, x lies at
//   least 1 / d from every whole number, and |x' - x| < 2 u |n| / d < 1 / d whenever
//   |n| < 1 / (2 u): x' then lies strictly between the same two whole numbers as x, so
//   truncating x' (or taking its floor) gives exactly what integer division gives, and x'
//   is whole exactly when x is.
// - Double (|n| < 2^52) covers every 32-bit numerator: the general path, for any samples,
//   divides the wrapped numerator as it is.
// - Float (|n| < 2^23) covers the fast path, taken when every sample of a chunk lies in
//   -4096..4096. There nothing wraps (|c * s| <= 2^12 * 2^18), and with
//   n = c * d + (h - c) * w the floor of n / d is c + floor(m / d) with m = (h - c) * w,
//   |m| <= 8192 * 200 < 2^21; where that is negative and m / d is not whole, truncation
//   toward zero is one more.
// - AdaptiveWeights' divisions have small numerators: D = sum * 128 / threshold with the
//   weighted difference sum capped at 32767 (every sum above 30002 gives D > 12800, and so
//   the weights 1 and 0, at any threshold up to 300), computed as sum / (threshold / 128),
//   both exact, which rounds the same real quotient; then strength * 128 / D <= 12800 / D.
// - The general path's quotient always fits 16 bits: when d < 65536, |level| <= 255 and
//   the numerator cannot wrap (|c * s| + |h * w| < 2^31), so the quotient lies between c
//   and h; otherwise -2^31 / 2^16 <= n / d < 2^31 / 2^16.
// No lane divides by zero (a chroma weight 0 computes with 1 and keeps the sample; where D
// is 0 the weights divide by infinity, or not at all) and no conversion overflows, so a
// host that unmasks those exceptions is not disturbed either.
// The tests in tests/unit/dsp/blend_rows_test.cpp check these facts over the values that occur.

// The per-pixel rule of the adaptive and motion-compensated blends: threshold 0 blends
// every pixel with the fixed weights (lumaStrength, chromaStrength); otherwise each pixel
// takes AdaptiveWeights. Ranges as the settings reader clamps them: lumaStrength 1..100,
// chromaStrength 0..100, threshold 0..300.
struct BlendRule {
  int32_t lumaStrength;
  int32_t chromaStrength;
  int32_t threshold;
};

// Blends pixels[0, count) with history[0, count) by BlendSample: luma with lumaWeight
// (1..200), Cb and Cr with chromaWeight (0..200; 0 leaves them unchanged).
using BlendFixedRowFn = void (*)(YcPixel* pixels, const YcPixel* history, int32_t count, int32_t lumaWeight,
                                 int32_t chromaWeight) noexcept;

// Blends pixels[0, count) with history[0, count) by `rule`.
using BlendAdaptiveRowFn = void (*)(YcPixel* pixels, const YcPixel* history, int32_t count,
                                    const BlendRule& rule) noexcept;

// One image row of the motion-compensated blend by `rule`: pixel x < 16 * blocks takes
// the vector (vectorX[x / 16], vectorY[x / 16]) and is blended with history pixel
// historyRow[vy * pitch + x + vx]; the pixels from 16 * blocks to width are blended with
// historyRow[x]. historyRow is the history row of the same line; every displaced pixel
// lies inside the history's image.
using BlendMotionRowFn = void (*)(YcPixel* pixels, const YcPixel* historyRow, ptrdiff_t pitch,
                                  const int32_t* vectorX, const int32_t* vectorY, int32_t blocks, int32_t width,
                                  const BlendRule& rule) noexcept;

// Writes count bytes: y >> 4 for 0 <= y <= 4095, 255 above, 0 below.
using ExtractLumaRowFn = void (*)(const YcPixel* src, uint8_t* dst, int32_t count) noexcept;

// The references.
void BlendFixedRowScalar(YcPixel* pixels, const YcPixel* history, int32_t count, int32_t lumaWeight,
                         int32_t chromaWeight) noexcept;
void BlendAdaptiveRowScalar(YcPixel* pixels, const YcPixel* history, int32_t count, const BlendRule& rule) noexcept;
void BlendMotionRowScalar(YcPixel* pixels, const YcPixel* historyRow, ptrdiff_t pitch, const int32_t* vectorX,
                          const int32_t* vectorY, int32_t blocks, int32_t width, const BlendRule& rule) noexcept;
void ExtractLumaRowScalar(const YcPixel* src, uint8_t* dst, int32_t count) noexcept;

}  // namespace kalvento
