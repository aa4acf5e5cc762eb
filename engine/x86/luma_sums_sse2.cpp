// SPDX-License-Identifier: LGPL-2.1-or-later
// SSE2 block sums and row differences: 4 blocks or values a step, the row's last few through
// the scalar kernels.
//
// Eight 6-byte pixels are three vectors of words, their luma at words 0, 3, 6 | 1, 4, 7 |
// 2, 5. A multiply-add by 1 at those words and 0 elsewhere takes each luma word alone into
// a 32-bit lane (exact for any value): [y0 y1 0 y2], [y3 0 y4 y5], [0 y6 y7 0]; two shuffles
// of lanes then line up the pairs of each block to be added.
#include <emmintrin.h>

#include "engine/luma_sums_kernels.h"

namespace kalvento::engine {
namespace {

// Lanes [a.w, a.x, b.y, b.z] of two vectors of 32-bit lanes.
#define KALVENTO_PICK(a, b, z, y, x, w) \
  _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(z, y, x, w)))

// The four block sums of pixels 0..7 from the two rows' luma lanes (A, B, C as above).
inline __m128i PairUp(__m128i a, __m128i b, __m128i c) {
  const __m128i bc1 = KALVENTO_PICK(b, c, 1, 1, 2, 2);        // b2 b2 c1 c1
  const __m128i first = KALVENTO_PICK(a, bc1, 2, 0, 3, 0);    // a0 a3 b2 c1
  const __m128i ab = KALVENTO_PICK(a, b, 0, 0, 1, 1);         // a1 a1 b0 b0
  const __m128i bc2 = KALVENTO_PICK(b, c, 2, 2, 3, 3);        // b3 b3 c2 c2
  const __m128i second = KALVENTO_PICK(ab, bc2, 2, 0, 2, 0);  // a1 b0 b3 c2
  return _mm_add_epi32(first, second);
}

void LumaPairSumsSse2(const YcPixel* row0, const YcPixel* row1, int32_t* sums, int32_t blocks) {
  const __m128i maskA = _mm_setr_epi16(1, 0, 0, 1, 0, 0, 1, 0);
  const __m128i maskB = _mm_setr_epi16(0, 1, 0, 0, 1, 0, 0, 1);
  const __m128i maskC = _mm_setr_epi16(0, 0, 1, 0, 0, 1, 0, 0);
  int32_t b = 0;
  for (; b + 4 <= blocks; b += 4) {
    const __m128i* p0 = reinterpret_cast<const __m128i*>(row0 + 2 * b);
    const __m128i* p1 = reinterpret_cast<const __m128i*>(row1 + 2 * b);
    const __m128i a =
        _mm_add_epi32(_mm_madd_epi16(_mm_loadu_si128(p0), maskA), _mm_madd_epi16(_mm_loadu_si128(p1), maskA));
    const __m128i bb =
        _mm_add_epi32(_mm_madd_epi16(_mm_loadu_si128(p0 + 1), maskB), _mm_madd_epi16(_mm_loadu_si128(p1 + 1), maskB));
    const __m128i c =
        _mm_add_epi32(_mm_madd_epi16(_mm_loadu_si128(p0 + 2), maskC), _mm_madd_epi16(_mm_loadu_si128(p1 + 2), maskC));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + b), PairUp(a, bb, c));
  }
  ScalarLumaSumKernels().fromPixels(row0 + 2 * b, row1 + 2 * b, sums + b, blocks - b);
}

// 16 bytes of each of four rows: the rows added as words, each word pair added by a
// multiply-add, each lane pair by two shuffles.
void ByteQuadSumsSse2(const uint8_t* row, ptrdiff_t stride, int32_t* sums, int32_t blocks) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi16(1);
  int32_t b = 0;
  for (; b + 4 <= blocks; b += 4) {
    __m128i low = zero, high = zero;
    for (int r = 0; r < 4; ++r) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + r * stride + 4 * b));
      low = _mm_add_epi16(low, _mm_unpacklo_epi8(bytes, zero));
      high = _mm_add_epi16(high, _mm_unpackhi_epi8(bytes, zero));
    }
    low = _mm_madd_epi16(low, ones);
    high = _mm_madd_epi16(high, ones);
    const __m128i even = KALVENTO_PICK(low, high, 2, 0, 2, 0);
    const __m128i odd = KALVENTO_PICK(low, high, 3, 1, 3, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + b), _mm_add_epi32(even, odd));
  }
  ScalarLumaSumKernels().fromBytes(row + 4 * b, stride, sums + b, blocks - b);
}

void GridPairSumsSse2(const int32_t* row0, const int32_t* row1, int32_t* sums, int32_t blocks) {
  int32_t b = 0;
  for (; b + 4 <= blocks; b += 4) {
    const __m128i low = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + 2 * b)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + 2 * b)));
    const __m128i high = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + 2 * b + 4)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + 2 * b + 4)));
    const __m128i even = KALVENTO_PICK(low, high, 2, 0, 2, 0);
    const __m128i odd = KALVENTO_PICK(low, high, 3, 1, 3, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + b), _mm_add_epi32(even, odd));
  }
  ScalarLumaSumKernels().fromGrid(row0 + 2 * b, row1 + 2 * b, sums + b, blocks - b);
}

#undef KALVENTO_PICK

// Differences below 2^24 in size: 128 of them add up in a 32-bit lane without overflow, so
// the lanes are widened to 64 bits once per 128 steps.
constexpr int32_t kStepsPerWidening = 128;

int64_t RowDifferenceSse2(const int32_t* a, const int32_t* b, int32_t count) {
  const __m128i zero = _mm_setzero_si128();
  __m128i total = zero;
  int32_t i = 0;
  while (i + 4 <= count) {
    __m128i lanes = zero;
    for (int32_t step = 0; step < kStepsPerWidening && i + 4 <= count; ++step, i += 4) {
      const __m128i difference = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
      const __m128i sign = _mm_srai_epi32(difference, 31);
      lanes = _mm_add_epi32(lanes, _mm_sub_epi32(_mm_xor_si128(difference, sign), sign));
    }
    total = _mm_add_epi64(total, _mm_add_epi64(_mm_unpacklo_epi32(lanes, zero), _mm_unpackhi_epi32(lanes, zero)));
  }
  alignas(16) int64_t sums[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(sums), total);
  return sums[0] + sums[1] + ScalarLumaSumKernels().difference(a + i, b + i, count - i);
}

}  // namespace

void FillLumaSumKernelsSse2(LumaSumKernels* kernels) {
  kernels->fromPixels = LumaPairSumsSse2;
  kernels->fromBytes = ByteQuadSumsSse2;
  kernels->fromGrid = GridPairSumsSse2;
  kernels->difference = RowDifferenceSse2;
}

}  // namespace kalvento::engine
