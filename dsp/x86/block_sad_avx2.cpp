// The best of a group of block differences with 256-bit psadbw (AVX2): two candidates per
// register, the current row repeated in both halves.
#include <immintrin.h>

#include <cstddef>

#include "dsp/block_sad.h"

namespace kalvento {
namespace {

constexpr int32_t kRowGroup = 4;

__m128i LoadRow(const uint8_t* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Rows of candidates a (low half) and b (high half).
__m256i LoadPair(const uint8_t* a, const uint8_t* b) noexcept {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(LoadRow(a)), LoadRow(b), 1);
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

// The one-by-one scan of the best-of contract, over sums that are exact where <= limit
// and above limit elsewhere (so they are refused as the scan would refuse them).
int32_t Pick(const int32_t* sums, int32_t count, int32_t limit, int32_t* index) noexcept {
  int32_t best = limit;
  int32_t chosen = -1;
  for (int32_t i = 0; i < count; ++i) {
    if (sums[i] <= best) {
      best = sums[i];
      chosen = i;
    }
  }
  *index = chosen;
  return best;
}

// kPairs pairs of candidates (2 or 4), their rows summed in groups of four until every
// sum is above the limit or the rows are done.
template <int32_t kPairs>
int32_t Best(const uint8_t* curBlock, const uint8_t* const* ref, int32_t count, int32_t stride, int32_t limit,
             int32_t rows, int32_t* index) noexcept {
  __m256i acc[4];
  for (int32_t j = 0; j < 4; ++j) acc[j] = _mm256_setzero_si256();
  const __m256i bound = _mm256_set1_epi32(limit);
  // With two pairs the upper four totals stay zero; they must not hold the test back.
  const __m256i unused = kPairs == 2 ? _mm256_setr_epi32(0, 0, 0, 0, -1, -1, -1, -1) : _mm256_setzero_si256();
  __m256i totals = _mm256_setzero_si256();

  ptrdiff_t offset = 0;
  for (int32_t first = 0; first < rows; first += kRowGroup) {
    const int32_t end = rows - first < kRowGroup ? rows : first + kRowGroup;
    for (int32_t r = first; r < end; ++r, offset += stride) {
      const __m256i cur = _mm256_broadcastsi128_si256(LoadRow(curBlock + offset));
      for (int32_t j = 0; j < kPairs; ++j) {
        const __m256i row = LoadPair(ref[2 * j] + offset, ref[2 * j + 1] + offset);
        acc[j] = _mm256_add_epi32(acc[j], _mm256_sad_epu8(cur, row));
      }
    }
    totals = Totals(acc[0], acc[1], acc[2], acc[3]);
    const __m256i above = _mm256_or_si256(_mm256_cmpgt_epi32(totals, bound), unused);
    if (_mm256_movemask_epi8(above) == -1) break;
  }
  int32_t sums[kBestOfCandidates];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums), totals);
  return Pick(sums, count, limit, index);
}

}  // namespace

int32_t BlockSadBestAvx2(const uint8_t* curBlock, const uint8_t* const* refBlocks, int32_t count, int32_t stride,
                         int32_t limit, int32_t rows, int32_t* index) {
  if (count > kBestOfCandidates) count = kBestOfCandidates;
  if (count <= 0) {
    *index = -1;
    return limit;
  }
  // Places beyond `count` repeat the first candidate: valid rows, and copies never change
  // whether every candidate is above the limit.
  const uint8_t* ref[kBestOfCandidates];
  for (int32_t i = 0; i < kBestOfCandidates; ++i) ref[i] = refBlocks[i < count ? i : 0];
  if (count <= 4) return Best<2>(curBlock, ref, count, stride, limit, rows, index);
  return Best<4>(curBlock, ref, count, stride, limit, rows, index);
}

}  // namespace kalvento
