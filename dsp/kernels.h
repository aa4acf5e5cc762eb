// SPDX-License-Identifier: LGPL-2.1-or-later
// The kernel table: every kernel the modes call, chosen once for an instruction-set level
// and held by a filter instance, which passes it down by const reference.
//
// Filled the same way for every level: the scalar references first, then each level's
// kernels in ascending order up to the one asked for, so every entry holds a kernel at
// every level and no caller tests one for null. Every kernel gives its reference's exact
// results (each type states its contract where it is declared).
#pragma once

#include "dsp/bands.h"
#include "dsp/blend_rows.h"
#include "dsp/block_sad.h"
#include "dsp/cpu.h"
#include "dsp/transform_kernels.h"

namespace kalvento {

struct Kernels {
  // Motion search (dsp/block_sad.h).
  BlockSadFnType blockSad;
  BlockSadBestFnType blockSadBest;
  BlockSadNeighboursFnType blockSadNeighbours;
  BlockSadWindowFnType blockSadWindow;
  // Per-pixel blends and the luma reduction (dsp/blend_rows.h).
  BlendFixedRowFn blendFixedRow;
  BlendAdaptiveRowFn blendAdaptiveRow;
  BlendMotionRowFn blendMotionRow;
  ExtractLumaRowFn extractLumaRow;
  // The transform mode (dsp/transform_kernels.h).
  ClipBlockFnType clipBlock;
  LumaDeltaRowFnType lumaDeltaRow;
  ApplyDeltaRowFnType applyDeltaRow;
};

// The scalar references: the table at level none, and what an instance holds before its
// host chooses a level.
inline constexpr Kernels kReferenceKernels = {
    &BlockSad16,          &BlockSadBest16,         &BlockSadNeighboursScan, &BlockSadWindowScan,
    &BlendFixedRowScalar, &BlendAdaptiveRowScalar, &BlendMotionRowScalar,   &ExtractLumaRowScalar,
    &ClipBlock,           &LumaDeltaRow,           &ApplyDeltaRow,
};

// The table for `level` as given (a test may ask for a level the processor lacks only to
// compare tables; to run kernels, cap it with UsableCpuLevel first).
Kernels KernelsFor(CpuLevel level) noexcept;

// Each family's part of KernelsFor, in its own file.
void InitBlockSadKernels(Kernels* kernels, CpuLevel level) noexcept;
void InitBlendRows(Kernels* kernels, CpuLevel level) noexcept;
void InitTransformKernels(Kernels* kernels, CpuLevel level) noexcept;

// What the modes run with: the kernels and the host's band runner.
struct Dsp {
  Kernels kernels = kReferenceKernels;
  BandRunner bands;
};

// A Dsp for `level` capped to what this processor has, with `bands` as its runner.
Dsp MakeDsp(CpuLevel level, BandRunner bands = {}) noexcept;

}  // namespace kalvento
