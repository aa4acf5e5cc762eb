// Per-frame motion field and the scene-cut test.
#pragma once

#include <cstdint>

namespace kalvento {

// Vector-length total of the last frame estimated without a cut; the driver sets it to
// -10 at every restart and every scene cut.
extern int32_t previousMotionTotal;

// Number of entries each of motionX and motionY must hold for a frame of this size:
// two per whole 16 x 16 block, 0 for empty or negative sizes.
int32_t MotionFieldEntries(int32_t width, int32_t height) noexcept;

// Gives every whole block one vector (entries ordered field, block row, block column)
// and returns 1 as soon as the running vector-length total exceeds
// (width * height) / scLevel + previousMotionTotal (a scene cut), else stores the total
// in previousMotionTotal and returns 0. Sets sadStride and sadRows first.
int32_t EstimateMotionField(const uint8_t* curPlane, const uint8_t* refPlane, int32_t* motionX, int32_t* motionY,
                            int32_t width, int32_t height, int32_t sadThreshold, int32_t rowStep,
                            int32_t scLevel) noexcept;

}  // namespace kalvento
