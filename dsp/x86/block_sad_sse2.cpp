// SPDX-License-Identifier: LGPL-2.1-or-later
// Block differences with psadbw (SSE2): one candidate with the row-by-row early stop, and
// the best of a group of candidates summed side by side.
#include <emmintrin.h>

#include <cstddef>

#include "dsp/block_sad.h"

namespace kalvento {
namespace {

constexpr int32_t kRowGroup = 4;
// The largest difference one row of 16 bytes can add.
constexpr int64_t kRowMaximum = 16 * 255;

__m128i LoadRow(const uint8_t* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// psadbw leaves the sums of the two 8-byte halves in the low words of the two 64-bit
// lanes (upper bits zero), so 32-bit additions accumulate them exactly.
__m128i RowSad(const uint8_t* cur, const uint8_t* ref) noexcept { return _mm_sad_epu8(LoadRow(cur), LoadRow(ref)); }

int32_t Total(__m128i halves) noexcept { return _mm_cvtsi128_si32(_mm_add_epi32(halves, _mm_srli_si128(halves, 8))); }

// The totals of four accumulators in one register, in candidate order.
__m128i Totals(__m128i a, __m128i b, __m128i c, __m128i d) noexcept {
  const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));  // a, -, b, -
  const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi64(c, d), _mm_unpackhi_epi64(c, d));
  return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(ab), _mm_castsi128_ps(cd), _MM_SHUFFLE(2, 0, 2, 0)));
}

// The outcome of the one-by-one scan over complete sums: the smallest of the first
// `count` if it is <= limit, with the last candidate that has it. Which candidate wins is
// unpredictable: selects, not branches.
int32_t Pick(const int32_t* sums, int32_t count, int32_t limit, int32_t* index) noexcept {
  int32_t best = limit;
  int32_t chosen = -1;
  for (int32_t i = 0; i < count; ++i) {
    const bool take = sums[i] <= best;
    chosen = take ? i : chosen;
    best = take ? sums[i] : best;
  }
  *index = chosen;
  return best;
}

// kWidth candidates side by side (4 or 8), their rows summed in groups of four until
// every sum is above the limit (nothing can be accepted) or the rows are done. Places
// beyond `count` repeat the first candidate: they read valid rows, and being copies they
// never change whether every candidate is above the limit.
template <int32_t kWidth>
int32_t Best(const uint8_t* curBlock, const uint8_t* const* ref, int32_t count, int32_t stride, int32_t limit,
             int32_t rows, int32_t* index) noexcept {
  __m128i acc[kWidth];
  for (int32_t i = 0; i < kWidth; ++i) acc[i] = _mm_setzero_si128();
  const __m128i bound = _mm_set1_epi32(limit);

  ptrdiff_t offset = 0;
  for (int32_t first = 0; first < rows; first += kRowGroup) {
    const int32_t end = rows - first < kRowGroup ? rows : first + kRowGroup;
    for (int32_t r = first; r < end; ++r, offset += stride) {
      const __m128i cur = LoadRow(curBlock + offset);
      for (int32_t i = 0; i < kWidth; ++i) acc[i] = _mm_add_epi32(acc[i], _mm_sad_epu8(cur, LoadRow(ref[i] + offset)));
    }
    if (end == rows) break;  // the last group: the sums are complete
    __m128i above = _mm_set1_epi32(-1);
    for (int32_t j = 0; j < kWidth / 4; ++j) {
      const __m128i totals = Totals(acc[4 * j], acc[4 * j + 1], acc[4 * j + 2], acc[4 * j + 3]);
      above = _mm_and_si128(above, _mm_cmpgt_epi32(totals, bound));
    }
    if (_mm_movemask_epi8(above) == 0xFFFF) {
      *index = -1;
      return limit;
    }
  }
  int32_t sums[kWidth];
  for (int32_t j = 0; j < kWidth / 4; ++j) {
    const __m128i totals = Totals(acc[4 * j], acc[4 * j + 1], acc[4 * j + 2], acc[4 * j + 3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + 4 * j), totals);
  }
  return Pick(sums, count, limit, index);
}

}  // namespace

int32_t BlockSadSse2(const uint8_t* curBlock, const uint8_t* refBlock, int32_t stride, int32_t limit, int32_t rows) {
  if (rows <= 0) return 0;
  const ptrdiff_t step = stride;
  if (limit >= kRowMaximum * rows) {
    // No sum can pass the limit: the rows are simply added, in two chains.
    __m128i even = _mm_setzero_si128();
    __m128i odd = _mm_setzero_si128();
    int32_t r = 0;
    for (; r + 2 <= rows; r += 2, curBlock += 2 * step, refBlock += 2 * step) {
      even = _mm_add_epi32(even, RowSad(curBlock, refBlock));
      odd = _mm_add_epi32(odd, RowSad(curBlock + step, refBlock + step));
    }
    if (r < rows) even = _mm_add_epi32(even, RowSad(curBlock, refBlock));
    return Total(_mm_add_epi32(even, odd));
  }
  __m128i acc = _mm_setzero_si128();
  int32_t sum = 0;
  for (int32_t r = 0; r < rows; ++r, curBlock += step, refBlock += step) {
    acc = _mm_add_epi32(acc, RowSad(curBlock, refBlock));
    sum = Total(acc);
    if (sum > limit) return sum;
  }
  return sum;
}

int32_t BlockSadBestSse2(const uint8_t* curBlock, const uint8_t* const* refBlocks, int32_t count, int32_t stride,
                         int32_t limit, int32_t rows, int32_t* index) {
  if (count > kBestOfCandidates) count = kBestOfCandidates;
  if (count <= 0) {
    *index = -1;
    return limit;
  }
  if (count == kBestOfCandidates)
    return Best<kBestOfCandidates>(curBlock, refBlocks, count, stride, limit, rows, index);
  const uint8_t* ref[kBestOfCandidates];
  for (int32_t i = 0; i < kBestOfCandidates; ++i) ref[i] = refBlocks[i < count ? i : 0];
  if (count <= 4) return Best<4>(curBlock, ref, count, stride, limit, rows, index);
  return Best<kBestOfCandidates>(curBlock, ref, count, stride, limit, rows, index);
}

}  // namespace kalvento
