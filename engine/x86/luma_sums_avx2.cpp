// SPDX-License-Identifier: LGPL-2.1-or-later
// AVX2 block sums and row differences: 8 blocks or values a step, the row's last few through the scalar kernels. Each
// 128-bit half works as the SSE2 kernel does on its own eight pixels (the lane
// shuffles stay within halves), so pixels 0..7 go to the low halves and 8..15 to the high.
#include <immintrin.h>

#include "engine/luma_sums_kernels.h"

namespace kalvento::engine {
namespace {

// Lanes [a.w, a.x, b.y, b.z] of each half.
#define KALVENTO_PICK(a, b, z, y, x, w) \
  _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(z, y, x, w)))

// Words 8k..8k+7 of pixels 0..7 in the low half, of pixels 8..15 in the high.
inline __m256i Halves(const YcPixel* pixels, int k) {
  const __m128i* low = reinterpret_cast<const __m128i*>(pixels) + k;
  const __m128i* high = reinterpret_cast<const __m128i*>(pixels + 8) + k;
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(low)), _mm_loadu_si128(high), 1);
}

void LumaPairSumsAvx2(const YcPixel* row0, const YcPixel* row1, int32_t* sums, int32_t blocks) {
  const __m256i maskA = _mm256_setr_epi16(1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 1, 0);
  const __m256i maskB = _mm256_setr_epi16(0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 1);
  const __m256i maskC = _mm256_setr_epi16(0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0);
  int32_t b = 0;
  for (; b + 8 <= blocks; b += 8) {
    const YcPixel* p0 = row0 + 2 * b;
    const YcPixel* p1 = row1 + 2 * b;
    const __m256i a =
        _mm256_add_epi32(_mm256_madd_epi16(Halves(p0, 0), maskA), _mm256_madd_epi16(Halves(p1, 0), maskA));
    const __m256i bb =
        _mm256_add_epi32(_mm256_madd_epi16(Halves(p0, 1), maskB), _mm256_madd_epi16(Halves(p1, 1), maskB));
    const __m256i c =
        _mm256_add_epi32(_mm256_madd_epi16(Halves(p0, 2), maskC), _mm256_madd_epi16(Halves(p1, 2), maskC));
    const __m256i bc1 = KALVENTO_PICK(bb, c, 1, 1, 2, 2);       // b2 b2 c1 c1
    const __m256i first = KALVENTO_PICK(a, bc1, 2, 0, 3, 0);    // a0 a3 b2 c1
    const __m256i ab = KALVENTO_PICK(a, bb, 0, 0, 1, 1);        // a1 a1 b0 b0
    const __m256i bc2 = KALVENTO_PICK(bb, c, 2, 2, 3, 3);       // b3 b3 c2 c2
    const __m256i second = KALVENTO_PICK(ab, bc2, 2, 0, 2, 0);  // a1 b0 b3 c2
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + b), _mm256_add_epi32(first, second));
  }
  ScalarLumaSumKernels().fromPixels(row0 + 2 * b, row1 + 2 * b, sums + b, blocks - b);
}

// 32 bytes of each of four rows, as the SSE2 kernel in each half: the unpacks and shuffles
// stay within halves, which leaves blocks 0..3 in the low half and 4..7 in the high, in order.
void ByteQuadSumsAvx2(const uint8_t* row, ptrdiff_t stride, int32_t* sums, int32_t blocks) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ones = _mm256_set1_epi16(1);
  int32_t b = 0;
  for (; b + 8 <= blocks; b += 8) {
    __m256i low = zero, high = zero;
    for (int r = 0; r < 4; ++r) {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + r * stride + 4 * b));
      low = _mm256_add_epi16(low, _mm256_unpacklo_epi8(bytes, zero));
      high = _mm256_add_epi16(high, _mm256_unpackhi_epi8(bytes, zero));
    }
    low = _mm256_madd_epi16(low, ones);
    high = _mm256_madd_epi16(high, ones);
    const __m256i pairs = _mm256_add_epi32(KALVENTO_PICK(low, high, 2, 0, 2, 0), KALVENTO_PICK(low, high, 3, 1, 3, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + b), pairs);
  }
  ScalarLumaSumKernels().fromBytes(row + 4 * b, stride, sums + b, blocks - b);
}

void GridPairSumsAvx2(const int32_t* row0, const int32_t* row1, int32_t* sums, int32_t blocks) {
  int32_t b = 0;
  for (; b + 8 <= blocks; b += 8) {
    const __m256i low = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0 + 2 * b)),
                                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row1 + 2 * b)));
    const __m256i high = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0 + 2 * b + 8)),
                                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row1 + 2 * b + 8)));
    // Per half: the even and odd values of 4 of `low`'s and 4 of `high`'s; the halves'
    // quarters then put back in order.
    const __m256i pairs = _mm256_add_epi32(KALVENTO_PICK(low, high, 2, 0, 2, 0), KALVENTO_PICK(low, high, 3, 1, 3, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + b), _mm256_permute4x64_epi64(pairs, _MM_SHUFFLE(3, 1, 2, 0)));
  }
  ScalarLumaSumKernels().fromGrid(row0 + 2 * b, row1 + 2 * b, sums + b, blocks - b);
}

#undef KALVENTO_PICK

// Differences below 2^24 in size: 128 of them add up in a 32-bit lane without overflow, so
// the lanes are widened to 64 bits once per 128 steps.
constexpr int32_t kStepsPerWidening = 128;

int64_t RowDifferenceAvx2(const int32_t* a, const int32_t* b, int32_t count) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i total = zero;
  int32_t i = 0;
  while (i + 8 <= count) {
    __m256i lanes = zero;
    for (int32_t step = 0; step < kStepsPerWidening && i + 8 <= count; ++step, i += 8) {
      lanes = _mm256_add_epi32(
          lanes, _mm256_abs_epi32(_mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)),
                                                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i)))));
    }
    total = _mm256_add_epi64(total,
                             _mm256_add_epi64(_mm256_unpacklo_epi32(lanes, zero), _mm256_unpackhi_epi32(lanes, zero)));
  }
  alignas(32) int64_t sums[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(sums), total);
  return sums[0] + sums[1] + sums[2] + sums[3] + ScalarLumaSumKernels().difference(a + i, b + i, count - i);
}

}  // namespace

void FillLumaSumKernelsAvx2(LumaSumKernels* kernels) {
  kernels->fromPixels = LumaPairSumsAvx2;
  kernels->fromBytes = ByteQuadSumsAvx2;
  kernels->fromGrid = GridPairSumsAvx2;
  kernels->difference = RowDifferenceAvx2;
}

}  // namespace kalvento::engine
