// The best of a group of block differences with 256-bit psadbw (AVX2): two candidates per
// register, the current row repeated in both halves.
#include <immintrin.h>

#include <cstddef>

#include "dsp/block_sad.h"

namespace kalvento {
namespace {

constexpr int32_t kRowGroup = 4;

__m128i LoadRow(const uint8_t* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Rows of candidates a (low half) and b (high half), compared with the current row.
__m256i PairSad(__m256i cur, const uint8_t* a, const uint8_t* b) noexcept {
  return _mm256_sad_epu8(cur, _mm256_inserti128_si256(_mm256_castsi128_si256(LoadRow(a)), LoadRow(b), 1));
}

// Each accumulator holds the two 8-byte halves' sums of two candidates (low words of the
// 64-bit lanes). The totals of pairs (0, 1), (2, 3), (4, 5), (6, 7) in candidate order.
__m256i Totals(__m256i p01, __m256i p23, __m256i p45, __m256i p67) noexcept {
  // Per 128-bit half, words 0 and 2: candidates 0, 2 (low half) and 1, 3 (high half).
  const __m256i a = _mm256_add_epi32(_mm256_unpacklo_epi64(p01, p23), _mm256_unpackhi_epi64(p01, p23));
  const __m256i b = _mm256_add_epi32(_mm256_unpacklo_epi64(p45, p67), _mm256_unpackhi_epi64(p45, p67));
  // Low half 0, 2, 4, 6; high half 1, 3, 5, 7.
  const __m256i mixed =
      _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
  return _mm256_permutevar8x32_epi32(mixed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// The outcome of the one-by-one scan over complete sums: the smallest of the first
// `count` if it is <= limit, with the last candidate that has it. Which candidate wins is
// unpredictable: no branch depends on it.
int32_t Pick(__m256i sums, int32_t count, int32_t limit, int32_t* index) noexcept {
  const __m256i valid = _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256i t = _mm256_blendv_epi8(_mm256_set1_epi32(INT32_MAX), sums, valid);
  __m256i m = _mm256_min_epi32(t, _mm256_permute2x128_si256(t, t, 1));
  m = _mm256_min_epi32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm256_min_epi32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
  const int32_t smallest = _mm256_cvtsi256_si32(m);
  const auto ties = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(t, m))));
  const int32_t last = 31 - __builtin_clz(ties | 1u);  // ties holds the smallest's lane
  const bool accepted = smallest <= limit;
  *index = accepted ? last : -1;
  return accepted ? smallest : limit;
}

// kPairs pairs of candidates (2 or 4), their rows summed in groups of four until every
// sum is above the limit (nothing can be accepted) or the rows are done; kWholeGroups:
// rows is a multiple of four.
template <int32_t kPairs, bool kWholeGroups>
int32_t Best(const uint8_t* curBlock, const uint8_t* const* ref, int32_t count, int32_t stride, int32_t limit,
             int32_t rows, int32_t* index) noexcept {
  const uint8_t* r0 = ref[0];
  const uint8_t* r1 = ref[1];
  const uint8_t* r2 = ref[2];
  const uint8_t* r3 = ref[3];
  const uint8_t* r4 = ref[kPairs == 4 ? 4 : 0];
  const uint8_t* r5 = ref[kPairs == 4 ? 5 : 0];
  const uint8_t* r6 = ref[kPairs == 4 ? 6 : 0];
  const uint8_t* r7 = ref[kPairs == 4 ? 7 : 0];
  __m256i acc01 = _mm256_setzero_si256();
  __m256i acc23 = _mm256_setzero_si256();
  __m256i acc45 = _mm256_setzero_si256();
  __m256i acc67 = _mm256_setzero_si256();
  const ptrdiff_t step = stride;
  auto addRow = [&](ptrdiff_t o) {
    const __m256i cur = _mm256_broadcastsi128_si256(LoadRow(curBlock + o));
    acc01 = _mm256_add_epi32(acc01, PairSad(cur, r0 + o, r1 + o));
    acc23 = _mm256_add_epi32(acc23, PairSad(cur, r2 + o, r3 + o));
    if constexpr (kPairs == 4) {
      acc45 = _mm256_add_epi32(acc45, PairSad(cur, r4 + o, r5 + o));
      acc67 = _mm256_add_epi32(acc67, PairSad(cur, r6 + o, r7 + o));
    }
  };

  // With two pairs the upper four totals stay zero; they must not hold the test back.
  const __m256i unused = kPairs == 2 ? _mm256_setr_epi32(0, 0, 0, 0, -1, -1, -1, -1) : _mm256_setzero_si256();
  const __m256i bound = _mm256_set1_epi32(limit);
  ptrdiff_t offset = 0;
  for (int32_t first = 0; first < rows; first += kRowGroup) {
    if constexpr (kWholeGroups) {
      for (int32_t r = 0; r < kRowGroup; ++r) addRow(offset + r * step);
      offset += kRowGroup * step;
    } else {
      const int32_t end = rows - first < kRowGroup ? rows : first + kRowGroup;
      for (int32_t r = first; r < end; ++r, offset += step) addRow(offset);
    }
    if (rows - first <= kRowGroup) break;  // the last group: the sums are complete
    const __m256i above = _mm256_cmpgt_epi32(Totals(acc01, acc23, acc45, acc67), bound);
    if (_mm256_movemask_epi8(_mm256_or_si256(above, unused)) == -1) {
      *index = -1;
      return limit;
    }
  }
  return Pick(Totals(acc01, acc23, acc45, acc67), count, limit, index);
}

}  // namespace

int32_t BlockSadBestAvx2(const uint8_t* curBlock, const uint8_t* const* refBlocks, int32_t count, int32_t stride,
                         int32_t limit, int32_t rows, int32_t* index) {
  if (count > kBestOfCandidates) count = kBestOfCandidates;
  if (count <= 0) {
    *index = -1;
    return limit;
  }
  const bool wholeGroups = rows % kRowGroup == 0;
  if (count == kBestOfCandidates) {
    if (wholeGroups) return Best<4, true>(curBlock, refBlocks, count, stride, limit, rows, index);
    return Best<4, false>(curBlock, refBlocks, count, stride, limit, rows, index);
  }
  // Places beyond `count` repeat the first candidate: valid rows, never counted.
  const uint8_t* ref[kBestOfCandidates];
  for (int32_t i = 0; i < kBestOfCandidates; ++i) ref[i] = refBlocks[i < count ? i : 0];
  if (count > 4) return Best<4, false>(curBlock, ref, count, stride, limit, rows, index);
  return Best<2, false>(curBlock, ref, count, stride, limit, rows, index);
}

}  // namespace kalvento
