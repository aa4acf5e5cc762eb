// SPDX-License-Identifier: LGPL-2.1-or-later
// Per-frame motion field and the scene-cut test.
//
// Block grid: whole 16-column blocks only, BW = width / 16 columns by BH = height / 16
// rows; the pixels of a partial right column or bottom row of blocks get no vector. In
// frame processing (rowStep 1) block (bx, by) is 16 x 16 with first line 16 * by; in
// field processing (rowStep 2) each 16 x 16 area holds the two field blocks f = 0, 1 of
// the 8 lines 16 * by + f, 16 * by + f + 2, ..., 16 * by + f + 14. Any rowStep other than
// 2 is frame processing.
//
// MotionField: entry k = (f * BH + by) * BW + bx of motionX (pixels) and motionY (frame
// lines) is the vector of block (f, bx, by); field 1 starts at BW * BH. Every vector keeps
// its whole block inside the frame.
#pragma once

#include <cstdint>

#include "dsp/kernels.h"

namespace kalvento {

// What the motion mode keeps from one frame to the next, per filter instance.
struct MotionState {
  // Value of previousMotionTotal when there is none: at the start, after every restart
  // and after every scene cut.
  static constexpr int32_t kNoTotal = -10;
  // Vector-length total of the last frame estimated without a cut.
  int32_t previousMotionTotal = kNoTotal;
};

// Number of entries each of motionX and motionY must hold for a frame of this size:
// two per whole 16 x 16 block, 0 for empty or negative sizes.
int32_t MotionFieldEntries(int32_t width, int32_t height) noexcept;

// Gives every whole block its vector (the kernels comparing blocks of 16 / fields lines,
// width * fields bytes apart), summing |vx| + |vy| in field, block row, block column
// order. Returns 1 (a scene cut) as soon as that running total exceeds
// (width * height) / scLevel + state->previousMotionTotal, leaving the state alone;
// otherwise stores the total in state->previousMotionTotal and returns 0. scLevel below
// 1 counts as 1.
//
// Block rows are searched in bands through dsp.bands (dsp/bands.h), whatever the runner
// with the same vectors, answer and total. After a cut the entries of the blocks behind
// the one where it was declared are unspecified. A band searches the blocks of a row
// kSideBySide at a time (modes/motion/search.h), so with the default runner (one band)
// the search stops after the cut block's group and leaves later entries alone; other
// bands may have filled some.
//
// The planes are width x height bytes without row gaps; motionX and motionY hold at least
// MotionFieldEntries(width, height) entries (rowStep 1 fills the first half).
int32_t EstimateMotionField(const Dsp& dsp, MotionState* state, const uint8_t* curPlane, const uint8_t* refPlane,
                            int32_t* motionX, int32_t* motionY, int32_t width, int32_t height, int32_t sadThreshold,
                            int32_t rowStep, int32_t scLevel) noexcept;

}  // namespace kalvento
