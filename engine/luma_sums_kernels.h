// SPDX-License-Identifier: LGPL-2.1-or-later
// Kernel slots of the analysis' block sums (engine/analysis.h): each input frame's luma summed
// over 2 x 2 blocks, and those sums over 2 x 2 blocks of blocks, and the difference of two rows
// of sums that the scene-cut detector and the pan finder compare frames by, filled per
// instruction-set level like the filter's own kernels. The scalar kernels are the definition; every vector
// kernel gives their values exactly (integer sums).
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/host_records.h"
#include "dsp/cpu.h"

namespace kalvento::engine {

// `blocks` sums of 2 x 2 pixels' luma from two rows: sums[b] = row0[2b].y + row0[2b + 1].y +
// row1[2b].y + row1[2b + 1].y. Reads 2 * blocks pixels of each row; any luma values.
using LumaPairSums = void (*)(const YcPixel* row0, const YcPixel* row1, int32_t* sums, int32_t blocks);

// `blocks` sums of 2 x 2 values of a grid from two of its rows: sums[b] = row0[2b] +
// row0[2b + 1] + row1[2b] + row1[2b + 1]. The values must be such that every sum fits in
// 32 bits (a grid of luma sums: at most 2^15 times the cells' pixels).
using GridPairSums = void (*)(const int32_t* row0, const int32_t* row1, int32_t* sums, int32_t blocks);

// The sum of |a[i] - b[i]| over `count` values of two rows of sums, each difference below
// 2^24 in size (the sums of up to 256 pixels' luma; any count: the total is kept in 64 bits).
using RowDifference = int64_t (*)(const int32_t* a, const int32_t* b, int32_t count);

// `blocks` sums of 4 x 4 8-bit samples from four rows `stride` bytes apart: sums[b] = the
// sum over r, x < 4 of row[r * stride + 4b + x]. Reads 4 * blocks bytes of each row.
using ByteQuadSums = void (*)(const uint8_t* row, ptrdiff_t stride, int32_t* sums, int32_t blocks);

struct LumaSumKernels {
  LumaPairSums fromPixels;
  ByteQuadSums fromBytes;
  GridPairSums fromGrid;
  RowDifference difference;
};

// The scalar kernels (level none): also what the vector kernels use for a row's last few blocks.
const LumaSumKernels& ScalarLumaSumKernels();

// Every slot filled for `level`: the scalar kernels, then each level up to `level` that this
// build has kernels for.
LumaSumKernels LumaSumKernelsFor(CpuLevel level);

// The kernels of one instruction set (engine/x86/luma_sums_*.cpp), each built with its own
// compiler flags; called only when the processor has that set.
void FillLumaSumKernelsSse2(LumaSumKernels* kernels);
void FillLumaSumKernelsAvx2(LumaSumKernels* kernels);

}  // namespace kalvento::engine
