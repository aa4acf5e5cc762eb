// SPDX-License-Identifier: LGPL-2.1-or-later
// The motion-compensated mode: planes, field, search, scene cut, blend.
#include "modes/motion/motion_mode.h"

#include <cstddef>

#include "dsp/luma_plane.h"
#include "dsp/motion_blocks.h"
#include "modes/motion/mc_blend.h"

namespace kalvento {

// A frame exactly 480 lines high is searched as two fields (kFieldRowStep); any other height uses
// frame processing, rowStep 1.
int32_t RowStepForHeight(int32_t height) noexcept { return height == kFieldFrameHeight ? kFieldRowStep : 1; }

// Field blocks have half the lines, so the threshold is halved: adaptA 60 gives 40 * 100 = 4000
// with rowStep 1 and 40 * 50 = 2000 with rowStep 2.
int32_t SadThreshold(int32_t adaptA, int32_t rowStep) noexcept { return (100 - adaptA) * (100 / rowStep); }

MotionOutcome RunMotionCompensated(const FrameView& frame, const YcPixel* history, const Settings& settings,
                                   MotionState* state, const WorkMemory& memory, const Dsp& dsp) noexcept {
  MotionOutcome outcome{false, false, false};
  const int32_t rowStep = RowStepForHeight(frame.height);
  const size_t entries = static_cast<size_t>(MotionFieldEntries(frame.width, frame.height));
  const size_t planeBytes = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
  auto* motionX = static_cast<int32_t*>(memory.Allocate(entries * sizeof(int32_t)));
  auto* motionY = static_cast<int32_t*>(memory.Allocate(entries * sizeof(int32_t)));
  auto* curPlane = static_cast<uint8_t*>(memory.Allocate(planeBytes));
  auto* refPlane = static_cast<uint8_t*>(memory.Allocate(planeBytes));
  // If any allocation fails, nothing is estimated or blended: the outcome stays all false and
  // state keeps its total.
  if (motionX != nullptr && motionY != nullptr && curPlane != nullptr && refPlane != nullptr) {
    ExtractLumaPlane(dsp, frame.pixels, curPlane, frame.width, frame.pitch, frame.height);
    // The history shares the frame's width, pitch and height, so both planes have the same
    // geometry.
    ExtractLumaPlane(dsp, history, refPlane, frame.width, frame.pitch, frame.height);
    const int32_t cut = EstimateMotionField(dsp, state, curPlane, refPlane, motionX, motionY, frame.width, frame.height,
                                            SadThreshold(settings.adaptA, rowStep), rowStep, settings.scLevel);
    if (cut != 0) {
      outcome.sceneCut = true;
      outcome.markKeyFrame = settings.autoKeyFrame;
      // EstimateMotionField leaves the state alone on a cut, so the total is reset here for the
      // next frame's limit.
      state->previousMotionTotal = MotionState::kNoTotal;
    } else {
      // Reached only after EstimateMotionField returned 0, which BlendMotionCompensated requires
      // so that every vector entry it reads is written.
      BlendMotionCompensated(frame, history, motionX, motionY, rowStep, settings, dsp);
      outcome.filtered = true;
    }
  }
  memory.Release(motionX);
  memory.Release(motionY);
  memory.Release(curPlane);
  memory.Release(refPlane);
  return outcome;
}

}  // namespace kalvento
