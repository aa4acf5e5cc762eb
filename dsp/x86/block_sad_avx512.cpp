// SPDX-License-Identifier: LGPL-2.1-or-later
// The best of a window of candidates with vdbpsadbw (AVX-512 BW): for every 16-byte lane
// of a 64-byte reference load, the quadruplets of the current row against two
// neighbouring offsets at once, 64 candidates of a window row per eight pairs of
// instructions. Masked loads read nothing past the window's last candidate.
#include "dsp/block_sad.h"
#include "dsp/x86/samples_avx512.h"

namespace kalvento {
namespace {

// Per 16-bit word the sums of a quadruplet over the rows: at most 16 x 4 x 255, and
// a candidate's four quadruplets together at most 16 x 16 x 255, within 16 bits.
constexpr int32_t kWindowRows = 16;
// Keys as in the AVX2 window kernel: the sum above 13 bits that fall as the candidate's
// place in scan order rises; windows of up to 8192 places.
constexpr int32_t kPlaceBits = 13;
constexpr int32_t kWindowPlaces = 1 << kPlaceBits;
// Candidates per group: four lanes of 16, each lane two offsets per pair of instructions,
// eight pairs (offsets e = 0, 2, ..., 14 from the group's start).
constexpr int32_t kGroup = 64;

inline __mmask64 FirstBytes(int64_t n) {
  return n >= 64 ? ~__mmask64{0} : n <= 0 ? __mmask64{0} : (__mmask64{1} << n) - 1;
}

}  // namespace

int32_t BlockSadWindowAvx512(const uint8_t* curBlock, const uint8_t* refTopLeft, int32_t columns, int32_t windowRows,
                             int32_t rowBytes, int32_t stride, int32_t limit, int32_t rows, int32_t* column,
                             int32_t* row) {
  if (rows < 1 || rows > kWindowRows || columns < 1 || windowRows < 1 ||
      int64_t{columns} * windowRows > kWindowPlaces) {
    return BlockSadWindowAvx2(curBlock, refTopLeft, columns, windowRows, rowBytes, stride, limit, rows, column, row);
  }
  const ptrdiff_t step = stride;
  // Lane L of an accumulator at offset e holds, in its words 0-7, quadruplets 0, 0, 1, 1
  // (low half) and 2, 2, 3, 3 (high half) of candidates D and D + 1, D = start + 16 L + e:
  // vdbpsadbw on the load at D gives quadruplets 0 and 2 at D and D + 1 (words 0, 1, 4, 5),
  // on the load at D + 2 quadruplets 1 and 3 at D and D + 1 (words 2, 3, 6, 7).
  constexpr __mmask32 kSecondQuads = 0xCCCCCCCCu;
  // The rows of the current block, each in all four lanes.
  __m512i cur[kWindowRows];
  for (int32_t r = 0; r < rows; ++r) {
    cur[r] = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(curBlock + r * step)));
  }
  // Dword 0 of each lane carries the two sums; its column is at + 16 L.
  const __mmask16 laneSums = 0x1111;
  const __m512i laneStart = _mm512_setr_epi32(0, 0, 0, 0, 16, 0, 0, 0, 32, 0, 0, 0, 48, 0, 0, 0);
  const __m512i low16 = _mm512_set1_epi32(0xFFFF);
  const __m512i last = _mm512_set1_epi32(columns - 1);
  // A window row's bytes: its candidates' first rows reach column columns - 1 + 15.
  const int64_t rowEnd = int64_t{columns} + 15;
  __m512i keys = _mm512_set1_epi32(INT32_MAX);
  for (int32_t i = 0; i < windowRows; ++i) {
    const uint8_t* ref = refTopLeft + static_cast<ptrdiff_t>(i) * rowBytes;
    // top - place of column 0 of this window row.
    const __m512i rowKeys = _mm512_sub_epi32(_mm512_set1_epi32(kWindowPlaces - 1 - i * columns), laneStart);
    for (int32_t at = 0; at < columns; at += (at % 16 == 14 ? kGroup - 14 : 2)) {
      const __mmask64 first = FirstBytes(rowEnd - at);
      const __mmask64 second = FirstBytes(rowEnd - at - 2);
      __m512i acc = _mm512_setzero_si512();
      for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* p = ref + r * step + at;
        __m512i sums = _mm512_dbsad_epu8(cur[r], _mm512_maskz_loadu_epi8(first, p), 0xE4);
        sums = _mm512_mask_dbsad_epu8(sums, kSecondQuads, cur[r], _mm512_maskz_loadu_epi8(second, p + 2), 0xE4);
        acc = _mm512_add_epi16(acc, sums);
      }
      // Per lane, dword 0: (sum at D + 1) : (sum at D), 16 bits each.
      const __m512i pairs = _mm512_add_epi16(acc, _mm512_srli_epi64(acc, 32));
      const __m512i both = _mm512_add_epi16(pairs, _mm512_bsrli_epi128(pairs, 8));
      const __m512i columnD = _mm512_add_epi32(_mm512_set1_epi32(at), laneStart);
      const __mmask16 atD = _mm512_mask_cmple_epi32_mask(laneSums, columnD, last);
      const __mmask16 atNext = _mm512_mask_cmplt_epi32_mask(laneSums, columnD, last);
      const __m512i offD = _mm512_sub_epi32(rowKeys, _mm512_set1_epi32(at));
      const __m512i keyD = _mm512_add_epi32(_mm512_slli_epi32(_mm512_and_si512(both, low16), kPlaceBits), offD);
      const __m512i keyNext = _mm512_add_epi32(_mm512_slli_epi32(_mm512_srli_epi32(both, 16), kPlaceBits),
                                               _mm512_sub_epi32(offD, _mm512_set1_epi32(1)));
      keys = _mm512_mask_min_epi32(keys, atD, keys, keyD);
      keys = _mm512_mask_min_epi32(keys, atNext, keys, keyNext);
    }
  }
  const int32_t key = _mm512_reduce_min_epi32(keys);
  const int32_t smallest = key >> kPlaceBits;
  const int32_t place = kWindowPlaces - 1 - (key & (kWindowPlaces - 1));
  const bool accepted = smallest <= limit;
  *column = accepted ? place % columns : -1;
  *row = accepted ? place / columns : -1;
  return accepted ? smallest : limit;
}

}  // namespace kalvento
