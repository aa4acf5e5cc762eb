// The block-difference kernels: sum of absolute differences of 16-byte rows, one
// candidate at a time (BlockSadFn), or the best of a group of candidates (BlockSadBestFn).
#pragma once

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

// |a - b| at index a * 256 + b, filled by BuildAbsDiffTable.
extern uint8_t AbsDiffTable[65536];
// The installed single-candidate kernel; empty until BuildAbsDiffTable runs.
extern BlockSadFnType BlockSadFn;
// The installed best-of kernel, or nullptr (level none): the searches then take their
// candidates one at a time through BlockSadFn, with its early stop after every row.
// Where set, the searches hand it groups of candidates in scan order, which gives the
// same vectors and differences.
extern BlockSadBestFnType BlockSadBestFn;
// Row distance in bytes and rows per block of the latest motion-field estimation.
extern int32_t sadStride;
extern int32_t sadRows;

// Fills AbsDiffTable and installs BlockSad16 in BlockSadFn. Idempotent.
void BuildAbsDiffTable() noexcept;

// BuildAbsDiffTable, then the fastest kernels up to `level`: the psadbw kernel in
// BlockSadFn from SSE2 up, a best-of kernel in BlockSadBestFn (none at level none).
void InitBlockSadKernels(CpuLevel level) noexcept;

// The references: the table-driven kernel, and the one-by-one scan through it.
int32_t BlockSad16(const uint8_t* curBlock, const uint8_t* refBlock, int32_t stride, int32_t limit, int32_t rows);
int32_t BlockSadBest16(const uint8_t* curBlock, const uint8_t* const* refBlocks, int32_t count, int32_t stride,
                       int32_t limit, int32_t rows, int32_t* index);

// Per instruction set (dsp/x86/block_sad_*.cpp); the slots hold them once the processor
// is known to have the set.
int32_t BlockSadSse2(const uint8_t* curBlock, const uint8_t* refBlock, int32_t stride, int32_t limit, int32_t rows);
int32_t BlockSadBestSse2(const uint8_t* curBlock, const uint8_t* const* refBlocks, int32_t count, int32_t stride,
                         int32_t limit, int32_t rows, int32_t* index);
int32_t BlockSadBestAvx2(const uint8_t* curBlock, const uint8_t* const* refBlocks, int32_t count, int32_t stride,
                         int32_t limit, int32_t rows, int32_t* index);

}  // namespace kalvento
