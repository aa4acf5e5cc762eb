// SPDX-License-Identifier: LGPL-2.1-or-later
// The spatial stage's inner step with AVX2: a row of a block's 8 samples per register, in
// 32-bit lanes; the weights read from their table. The same bytes as the scalar
// reference (engine/finish.cpp).
#include <immintrin.h>

#include "engine/finish.h"

namespace kalvento::engine {
namespace {

__m256i Widen(const int16_t* p) noexcept {
  return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The squares of the clamped differences of 8 samples from `a` and `b`.
__m256i Squares(const int16_t* a, const int16_t* b) noexcept {
  const __m256i low = _mm256_set1_epi32(-8191), high = _mm256_set1_epi32(8191);
  const __m256i d = _mm256_min_epi32(_mm256_max_epi32(_mm256_sub_epi32(Widen(a), Widen(b)), low), high);
  return _mm256_mullo_epi32(d, d);
}

}  // namespace

void PatchWeightsAvx2(const int16_t* centre, const int16_t* other, ptrdiff_t pitch, int32_t width, int32_t rows,
                      PatchStep step, int32_t* num, int32_t* den) {
  if (width != 8) {
    PatchWeightsScalar(centre, other, pitch, width, rows, step, num, den);
    return;
  }
  // Each row's squares summed across three columns, for the rows above and below the block too.
  __m256i across[10];
  for (int32_t r = -1; r <= rows; ++r) {
    const ptrdiff_t at = r * pitch;
    across[r + 1] =
        _mm256_add_epi32(_mm256_add_epi32(Squares(centre + at - 1, other + at - 1), Squares(centre + at, other + at)),
                         Squares(centre + at + 1, other + at + 1));
  }
  const __m256i expected = _mm256_set1_epi32(step.expected);
  const __m128i shift = _mm_cvtsi32_si128(step.shift);
  const __m256i cap = _mm256_set1_epi32(step.cap);
  const __m256i reciprocal = _mm256_set1_epi32(step.reciprocal);
  const __m256i last = _mm256_set1_epi32(64);
  const __m256i zero = _mm256_setzero_si256();
  for (int32_t y = 0; y < rows; ++y) {
    const __m256i patch = _mm256_add_epi32(_mm256_add_epi32(across[y], across[y + 1]), across[y + 2]);
    const __m256i beyond = _mm256_max_epi32(_mm256_sub_epi32(patch, expected), zero);
    const __m256i scaled = _mm256_min_epi32(_mm256_srl_epi32(beyond, shift), cap);
    const __m256i s = _mm256_min_epi32(_mm256_srli_epi32(_mm256_mullo_epi32(scaled, reciprocal), 24), last);
    // The table read lane by lane: the same as a gather, and as fast for eight lanes.
    alignas(32) int32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), s);
    const __m256i weight =
        _mm256_setr_epi32(kPatchWeights[at[0]], kPatchWeights[at[1]], kPatchWeights[at[2]], kPatchWeights[at[3]],
                          kPatchWeights[at[4]], kPatchWeights[at[5]], kPatchWeights[at[6]], kPatchWeights[at[7]]);
    __m256i* n = reinterpret_cast<__m256i*>(num + y * 8);
    __m256i* d = reinterpret_cast<__m256i*>(den + y * 8);
    _mm256_storeu_si256(n,
                        _mm256_add_epi32(_mm256_loadu_si256(n), _mm256_mullo_epi32(weight, Widen(other + y * pitch))));
    _mm256_storeu_si256(d, _mm256_add_epi32(_mm256_loadu_si256(d), weight));
  }
}

}  // namespace kalvento::engine
