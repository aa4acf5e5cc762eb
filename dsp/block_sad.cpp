// SPDX-License-Identifier: LGPL-2.1-or-later
// The table-driven block-difference kernels (the references), their absolute-difference
// table, and filling a kernel table's block-difference entries for a level.
#include "dsp/block_sad.h"

#include <array>
#include <cstddef>

#include "dsp/kernels.h"

namespace kalvento {

namespace {

consteval std::array<uint8_t, 65536> MakeAbsDiffTable() {
  std::array<uint8_t, 65536> table{};
  for (int a = 0; a < 256; ++a) {
    // For example a = 3, b = 10 fills table[778] with 7; taking the larger minus the smaller keeps
    // each entry in 0..255.
    for (int b = 0; b < 256; ++b) table[a * 256 + b] = static_cast<uint8_t>(a > b ? a - b : b - a);
  }
  return table;
}

}  // namespace

// This sits outside the unnamed namespace because the header's extern declaration gives this const
// table external linkage, so other files share the one table.
constexpr std::array<uint8_t, 65536> AbsDiffTable = MakeAbsDiffTable();

namespace {

int32_t RowSad(const uint8_t* cur, const uint8_t* ref) noexcept {
  int32_t sum = 0;
  // A row's sum is at most 16 * 255 = 4080.
  for (int k = 0; k < 16; ++k) sum += AbsDiffTable[cur[k] * 256 + ref[k]];
  return sum;
}

// The eight neighbours of each search, through a best-of kernel.
template <BlockSadBestFnType kBest>
void NeighboursThrough(NeighbourStep* searches, int32_t count, int32_t step, int32_t rowBytes, int32_t stride,
                       int32_t rows) {
  // Bytes between neighbour rows: for example, step 4 with rowBytes 720 gives 2880. The product is
  // taken in ptrdiff_t so it does not wrap in 32 bits.
  const ptrdiff_t down = static_cast<ptrdiff_t>(step) * rowBytes;
  for (int32_t j = 0; j < count; ++j) {
    NeighbourStep& one = searches[j];
    const uint8_t* blocks[kBestOfCandidates];
    int32_t n = 0;
    for (int32_t dy = -1; dy <= 1; ++dy) {
      for (int32_t dx = -1; dx <= 1; ++dx) {
        // Looping dy outer and dx inner gives the contract's numbering 0..7, so the returned index
        // maps back to (dx, dy).
        if (dx != 0 || dy != 0) blocks[n++] = one.centre + dy * down + dx * step;
      }
    }
    // The limit goes in as the best so far and is overwritten with the result; index is -1 when no
    // neighbour reaches it.
    one.limit = kBest(one.curBlock, blocks, n, stride, one.limit, rows, &one.index);
  }
}

}  // namespace

int32_t BlockSad16(const uint8_t* curBlock, const uint8_t* refBlock, int32_t stride, int32_t limit, int32_t rows) {
  int32_t sum = 0;
  for (int32_t r = 0; r < rows; ++r) {
    sum += RowSad(curBlock, refBlock);
    // The check runs after whole rows and fires only when the sum is strictly greater: with limit
    // 100 and row sums 60 then 50 it returns 110, while a sum equal to the limit runs on.
    if (sum > limit) return sum;
    curBlock += stride;
    refBlock += stride;
  }
  return sum;
}

int32_t BlockSadBest16(const uint8_t* curBlock, const uint8_t* const* refBlocks, int32_t count, int32_t stride,
                       int32_t limit, int32_t rows, int32_t* index) {
  int32_t best = limit;
  *index = -1;
  for (int32_t i = 0; i < count && i < kBestOfCandidates; ++i) {
    // Each candidate is cut off against the best so far, so a losing candidate stops early and
    // returns more than best.
    const int32_t sad = BlockSad16(curBlock, refBlocks[i], stride, best, rows);
    // Using <= lets a later tie replace an earlier winner, which gives the last candidate with the
    // smallest SAD.
    if (sad <= best) {
      best = sad;
      *index = i;
    }
  }
  return best;
}

void BlockSadNeighboursScan(NeighbourStep* searches, int32_t count, int32_t step, int32_t rowBytes, int32_t stride,
                            int32_t rows) {
  NeighboursThrough<&BlockSadBest16>(searches, count, step, rowBytes, stride, rows);
}

void BlockSadNeighboursSse2(NeighbourStep* searches, int32_t count, int32_t step, int32_t rowBytes, int32_t stride,
                            int32_t rows) {
  NeighboursThrough<&BlockSadBestSse2>(searches, count, step, rowBytes, stride, rows);
}

int32_t BlockSadWindowScan(const uint8_t* curBlock, const uint8_t* refTopLeft, int32_t columns, int32_t windowRows,
                           int32_t rowBytes, int32_t stride, int32_t limit, int32_t rows, int32_t* column,
                           int32_t* row) {
  int32_t best = limit;
  *column = -1;
  *row = -1;
  for (int32_t i = 0; i < windowRows; ++i) {
    const uint8_t* ref = refTopLeft + static_cast<ptrdiff_t>(i) * rowBytes;
    for (int32_t j = 0; j < columns; ++j) {
      const int32_t sad = BlockSad16(curBlock, ref + j, stride, best, rows);
      if (sad <= best) {
        best = sad;
        *column = j;
        *row = i;
      }
    }
  }
  return best;
}

int32_t BlockSadWindowSse2(const uint8_t* curBlock, const uint8_t* refTopLeft, int32_t columns, int32_t windowRows,
                           int32_t rowBytes, int32_t stride, int32_t limit, int32_t rows, int32_t* column,
                           int32_t* row) {
  int32_t best = limit;
  *column = -1;
  *row = -1;
  const uint8_t* blocks[kBestOfCandidates];
  int32_t pendingColumn[kBestOfCandidates];
  int32_t pendingRow[kBestOfCandidates];
  int32_t pending = 0;
  // The best-of kernel leaves what taking its group one by one leaves, so groups of
  // consecutive candidates in scan order give the scan's answer.
  auto flush = [&] {
    int32_t index = -1;
    // The group's best becomes the cut-off for later groups; index counts within this group, hence
    // the saved positions.
    best = BlockSadBestSse2(curBlock, blocks, pending, stride, best, rows, &index);
    if (index >= 0) {
      *column = pendingColumn[index];
      *row = pendingRow[index];
    }
    pending = 0;
  };
  for (int32_t i = 0; i < windowRows; ++i) {
    const uint8_t* ref = refTopLeft + static_cast<ptrdiff_t>(i) * rowBytes;
    for (int32_t j = 0; j < columns; ++j) {
      blocks[pending] = ref + j;
      pendingColumn[pending] = j;
      pendingRow[pending] = i;
      // With columns 5 and windowRows 3, the 15 candidates go as a group of 8 here and a group of
      // 7 at the end.
      if (++pending == kBestOfCandidates) flush();
    }
  }
  // The best-of contract takes 1..kBestOfCandidates candidates; an empty window leaves limit with
  // -1, -1.
  if (pending > 0) flush();
  return best;
}

void InitBlockSadKernels(Kernels* kernels, CpuLevel level) noexcept {
  // The references go in first so every entry holds a kernel; each level then overwrites only the
  // entries it has kernels for, so at kAvx2 blockSad stays BlockSadSse2.
  kernels->blockSad = &BlockSad16;
  kernels->blockSadBest = &BlockSadBest16;
  kernels->blockSadNeighbours = &BlockSadNeighboursScan;
  kernels->blockSadWindow = &BlockSadWindowScan;
#if defined(__i386__) || defined(__x86_64__)
  if (level < CpuLevel::kSse2) return;
  kernels->blockSad = &BlockSadSse2;
  kernels->blockSadBest = &BlockSadBestSse2;
  kernels->blockSadNeighbours = &BlockSadNeighboursSse2;
  kernels->blockSadWindow = &BlockSadWindowSse2;
  if (level < CpuLevel::kAvx2) return;
  kernels->blockSadBest = &BlockSadBestAvx2;
  kernels->blockSadNeighbours = &BlockSadNeighboursAvx2;
  kernels->blockSadWindow = &BlockSadWindowAvx2;
  if (level < CpuLevel::kAvx512) return;
  kernels->blockSadWindow = &BlockSadWindowAvx512;
#else
  (void)level;
#endif
}

}  // namespace kalvento
