// SPDX-License-Identifier: LGPL-2.1-or-later
// The block-difference kernels: sum of absolute differences of 16-byte rows, one
// candidate at a time (BlockSadFnType), the best of a group of candidates
// (BlockSadBestFnType), of the eight neighbours of a search step, or of a search window.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/cpu.h"

namespace kalvento {

// Kernel contract: reads `rows` rows of 16 bytes from each pointer, `stride` bytes
// apart. After each completed row the running sum is compared with `limit`; if it is
// greater (signed), that partial sum is returned at once. So the result is the exact SAD
// when that is <= limit, and otherwise the sum up to and including the first row that
// took it past the limit. rows <= 0 reads nothing and gives 0. Every implementation
// returns that same value; it may read all `rows` rows of both blocks whatever it
// returns (callers make them all readable).
using BlockSadFnType = int32_t (*)(const uint8_t* curBlock, const uint8_t* refBlock, int32_t stride, int32_t limit,
                                   int32_t rows);

// The largest number of candidates one best-of call takes.
constexpr int32_t kBestOfCandidates = 8;

// Best-of contract: of `count` (1..kBestOfCandidates) candidate blocks refBlocks[i], the
// smallest SAD against curBlock if it is <= limit, with *index set to the last candidate
// (in the given order) that has it; otherwise the result is limit and *index is -1. That
// is exactly what taking the candidates one by one leaves, each accepted when its SAD is
// <= the best so far (starting from limit). rows <= 0 makes every SAD 0. An
// implementation may stop summing a candidate once it cannot win; all `rows` rows of every
// candidate must be readable.
using BlockSadBestFnType = int32_t (*)(const uint8_t* curBlock, const uint8_t* const* refBlocks, int32_t count,
                                       int32_t stride, int32_t limit, int32_t rows, int32_t* index);

// Neighbours contract: for each of `count` searches at the same step, the best-of contract
// over the eight candidates centre + dy * step * rowBytes + dx * step, numbered 0..7 in
// the order (dx, dy) = (-1, -1), (0, -1), (1, -1), (-1, 0), (1, 0), (-1, 1), (0, 1),
// (1, 1): row by row, left to right, the centre left out. `limit` goes in as the best SAD
// so far and comes out as the result, with `index`. All eight must be readable. The
// searches are independent: one call spares the calls between them, and the processor
// overlaps their work.
struct NeighbourStep {
  const uint8_t* curBlock;
  const uint8_t* centre;
  int32_t limit;
  int32_t index;
};
using BlockSadNeighboursFnType = void (*)(NeighbourStep* searches, int32_t count, int32_t step, int32_t rowBytes,
                                          int32_t stride, int32_t rows);

// Window contract: the candidates refTopLeft + i * rowBytes + j, for window rows
// i = 0..windowRows-1 and columns j = 0..columns-1, taken row by row, left to right. The
// smallest SAD against curBlock if it is <= limit, with (*column, *row) the last
// candidate in that order that has it; otherwise the result is limit and both are -1.
// That is exactly what taking the candidates one by one leaves, each accepted when its
// SAD is <= the best so far (starting from limit). Reads only the candidates' own bytes
// (each its `rows` rows of 16).
using BlockSadWindowFnType = int32_t (*)(const uint8_t* curBlock, const uint8_t* refTopLeft, int32_t columns,
                                         int32_t windowRows, int32_t rowBytes, int32_t stride, int32_t limit,
                                         int32_t rows, int32_t* column, int32_t* row);

// |a - b| at index a * 256 + b. Computed by the compiler and read-only, so instances
// created on several threads at once share it without any start-up work or lock.
extern const std::array<uint8_t, 65536> AbsDiffTable;

// The references: the table-driven kernel, and the one-by-one scan through it. The
// kernel table (dsp/kernels.h) holds them at level none.
int32_t BlockSad16(const uint8_t* curBlock, const uint8_t* refBlock, int32_t stride, int32_t limit, int32_t rows);
int32_t BlockSadBest16(const uint8_t* curBlock, const uint8_t* const* refBlocks, int32_t count, int32_t stride,
                       int32_t limit, int32_t rows, int32_t* index);

// The eight neighbours of each search through BlockSadBest16: the neighbours kernels'
// reference.
void BlockSadNeighboursScan(NeighbourStep* searches, int32_t count, int32_t step, int32_t rowBytes, int32_t stride,
                            int32_t rows);

// A window scan through BlockSad16, one candidate at a time: the window kernels' reference.
int32_t BlockSadWindowScan(const uint8_t* curBlock, const uint8_t* refTopLeft, int32_t columns, int32_t windowRows,
                           int32_t rowBytes, int32_t stride, int32_t limit, int32_t rows, int32_t* column,
                           int32_t* row);

// The same scans through the SSE2 kernels, for the level that has no neighbours or
// window kernel of its own: the neighbours through BlockSadBestSse2, the window's
// candidates handed to it in groups of kBestOfCandidates in scan order.
void BlockSadNeighboursSse2(NeighbourStep* searches, int32_t count, int32_t step, int32_t rowBytes, int32_t stride,
                            int32_t rows);
int32_t BlockSadWindowSse2(const uint8_t* curBlock, const uint8_t* refTopLeft, int32_t columns, int32_t windowRows,
                           int32_t rowBytes, int32_t stride, int32_t limit, int32_t rows, int32_t* column,
                           int32_t* row);

// Per instruction set (dsp/x86/block_sad_*.cpp); a kernel table holds them once the
// processor is known to have the set.
int32_t BlockSadSse2(const uint8_t* curBlock, const uint8_t* refBlock, int32_t stride, int32_t limit, int32_t rows);
int32_t BlockSadBestSse2(const uint8_t* curBlock, const uint8_t* const* refBlocks, int32_t count, int32_t stride,
                         int32_t limit, int32_t rows, int32_t* index);
int32_t BlockSadBestAvx2(const uint8_t* curBlock, const uint8_t* const* refBlocks, int32_t count, int32_t stride,
                         int32_t limit, int32_t rows, int32_t* index);
void BlockSadNeighboursAvx2(NeighbourStep* searches, int32_t count, int32_t step, int32_t rowBytes, int32_t stride,
                            int32_t rows);
int32_t BlockSadWindowAvx2(const uint8_t* curBlock, const uint8_t* refTopLeft, int32_t columns, int32_t windowRows,
                           int32_t rowBytes, int32_t stride, int32_t limit, int32_t rows, int32_t* column,
                           int32_t* row);
int32_t BlockSadWindowAvx512(const uint8_t* curBlock, const uint8_t* refTopLeft, int32_t columns, int32_t windowRows,
                             int32_t rowBytes, int32_t stride, int32_t limit, int32_t rows, int32_t* column,
                             int32_t* row);

}  // namespace kalvento
