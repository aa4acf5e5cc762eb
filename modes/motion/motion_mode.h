// SPDX-License-Identifier: LGPL-2.1-or-later
// The motion-compensated mode for one frame: 8-bit luma planes of the frame and the
// history, a vector per block, the scene-cut test, and the motion-compensated blend.
#pragma once

#include <cstdint>

#include "abi/host_records.h"
#include "dsp/kernels.h"
#include "modes/frame.h"
#include "modes/motion/motion_field.h"
#include "modes/settings.h"
#include "modes/work_memory.h"

namespace kalvento {

// Frames exactly this many lines high are searched as two interlaced fields (NTSC).
constexpr int32_t kFieldFrameHeight = 480;

// The line step of the search for a frame this high: kFieldRowStep for field processing,
// 1 for frame processing.
int32_t RowStepForHeight(int32_t height) noexcept;

// The SAD a block's search must reach to stop early: (100 - adaptA) * (100 / rowStep).
int32_t SadThreshold(int32_t adaptA, int32_t rowStep) noexcept;

struct MotionOutcome {
  bool filtered;      // the frame was blended
  bool sceneCut;      // it was a scene cut, and passed unfiltered
  bool markKeyFrame;  // a scene cut with autoKeyFrame on: the host marks it as a key frame
};

// Runs the mode on `frame` against `history` (same geometry). The planes and motion arrays
// come from `memory` and are released before it returns; when they cannot be had the
// frame passes unfiltered and `state` is left alone. A scene cut leaves the frame
// unfiltered and starts the motion total afresh.
MotionOutcome RunMotionCompensated(const FrameView& frame, const YcPixel* history, const Settings& settings,
                                   MotionState* state, const WorkMemory& memory, const Dsp& dsp) noexcept;

}  // namespace kalvento
