// SPDX-License-Identifier: LGPL-2.1-or-later
// The best of a window of candidates with vdbpsadbw (AVX-512 BW). Per 16-byte lane, one
// vdbpsadbw of a block row against a reference load gives the row's quadruplets 0 and 2
// of two neighbouring candidates and its quadruplets 1 and 3 of the two before them, so
// every word it computes is used: a pair of candidates costs one instruction per block
// row. The lanes of a register take 16 columns each, of one window row (64 columns) or of
// two (32 columns each). Masked loads read nothing past a window
// row's last candidate.
#include "dsp/block_sad.h"
#include "dsp/x86/samples_avx512.h"

namespace kalvento {
namespace {

// Per 16-bit word the sums of a quadruplet over the rows: at most 16 x 4 x 255, and
// a candidate's four quadruplets together at most 16 x 16 x 255, within 16 bits.
constexpr int32_t kWindowRows = 16;
// Keys: the sum above 13 bits that fall as the candidate's place in scan order rises, so
// the smallest key is the smallest sum's last candidate whatever order the candidates are
// summed in; windows of up to 8192 places.
constexpr int32_t kPlaceBits = 13;
constexpr int32_t kWindowPlaces = 1 << kPlaceBits;
constexpr int32_t kLanes = 4;
constexpr int32_t kLaneColumns = 16;
constexpr int32_t kNarrowColumns = 32;

inline __mmask64 FirstBytes(int64_t n) {
  return n >= 64 ? ~__mmask64{0} : n <= 0 ? __mmask64{0} : (__mmask64{1} << n) - 1;
}

// A window scan's running state: the current block's rows in all four lanes, and per lane
// (dword 0) the smallest key so far. kRows: the block's rows when known at compile time
// (16 and 8, the searches' frame and field blocks), else 0 and `rows` says.
template <int32_t kRows>
struct WindowScan {
  __m512i cur[kWindowRows];
  const uint8_t* refTopLeft;
  int32_t columns;
  int32_t windowRows;
  ptrdiff_t rowBytes;
  ptrdiff_t stride;
  int32_t rows;
  __m512i keys = _mm512_set1_epi32(INT32_MAX);

  // Sum over the block rows of vdbpsadbw against the bytes at `at` of each lane's window
  // row (`first` is the lane group's window row; a lane whose row is past the window reads
  // nothing). Lane L of the result, for the columns d = at + its first column: words 0, 1
  // and 4, 5 hold quadruplets 0 and 2 of candidates d and d + 1, words 2, 3 and 6, 7
  // quadruplets 1 and 3 of candidates d - 2 and d - 1.
  template <int32_t kRowsPerRegister>
  __m512i Sums(const uint8_t* strip, int32_t first, int32_t at, int64_t stripBytes) const {
    const uint8_t* base[kRowsPerRegister];
    bool inside[kRowsPerRegister];
    for (int32_t k = 0; k < kRowsPerRegister; ++k) {
      inside[k] = first + k < windowRows;
      base[k] = strip + (inside[k] ? first + k : first) * rowBytes + at;
    }
    // Window row k of the group fills bytes 64 k / kRowsPerRegister on of the register;
    // each load is masked to its own bytes, the rest kept from the loads before.
    constexpr int32_t kBytes = 64 / kRowsPerRegister;
    const __mmask64 row = FirstBytes(stripBytes - at < kBytes ? stripBytes - at : kBytes);
    __mmask64 mask[kRowsPerRegister];
    for (int32_t k = 0; k < kRowsPerRegister; ++k) mask[k] = inside[k] ? row << (k * kBytes) : 0;
    __m512i acc = _mm512_setzero_si512();
    const int32_t count = kRows > 0 ? kRows : rows;
#pragma GCC unroll 16
    for (int32_t r = 0; r < count; ++r) {
      const ptrdiff_t o = r * stride;
      __m512i ref = _mm512_maskz_loadu_epi8(mask[0], base[0] + o);
      for (int32_t k = 1; k < kRowsPerRegister; ++k) {
        // The address is k * kBytes before the row's bytes, which land in their own lanes.
        ref = _mm512_mask_loadu_epi8(ref, mask[k], base[k] + o - k * kBytes);
      }
      acc = _mm512_add_epi16(acc, _mm512_dbsad_epu8(cur[r], ref, 0xE4));
    }
    return acc;
  }

  // The candidates of a strip of window columns [left, left + width) (width at most
  // 64 / kRowsPerRegister), kRowsPerRegister window rows at a time.
  template <int32_t kRowsPerRegister>
  void Strip(int32_t left, int32_t width) {
    constexpr int32_t kLanesPerRow = kLanes / kRowsPerRegister;
    const uint8_t* strip = refTopLeft + left;
    // The strip's candidates' first rows reach its column width - 1 + 15.
    const int64_t stripBytes = int64_t{width} + kLaneColumns - 1;
    // Per lane (dword 0): its first column within the strip, and its row within the group.
    alignas(64) int32_t laneColumn[16] = {};
    alignas(64) int32_t laneRow[16] = {};
    for (int32_t lane = 0; lane < kLanes; ++lane) {
      laneColumn[4 * lane] = kLaneColumns * (lane % kLanesPerRow);
      laneRow[4 * lane] = lane / kLanesPerRow;
    }
    const __m512i columnOfLane = _mm512_load_si512(laneColumn);
    const __m512i rowOfLane = _mm512_load_si512(laneRow);
    const __mmask16 laneSums = 0x1111;
    const __m512i lastColumn = _mm512_set1_epi32(width - 1);
    const __m512i lastRow = _mm512_set1_epi32(windowRows - 1);
    const __m512i low16 = _mm512_set1_epi32(0xFFFF);
    // Quadruplets 1 and 3 of the candidates at d come from the sums at d + 2.
    constexpr __mmask32 kSecondQuads = 0xCCCCCCCCu;
    // The last pair of a lane starts at column 14, or at the strip's last even column.
    const int32_t lastPair = (width - 1 < kLaneColumns - 2 ? width - 1 : kLaneColumns - 2) & ~1;
    for (int32_t first = 0; first < windowRows; first += kRowsPerRegister) {
      const __m512i windowRow = _mm512_add_epi32(_mm512_set1_epi32(first), rowOfLane);
      const __mmask16 rowInside = _mm512_mask_cmple_epi32_mask(laneSums, windowRow, lastRow);
      // top - place of the lane's column 0: the place is row * columns + left + column.
      const __m512i laneKeys =
          _mm512_sub_epi32(_mm512_set1_epi32(kWindowPlaces - 1 - left),
                           _mm512_add_epi32(_mm512_mullo_epi32(windowRow, _mm512_set1_epi32(columns)), columnOfLane));
      __m512i before = Sums<kRowsPerRegister>(strip, first, 0, stripBytes);
      for (int32_t d = 0; d <= lastPair; d += 2) {
        const __m512i after = Sums<kRowsPerRegister>(strip, first, d + 2, stripBytes);
        const __m512i acc = _mm512_mask_blend_epi16(kSecondQuads, before, after);
        before = after;
        // Per lane, dword 0: (sum at d + 1) : (sum at d), 16 bits each.
        const __m512i pairs = _mm512_add_epi16(acc, _mm512_srli_epi64(acc, 32));
        const __m512i both = _mm512_add_epi16(pairs, _mm512_bsrli_epi128(pairs, 8));
        const __m512i columnD = _mm512_add_epi32(_mm512_set1_epi32(d), columnOfLane);
        const __mmask16 atD = _mm512_mask_cmple_epi32_mask(rowInside, columnD, lastColumn);
        const __mmask16 atNext = _mm512_mask_cmplt_epi32_mask(rowInside, columnD, lastColumn);
        const __m512i offD = _mm512_sub_epi32(laneKeys, _mm512_set1_epi32(d));
        const __m512i keyD = _mm512_add_epi32(_mm512_slli_epi32(_mm512_and_si512(both, low16), kPlaceBits), offD);
        const __m512i keyNext = _mm512_add_epi32(_mm512_slli_epi32(_mm512_srli_epi32(both, 16), kPlaceBits),
                                                 _mm512_sub_epi32(offD, _mm512_set1_epi32(1)));
        keys = _mm512_mask_min_epi32(keys, atD, keys, keyD);
        keys = _mm512_mask_min_epi32(keys, atNext, keys, keyNext);
      }
    }
  }
};

template <int32_t kRows>
int32_t ScanWindow(const uint8_t* curBlock, const uint8_t* refTopLeft, int32_t columns, int32_t windowRows,
                   int32_t rowBytes, int32_t stride, int32_t rows) {
  WindowScan<kRows> scan{{}, refTopLeft, columns, windowRows, rowBytes, stride, rows};
  for (int32_t r = 0; r < rows; ++r) {
    scan.cur[r] = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(curBlock + r * stride)));
  }
  // Strips of 64 columns one window row to a register while more than 48 are left, then
  // strips of up to 32 columns two window rows to a register, so that a wide window's last
  // columns (the 65th of the widest search) leave few lanes idle. The keys make the result
  // independent of the order the candidates are taken in.
  constexpr int32_t kWide = kLanes * kLaneColumns;
  int32_t left = 0;
  for (; columns - left > kWide * 3 / 4; left += kWide) {
    scan.template Strip<1>(left, columns - left < kWide ? columns - left : kWide);
  }
  for (; left < columns; left += kWide / 2) {
    scan.template Strip<2>(left, columns - left < kWide / 2 ? columns - left : kWide / 2);
  }
  return _mm512_reduce_min_epi32(scan.keys);
}

}  // namespace

int32_t BlockSadWindowAvx512(const uint8_t* curBlock, const uint8_t* refTopLeft, int32_t columns, int32_t windowRows,
                             int32_t rowBytes, int32_t stride, int32_t limit, int32_t rows, int32_t* column,
                             int32_t* row) {
  // Windows of up to 32 columns go to the AVX2 kernel: measured on Zen 4, its runs of
  // eight candidates per two mpsadbw beat the strips two rows to a register there.
  if (rows < 1 || rows > kWindowRows || columns <= kNarrowColumns || windowRows < 1 ||
      int64_t{columns} * windowRows > kWindowPlaces) {
    return BlockSadWindowAvx2(curBlock, refTopLeft, columns, windowRows, rowBytes, stride, limit, rows, column, row);
  }
  const int32_t key = rows == 16  ? ScanWindow<16>(curBlock, refTopLeft, columns, windowRows, rowBytes, stride, rows)
                      : rows == 8 ? ScanWindow<8>(curBlock, refTopLeft, columns, windowRows, rowBytes, stride, rows)
                                  : ScanWindow<0>(curBlock, refTopLeft, columns, windowRows, rowBytes, stride, rows);
  const int32_t smallest = key >> kPlaceBits;
  const int32_t place = kWindowPlaces - 1 - (key & (kWindowPlaces - 1));
  const bool accepted = smallest <= limit;
  *column = accepted ? place % columns : -1;
  *row = accepted ? place / columns : -1;
  return accepted ? smallest : limit;
}

}  // namespace kalvento
