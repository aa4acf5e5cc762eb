// SPDX-License-Identifier: LGPL-2.1-or-later
// The scalar references of the blend-row and luma-row kernels, and filling their table entries.
#include "dsp/blend_rows.h"

#include "dsp/kernels.h"
#include "dsp/motion_blocks.h"
#include "dsp/sample_rules.h"
#if defined(__i386__) || defined(__x86_64__)
#include "dsp/x86/blend_rows_x86.h"
#endif

namespace kalvento {

// Cb and Cr are skipped, not blended, when chromaWeight is 0, so chroma keeps the incoming frame's
// samples.
void BlendFixedRowScalar(YcPixel* pixels, const YcPixel* history, int32_t count, int32_t lumaWeight,
                         int32_t chromaWeight) noexcept {
  for (int32_t x = 0; x < count; ++x) {
    YcPixel& p = pixels[x];
    const YcPixel& h = history[x];
    p.y = BlendSample(p.y, h.y, lumaWeight);
    if (chromaWeight != 0) {
      p.cb = BlendSample(p.cb, h.cb, chromaWeight);
      p.cr = BlendSample(p.cr, h.cr, chromaWeight);
    }
  }
}

// Threshold 0 hands the row to the fixed blend, with the strengths used as weights. Otherwise each
// pixel gets its own weights from AdaptiveWeights on the pixel and its history, and a chroma
// weight of 0 again leaves Cb and Cr as they were.
void BlendAdaptiveRowScalar(YcPixel* pixels, const YcPixel* history, int32_t count, const BlendRule& rule) noexcept {
  if (rule.threshold == 0) {
    BlendFixedRowScalar(pixels, history, count, rule.lumaStrength, rule.chromaStrength);
    return;
  }
  for (int32_t x = 0; x < count; ++x) {
    YcPixel& p = pixels[x];
    const YcPixel& h = history[x];
    const BlendWeights w = AdaptiveWeights(p, h, rule.lumaStrength, rule.chromaStrength, rule.threshold);
    p.y = BlendSample(p.y, h.y, w.luma);
    if (w.chroma != 0) {
      p.cb = BlendSample(p.cb, h.cb, w.chroma);
      p.cr = BlendSample(p.cr, h.cr, w.chroma);
    }
  }
}

void BlendMotionRowScalar(YcPixel* pixels, const YcPixel* historyRow, ptrdiff_t pitch, const int32_t* vectorX,
                          const int32_t* vectorY, int32_t blocks, int32_t width, const BlendRule& rule) noexcept {
  int32_t x = 0;
  // Each block of kMotionBlock pixels reads history at its own displacement. With 16-pixel blocks,
  // block 2 with vector (3, -1) starts at x = 32 and reads from historyRow - pitch + 35.
  for (int32_t b = 0; b < blocks; ++b, x += kMotionBlock) {
    const YcPixel* reference = historyRow + vectorY[b] * pitch + x + vectorX[b];
    BlendAdaptiveRowScalar(pixels + x, reference, kMotionBlock, rule);
  }
  // Outside the whole blocks: the zero vector.
  BlendAdaptiveRowScalar(pixels + x, historyRow + x, width - x, rule);
}

void ExtractLumaRowScalar(const YcPixel* src, uint8_t* dst, int32_t count) noexcept {
  for (int32_t x = 0; x < count; ++x) {
    const int32_t y = src[x].y;
    // Values 0..4095 map to 8 bits by dropping the four low bits: 4000 gives 250, 5000 gives 255
    // and -3 gives 0.
    dst[x] = static_cast<uint8_t>(y < 0 ? 0 : y > 4095 ? 255 : y >> 4);
  }
}

// The scalar entries are set first, so every entry is filled on any CPU. Each higher level the CPU
// reaches then replaces them, except that the AVX-512 level keeps the AVX2 luma extraction.
void InitBlendRows(Kernels* kernels, CpuLevel level) noexcept {
  kernels->blendFixedRow = &BlendFixedRowScalar;
  kernels->blendAdaptiveRow = &BlendAdaptiveRowScalar;
  kernels->blendMotionRow = &BlendMotionRowScalar;
  kernels->extractLumaRow = &ExtractLumaRowScalar;
#if defined(__i386__) || defined(__x86_64__)
  if (level < CpuLevel::kSse2) return;
  kernels->blendFixedRow = &x86::BlendFixedRowSse2;
  kernels->blendAdaptiveRow = &x86::BlendAdaptiveRowSse2;
  kernels->blendMotionRow = &x86::BlendMotionRowSse2;
  kernels->extractLumaRow = &x86::ExtractLumaRowSse2;
  if (level < CpuLevel::kAvx2) return;
  kernels->blendFixedRow = &x86::BlendFixedRowAvx2;
  kernels->blendAdaptiveRow = &x86::BlendAdaptiveRowAvx2;
  kernels->blendMotionRow = &x86::BlendMotionRowAvx2;
  kernels->extractLumaRow = &x86::ExtractLumaRowAvx2;
  if (level < CpuLevel::kAvx512) return;
  kernels->blendFixedRow = &x86::BlendFixedRowAvx512;
  kernels->blendAdaptiveRow = &x86::BlendAdaptiveRowAvx512;
  kernels->blendMotionRow = &x86::BlendMotionRowAvx512;
#else
  (void)level;
#endif
}

}  // namespace kalvento
