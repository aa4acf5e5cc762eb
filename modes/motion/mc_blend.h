// SPDX-License-Identifier: LGPL-2.1-or-later
// The motion-compensated recursive blend.
#pragma once

#include <cstdint>

#include "abi/host_records.h"
#include "dsp/kernels.h"
#include "modes/frame.h"
#include "modes/settings.h"

namespace kalvento {

// Blends every image pixel of the frame with a history pixel, by the per-pixel rule of
// BlendAdaptive (same settings, same weights, same arithmetic). A pixel inside the area of
// whole 16 x 16 blocks (x < 16 * (width / 16), y < 16 * (height / 16)) uses the vector
// (vx, vy) of its block, entry (f * BH + y / 16) * BW + x / 16 with f = y mod 2 in field
// processing (rowStep 2) and 0 otherwise, and is blended with history pixel (x + vx,
// y + vy). The pixels of a partial right column or bottom row of blocks have no vector and
// are blended with the history pixel at their own position. With every vector zero the
// result is BlendAdaptive's.
//
// `history` has the frame's pitch and height. Called only after EstimateMotionField
// returned 0 for this frame, these arrays and this rowStep, so every entry read has been
// written and keeps its block inside the image. Padding is neither read nor written, in the
// frame or the history.
void BlendMotionCompensated(const FrameView& frame, const YcPixel* history, const int32_t* motionX,
                            const int32_t* motionY, int32_t rowStep, const Settings& settings, const Dsp& dsp) noexcept;

}  // namespace kalvento
