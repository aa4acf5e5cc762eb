// The motion-compensated recursive blend.
#pragma once

#include <cstdint>

#include "plugin/host_records.h"

namespace kalvento {

// Blends every image pixel of the frame with the history pixel displaced by its block's
// vector, with the per-pixel rule of BlendAdaptive. Called only after
// EstimateMotionField returned 0 for this frame, these arrays and this rowStep.
void BlendMotionCompensated(const FrameJob* job, const FilterTable* table, const YcPixel* history,
                            const int32_t* motionX, const int32_t* motionY, int32_t rowStep) noexcept;

}  // namespace kalvento
