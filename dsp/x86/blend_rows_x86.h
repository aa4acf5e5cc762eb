// SPDX-License-Identifier: LGPL-2.1-or-later
// The blend-row and luma-row kernels of each x86 instruction set, for the slots of
// dsp/blend_rows.h. Each is defined in the source file of its set and is installed only
// on a processor that has it.
#pragma once

#include "dsp/blend_rows.h"

namespace kalvento::x86 {

// A motion-compensated row as runs, run(x, count, reference): neighbouring blocks with the
// same vector are one run in the frame and in the history; the pixels after the last
// whole block are blended with the history in place.
template <typename Run>
inline void ForEachMotionRun(const YcPixel* historyRow, ptrdiff_t pitch, const int32_t* vectorX,
                             const int32_t* vectorY, int32_t blocks, int32_t width, Run run) {
  constexpr int32_t kBlock = 16;
  int32_t b = 0;
  while (b < blocks) {
    int32_t end = b + 1;
    while (end < blocks && vectorX[end] == vectorX[b] && vectorY[end] == vectorY[b]) ++end;
    const int32_t x = b * kBlock;
    run(x, (end - b) * kBlock, historyRow + vectorY[b] * pitch + x + vectorX[b]);
    b = end;
  }
  const int32_t x = blocks * kBlock;
  if (x < width) run(x, width - x, historyRow + x);
}

void BlendFixedRowSse2(YcPixel* pixels, const YcPixel* history, int32_t count, int32_t lumaWeight,
                       int32_t chromaWeight) noexcept;
void BlendAdaptiveRowSse2(YcPixel* pixels, const YcPixel* history, int32_t count, const BlendRule& rule) noexcept;
void BlendMotionRowSse2(YcPixel* pixels, const YcPixel* historyRow, ptrdiff_t pitch, const int32_t* vectorX,
                        const int32_t* vectorY, int32_t blocks, int32_t width, const BlendRule& rule) noexcept;
void ExtractLumaRowSse2(const YcPixel* src, uint8_t* dst, int32_t count) noexcept;

void BlendFixedRowAvx2(YcPixel* pixels, const YcPixel* history, int32_t count, int32_t lumaWeight,
                       int32_t chromaWeight) noexcept;
void BlendAdaptiveRowAvx2(YcPixel* pixels, const YcPixel* history, int32_t count, const BlendRule& rule) noexcept;
void BlendMotionRowAvx2(YcPixel* pixels, const YcPixel* historyRow, ptrdiff_t pitch, const int32_t* vectorX,
                        const int32_t* vectorY, int32_t blocks, int32_t width, const BlendRule& rule) noexcept;
void ExtractLumaRowAvx2(const YcPixel* src, uint8_t* dst, int32_t count) noexcept;

// No AVX-512 luma row: the AVX2 one already runs at the speed of memory.
void BlendFixedRowAvx512(YcPixel* pixels, const YcPixel* history, int32_t count, int32_t lumaWeight,
                         int32_t chromaWeight) noexcept;
void BlendAdaptiveRowAvx512(YcPixel* pixels, const YcPixel* history, int32_t count, const BlendRule& rule) noexcept;
void BlendMotionRowAvx512(YcPixel* pixels, const YcPixel* historyRow, ptrdiff_t pitch, const int32_t* vectorX,
                          const int32_t* vectorY, int32_t blocks, int32_t width, const BlendRule& rule) noexcept;

}  // namespace kalvento::x86
