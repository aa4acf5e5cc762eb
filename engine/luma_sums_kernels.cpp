// SPDX-License-Identifier: LGPL-2.1-or-later
// The block sums' scalar kernels and the choice of each level's.
#include "engine/luma_sums_kernels.h"

#include <cstdlib>

namespace kalvento::engine {
namespace {

// Each sum starts from the first luma value widened to 32 bits, so adding the four values cannot
// wrap.
void LumaPairSumsScalar(const YcPixel* row0, const YcPixel* row1, int32_t* sums, int32_t blocks) {
  for (int32_t b = 0; b < blocks; ++b) {
    sums[b] = int32_t{row0[2 * b].y} + row0[2 * b + 1].y + row1[2 * b].y + row1[2 * b + 1].y;
  }
}

// Block b covers bytes 4b to 4b + 3 of four rows, so a sum is at most 16 x 255 = 4080.
void ByteQuadSumsScalar(const uint8_t* row, ptrdiff_t stride, int32_t* sums, int32_t blocks) {
  for (int32_t b = 0; b < blocks; ++b) {
    int32_t sum = 0;
    for (int r = 0; r < 4; ++r) {
      for (int x = 0; x < 4; ++x) sum += row[r * stride + 4 * b + x];
    }
    sums[b] = sum;
  }
}

// There is no widening here: the caller must keep every sum within 32 bits.
void GridPairSumsScalar(const int32_t* row0, const int32_t* row1, int32_t* sums, int32_t blocks) {
  for (int32_t b = 0; b < blocks; ++b) sums[b] = row0[2 * b] + row0[2 * b + 1] + row1[2 * b] + row1[2 * b + 1];
}

int64_t RowDifferenceScalar(const int32_t* a, const int32_t* b, int32_t count) {
  int64_t total = 0;
  // Both values are widened to 64 bits before subtracting, so the difference of any two 32-bit
  // values fits.
  for (int32_t i = 0; i < count; ++i) total += std::abs(int64_t{a[i]} - b[i]);
  return total;
}

// The slots are in the struct's field order: fromPixels, fromBytes, fromGrid, difference.
constexpr LumaSumKernels kScalar{LumaPairSumsScalar, ByteQuadSumsScalar, GridPairSumsScalar, RowDifferenceScalar};

}  // namespace

const LumaSumKernels& ScalarLumaSumKernels() { return kScalar; }

LumaSumKernels LumaSumKernelsFor(CpuLevel level) {
  LumaSumKernels kernels = kScalar;
#if defined(__i386__) || defined(__x86_64__)
  // Levels are compared by their enum order. At kAvx2 both fills run, and whatever the AVX2 fill
  // sets overrides the SSE2 one. At kNone the scalar kernels stay.
  if (static_cast<int32_t>(level) >= static_cast<int32_t>(CpuLevel::kSse2)) FillLumaSumKernelsSse2(&kernels);
  if (static_cast<int32_t>(level) >= static_cast<int32_t>(CpuLevel::kAvx2)) FillLumaSumKernelsAvx2(&kernels);
#else
  (void)level;
#endif
  return kernels;
}

}  // namespace kalvento::engine
