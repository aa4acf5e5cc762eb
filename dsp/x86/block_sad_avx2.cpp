// SPDX-License-Identifier: LGPL-2.1-or-later
// The best of a group of block differences with 256-bit psadbw (AVX2): two candidates per
// register, the current row repeated in both halves. And the best of a window of
// candidates with mpsadbw, eight neighbouring candidates sharing their loads.
#include <immintrin.h>

#include <cstddef>

#include "dsp/block_sad.h"

namespace kalvento {
namespace {

constexpr int32_t kRowGroup = 2;

__m128i LoadRow(const uint8_t* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Rows of candidates a (low half) and b (high half).
__m256i PairRows(const uint8_t* a, const uint8_t* b) noexcept {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(LoadRow(a)), LoadRow(b), 1);
}
// Rows of candidates p and p + 16 (one load covers both).
__m256i SpanRows(const uint8_t* p) noexcept { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Each accumulator holds the two 8-byte halves' sums of a pair of candidates (low words of
// the 64-bit lanes). The pairs' totals: the low half of the result holds the first
// candidates of pairs 0, 1, 2, 3, the high half their second candidates.
__m256i Totals(__m256i p0, __m256i p1, __m256i p2, __m256i p3) noexcept {
  // Per 128-bit half, dwords 0 and 2: pairs 0, 1 (then 2, 3), first candidates in the low
  // half, second in the high.
  const __m256i a = _mm256_add_epi32(_mm256_unpacklo_epi64(p0, p1), _mm256_unpackhi_epi64(p0, p1));
  const __m256i b = _mm256_add_epi32(_mm256_unpacklo_epi64(p2, p3), _mm256_unpackhi_epi64(p2, p3));
  return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}

// Sums above this many rows could overflow the keys Pick forms.
constexpr int32_t kKeyRows = 1 << 16;

// The outcome of the one-by-one scan over complete sums: the smallest of the candidates
// numbered below `count` if it is <= limit, with the last candidate (highest number) that
// has it. `numbers` gives each lane's candidate number (0..7, each once). Each lane becomes
// one key, the sum above three bits that fall as the number rises, so the smallest key is
// the smallest sum of the last candidate with it. Which candidate wins is unpredictable: no
// branch depends on it.
int32_t Pick(__m256i sums, __m256i numbers, int32_t count, int32_t limit, int32_t* index) noexcept {
  const __m256i valid = _mm256_cmpgt_epi32(_mm256_set1_epi32(count), numbers);
  const __m256i keys = _mm256_or_si256(_mm256_slli_epi32(sums, 3), _mm256_sub_epi32(_mm256_set1_epi32(7), numbers));
  const __m256i t = _mm256_blendv_epi8(_mm256_set1_epi32(INT32_MAX), keys, valid);
  __m128i m = _mm_min_epi32(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
  m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
  const int32_t key = _mm_cvtsi128_si32(m);
  const int32_t smallest = key >> 3;
  const bool accepted = smallest <= limit;
  *index = accepted ? 7 - (key & 7) : -1;
  return accepted ? smallest : limit;
}

// kPairs pairs of candidates (1, 2 or 4) side by side, their rows summed in groups of
// kRowGroup until every sum is above the limit (nothing can be accepted) or the rows are
// done. pairs(k, offset) gives pair k's rows at that byte offset, `numbers` the candidate
// numbers in the lane order of Totals (lanes of missing pairs numbered 8 and up).
// kWholeGroups: rows is a multiple of kRowGroup.
template <int32_t kPairs, bool kWholeGroups, typename Pairs>
int32_t Best(const uint8_t* curBlock, Pairs pairs, __m256i numbers, int32_t count, int32_t stride, int32_t limit,
             int32_t rows, int32_t* index) noexcept {
  __m256i acc0 = _mm256_setzero_si256();
  __m256i acc1 = _mm256_setzero_si256();
  __m256i acc2 = _mm256_setzero_si256();
  __m256i acc3 = _mm256_setzero_si256();
  const ptrdiff_t step = stride;
  auto addRow = [&](ptrdiff_t o) {
    const __m256i cur = _mm256_broadcastsi128_si256(LoadRow(curBlock + o));
    acc0 = _mm256_add_epi32(acc0, _mm256_sad_epu8(cur, pairs(0, o)));
    if constexpr (kPairs >= 2) acc1 = _mm256_add_epi32(acc1, _mm256_sad_epu8(cur, pairs(1, o)));
    if constexpr (kPairs == 4) {
      acc2 = _mm256_add_epi32(acc2, _mm256_sad_epu8(cur, pairs(2, o)));
      acc3 = _mm256_add_epi32(acc3, _mm256_sad_epu8(cur, pairs(3, o)));
    }
  };

  // Lanes of candidates not counted must not hold the test back.
  const __m256i unused = _mm256_cmpgt_epi32(numbers, _mm256_set1_epi32(count - 1));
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
    const __m256i above = _mm256_cmpgt_epi32(Totals(acc0, acc1, acc2, acc3), bound);
    if (_mm256_movemask_epi8(_mm256_or_si256(above, unused)) == -1) {
      *index = -1;
      return limit;
    }
  }
  return Pick(Totals(acc0, acc1, acc2, acc3), numbers, count, limit, index);
}

template <int32_t kPairs, typename Pairs>
int32_t BestOfRows(const uint8_t* curBlock, Pairs pairs, __m256i numbers, int32_t count, int32_t stride,
                   int32_t limit, int32_t rows, int32_t* index) noexcept {
  if (rows % kRowGroup == 0) return Best<kPairs, true>(curBlock, pairs, numbers, count, stride, limit, rows, index);
  return Best<kPairs, false>(curBlock, pairs, numbers, count, stride, limit, rows, index);
}

// The window kernel's sums fit 16-bit words up to this many rows (16 x 16 x 255 < 65536).
constexpr int32_t kWindowRows = 16;
constexpr int32_t kRun = 8;

// Row differences of the eight candidates ref, ref + 1, ..., ref + 7 with a current row of
// 16 bytes: words 0-7 of the low half hold the sums over its bytes 0-7, those of the high
// half over bytes 8-15. Reads ref[0..22] only, the bytes those candidates cover.
__m256i RunRowSad(__m256i cur, const uint8_t* ref) noexcept {
  const __m128i low = LoadRow(ref);
  // Bytes 8-22 (the load starts one early, so as not to read byte 23).
  const __m128i high = _mm_srli_si128(LoadRow(ref + 7), 1);
  const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
  // Low half: quadruplet 0 of the row against offsets 0.., then quadruplet 1 against 4..;
  // high half: quadruplets 2 and 3 against the high bytes' offsets 0.. and 4...
  const __m256i first = _mm256_mpsadbw_epu8(both, cur, 0x10);   // low: quad 0, +0; high: quad 2, +0
  const __m256i second = _mm256_mpsadbw_epu8(both, cur, 0x3D);  // low: quad 1, +4; high: quad 3, +4
  return _mm256_add_epi16(first, second);
}

// The eight candidates' whole sums, word j for candidate ref + j.
__m128i RunSums(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride, int32_t rows) noexcept {
  __m256i even = _mm256_setzero_si256();
  __m256i odd = _mm256_setzero_si256();
  int32_t r = 0;
  for (; r + 2 <= rows; r += 2, cur += 2 * stride, ref += 2 * stride) {
    even = _mm256_add_epi16(even, RunRowSad(_mm256_broadcastsi128_si256(LoadRow(cur)), ref));
    odd = _mm256_add_epi16(odd, RunRowSad(_mm256_broadcastsi128_si256(LoadRow(cur + stride)), ref + stride));
  }
  if (r < rows) even = _mm256_add_epi16(even, RunRowSad(_mm256_broadcastsi128_si256(LoadRow(cur)), ref));
  const __m256i sums = _mm256_add_epi16(even, odd);
  return _mm_add_epi16(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
}

// The running result of a window scan.
struct WindowBest {
  int32_t sad;
  int32_t column = -1;
  int32_t row = -1;

  // Takes the next candidates in scan order, words of `sums` for columns first, first + 1,
  // ...: the smallest, with the last word that has it, if it is <= the best so far. Which
  // word wins is unpredictable: selects, not branches.
  void Take(__m128i sums, int32_t first, int32_t windowRow) noexcept {
    // Reversed, so that minpos's first smallest word is the last in column order.
    const __m128i reversed = _mm_shuffle_epi8(sums, _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1));
    const int32_t found = _mm_cvtsi128_si32(_mm_minpos_epu16(reversed));
    const int32_t smallest = found & 0xFFFF;
    const bool accepted = smallest <= sad;
    sad = accepted ? smallest : sad;
    column = accepted ? first + kRun - 1 - (found >> 16) : column;
    row = accepted ? windowRow : row;
  }
};

}  // namespace

int32_t BlockSadBestAvx2(const uint8_t* curBlock, const uint8_t* const* refBlocks, int32_t count, int32_t stride,
                         int32_t limit, int32_t rows, int32_t* index) {
  if (count > kBestOfCandidates) count = kBestOfCandidates;
  if (count <= 0) {
    *index = -1;
    return limit;
  }
  if (rows > kKeyRows) return BlockSadBest16(curBlock, refBlocks, count, stride, limit, rows, index);
  const __m256i numbers = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  if (count <= 2) {
    // One pair; a lone candidate is paired with itself, its copy never counted.
    const uint8_t* first = refBlocks[0];
    const uint8_t* second = refBlocks[count - 1];
    auto pair = [first, second](int32_t, ptrdiff_t o) { return PairRows(first + o, second + o); };
    return BestOfRows<1>(curBlock, pair, numbers, count, stride, limit, rows, index);
  }
  // Places beyond `count` repeat the first candidate: valid rows, never counted.
  const uint8_t* ref[kBestOfCandidates];
  for (int32_t i = 0; i < kBestOfCandidates; ++i) ref[i] = refBlocks[i < count ? i : 0];
  auto pairs = [&ref](int32_t k, ptrdiff_t o) { return PairRows(ref[2 * k] + o, ref[2 * k + 1] + o); };
  if (count > 4) return BestOfRows<4>(curBlock, pairs, numbers, count, stride, limit, rows, index);
  return BestOfRows<2>(curBlock, pairs, numbers, count, stride, limit, rows, index);
}

namespace {

// The layouts of the neighbours kernel, by step: which neighbours share a pair register
// (numbers: 0 1 2 above, 3 4 beside, 5 6 7 below, left to right).
enum class NeighbourLayout { kSixteen, kEight, kAny };

template <NeighbourLayout kLayout>
void NeighbourSearches(NeighbourStep* searches, int32_t count, int32_t step, int32_t rowBytes, int32_t stride,
                       int32_t rows) noexcept {
  const ptrdiff_t down = static_cast<ptrdiff_t>(step) * rowBytes;
  const ptrdiff_t side = step;
  for (int32_t j = 0; j < count; ++j) {
    NeighbourStep& one = searches[j];
    const uint8_t* centre = one.centre;
    const uint8_t* above = centre - down;
    const uint8_t* below = centre + down;
    if constexpr (kLayout == NeighbourLayout::kSixteen) {
      // Left and middle of a row share one load.
      auto pairs = [&](int32_t k, ptrdiff_t o) {
        switch (k) {
          case 0: return SpanRows(above - 16 + o);                     // 0, 1
          case 1: return SpanRows(below - 16 + o);                     // 5, 6
          case 2: return PairRows(above + 16 + o, below + 16 + o);     // 2, 7
          default: return PairRows(centre - 16 + o, centre + 16 + o);  // 3, 4
        }
      };
      one.limit = BestOfRows<4>(one.curBlock, pairs, _mm256_setr_epi32(0, 5, 2, 3, 1, 6, 7, 4), kBestOfCandidates,
                                stride, one.limit, rows, &one.index);
    } else if constexpr (kLayout == NeighbourLayout::kEight) {
      // Left and right of a row share one load.
      auto pairs = [&](int32_t k, ptrdiff_t o) {
        switch (k) {
          case 0: return SpanRows(above - 8 + o);           // 0, 2
          case 1: return SpanRows(centre - 8 + o);          // 3, 4
          case 2: return SpanRows(below - 8 + o);           // 5, 7
          default: return PairRows(above + o, below + o);  // 1, 6
        }
      };
      one.limit = BestOfRows<4>(one.curBlock, pairs, _mm256_setr_epi32(0, 3, 5, 1, 2, 4, 7, 6), kBestOfCandidates,
                                stride, one.limit, rows, &one.index);
    } else {
      auto pairs = [&](int32_t k, ptrdiff_t o) {
        switch (k) {
          case 0: return PairRows(above - side + o, above + o);          // 0, 1
          case 1: return PairRows(above + side + o, centre - side + o);  // 2, 3
          case 2: return PairRows(centre + side + o, below - side + o);  // 4, 5
          default: return PairRows(below + o, below + side + o);         // 6, 7
        }
      };
      one.limit = BestOfRows<4>(one.curBlock, pairs, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7), kBestOfCandidates,
                                stride, one.limit, rows, &one.index);
    }
  }
}

}  // namespace

void BlockSadNeighboursAvx2(NeighbourStep* searches, int32_t count, int32_t step, int32_t rowBytes, int32_t stride,
                            int32_t rows) {
  if (rows > kKeyRows) return BlockSadNeighboursScan(searches, count, step, rowBytes, stride, rows);
  if (step == 16) return NeighbourSearches<NeighbourLayout::kSixteen>(searches, count, step, rowBytes, stride, rows);
  if (step == 8) return NeighbourSearches<NeighbourLayout::kEight>(searches, count, step, rowBytes, stride, rows);
  NeighbourSearches<NeighbourLayout::kAny>(searches, count, step, rowBytes, stride, rows);
}

int32_t BlockSadWindowAvx2(const uint8_t* curBlock, const uint8_t* refTopLeft, int32_t columns, int32_t windowRows,
                           int32_t rowBytes, int32_t stride, int32_t limit, int32_t rows, int32_t* column,
                           int32_t* row) {
  if (rows < 1 || rows > kWindowRows || limit < 0) {
    return BlockSadWindowScan(curBlock, refTopLeft, columns, windowRows, rowBytes, stride, limit, rows, column, row);
  }
  WindowBest best{limit};
  const ptrdiff_t step = stride;
  for (int32_t i = 0; i < windowRows; ++i) {
    const uint8_t* ref = refTopLeft + static_cast<ptrdiff_t>(i) * rowBytes;
    if (columns < kRun) {
      // Too narrow for a run of eight: groups of candidates, still in scan order.
      const uint8_t* blocks[kBestOfCandidates];
      for (int32_t j = 0; j < columns; ++j) blocks[j] = ref + j;
      int32_t index = -1;
      const int32_t sad = BlockSadBestAvx2(curBlock, blocks, columns, stride, best.sad, rows, &index);
      const bool accepted = index >= 0;
      best.sad = sad;
      best.column = accepted ? index : best.column;
      best.row = accepted ? i : best.row;
      continue;
    }
    int32_t first = 0;
    for (; first + kRun <= columns; first += kRun) best.Take(RunSums(curBlock, ref + first, step, rows), first, i);
    if (first < columns) {
      // The last run ends at the last column; its words for columns already taken are
      // set above every sum, so they are not taken twice.
      const int32_t start = columns - kRun;
      const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
      const __m128i seen = _mm_cmplt_epi16(lane, _mm_set1_epi16(static_cast<int16_t>(first - start)));
      best.Take(_mm_or_si128(RunSums(curBlock, ref + start, step, rows), seen), start, i);
    }
  }
  *column = best.column;
  *row = best.row;
  return best.sad;
}

}  // namespace kalvento
