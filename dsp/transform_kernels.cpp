// SPDX-License-Identifier: LGPL-2.1-or-later
// The transform mode's scalar kernels (the references), and filling their table entries.
#include "dsp/transform_kernels.h"

#include <algorithm>
#include <cstring>

#include "dsp/kernels.h"
#include "dsp/sample_rules.h"

namespace kalvento {

namespace {

constexpr int32_t kSide = 16;
constexpr int32_t kBlockValues = kSide * kSide;

// Butterflies work on unsigned copies of the values (same bits): sums and differences
// wrap modulo 2^32, so the transform is an exact linear map on 32-bit residues and its
// result does not depend on whether an intermediate value left the int32 range (it can
// in the inverse, for differences of samples beyond -4096..4096).

// One butterfly stage of span H along a row of 16 values: in each group of 2H values,
// value j and value j + H become their sum and their difference. Spans are template
// arguments so that every stage unrolls into straight-line code.
template <int32_t H>
inline void RowStage(uint32_t* row) noexcept {
  for (int32_t g = 0; g < kSide; g += 2 * H) {
    for (int32_t j = g; j < g + H; ++j) {
      const uint32_t a = row[j];
      const uint32_t b = row[j + H];
      row[j] = a + b;
      row[j + H] = a - b;
    }
  }
}

// The same stage down all 16 columns at once: rows j and j + H become their sum and
// their difference, element by element. Working on local copies of the two rows tells
// the compiler they do not overlap, so it may vectorise the element loop.
template <int32_t H>
inline void ColumnStage(int32_t* block) noexcept {
  for (int32_t g = 0; g < kSide; g += 2 * H) {
    for (int32_t j = g; j < g + H; ++j) {
      uint32_t upper[kSide];
      uint32_t lower[kSide];
      std::memcpy(upper, block + j * kSide, sizeof upper);
      std::memcpy(lower, block + (j + H) * kSide, sizeof lower);
      for (int32_t k = 0; k < kSide; ++k) {
        const uint32_t a = upper[k];
        const uint32_t b = lower[k];
        upper[k] = a + b;
        lower[k] = a - b;
      }
      std::memcpy(block + j * kSide, upper, sizeof upper);
      std::memcpy(block + (j + H) * kSide, lower, sizeof lower);
    }
  }
}

}  // namespace

void Hadamard16x16(int32_t* block) noexcept {
  for (int32_t r = 0; r < kSide; ++r) {
    uint32_t row[kSide];
    std::memcpy(row, block + r * kSide, sizeof row);
    RowStage<8>(row);
    RowStage<4>(row);
    RowStage<2>(row);
    RowStage<1>(row);
    std::memcpy(block + r * kSide, row, sizeof row);
  }
  ColumnStage<8>(block);
  ColumnStage<4>(block);
  ColumnStage<2>(block);
  ColumnStage<1>(block);
}

void ClipBlock(const int32_t* in, ptrdiff_t inStride, int32_t* out, ptrdiff_t outStride,
               const int32_t* limit) noexcept {
  int32_t block[kBlockValues];
  for (int32_t r = 0; r < kSide; ++r) std::memcpy(block + r * kSide, in + r * inStride, kSide * sizeof(int32_t));
  Hadamard16x16(block);
  // Branch-free: on noisy footage whether a coefficient is clipped is unpredictable.
  for (int32_t i = 0; i < kBlockValues; ++i) block[i] = std::min(std::max(block[i], -limit[i]), limit[i]);
  Hadamard16x16(block);
  for (int32_t r = 0; r < kSide; ++r) {
    for (int32_t k = 0; k < kSide; ++k) out[r * outStride + k] = block[r * kSide + k] >> 8;
  }
}

void LumaDeltaRow(const YcPixel* current, const YcPixel* history, int32_t* delta, int32_t count) noexcept {
  for (int32_t x = 0; x < count; ++x) delta[x] = int32_t{current[x].y} - int32_t{history[x].y};
}

void ApplyDeltaRow(YcPixel* pixels, const YcPixel* history, const int32_t* delta, int32_t count,
                   int32_t chromaStrength) noexcept {
  for (int32_t x = 0; x < count; ++x) {
    // Only the low 16 bits of the difference matter: the stored luma wraps.
    const uint32_t luma = static_cast<uint32_t>(pixels[x].y) - static_cast<uint32_t>(delta[x]);
    pixels[x].y = static_cast<int16_t>(static_cast<uint16_t>(luma));
    if (chromaStrength != 0) {
      pixels[x].cb = BlendSample(pixels[x].cb, history[x].cb, chromaStrength);
      pixels[x].cr = BlendSample(pixels[x].cr, history[x].cr, chromaStrength);
    }
  }
}

void InitTransformKernels(Kernels* kernels, CpuLevel level) noexcept {
  kernels->clipBlock = &ClipBlock;
  kernels->lumaDeltaRow = &LumaDeltaRow;
  kernels->applyDeltaRow = &ApplyDeltaRow;
#if defined(__i386__) || defined(__x86_64__)
  if (level < CpuLevel::kSse2) return;
  kernels->clipBlock = &ClipBlockSse2;
  kernels->lumaDeltaRow = &LumaDeltaRowSse2;
  kernels->applyDeltaRow = &ApplyDeltaRowSse2;
  if (level < CpuLevel::kAvx2) return;
  kernels->clipBlock = &ClipBlockAvx2;
  kernels->lumaDeltaRow = &LumaDeltaRowAvx2;
  kernels->applyDeltaRow = &ApplyDeltaRowAvx2;
  if (level < CpuLevel::kAvx512) return;
  kernels->lumaDeltaRow = &LumaDeltaRowAvx512;
  kernels->applyDeltaRow = &ApplyDeltaRowAvx512;
#else
  (void)level;
#endif
}

}  // namespace kalvento
