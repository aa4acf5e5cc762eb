// Block motion searches around an origin in the reference plane.
//
// Vectors: horizontal in pixels, vertical in frame lines (also in field processing),
// positive right and down. Both searches add the best offset found to *vectorX and
// *vectorY and return its SAD, never above bestSad (ties go to the candidate visited
// later). No candidate outside the plane is ever read. The caller has set sadStride and
// sadRows, installed BlockSadFn, and made sure the current block and the block at the
// origin are readable.
#pragma once

#include <cstdint>

namespace kalvento {

int32_t SearchBlockVector(const uint8_t* curBlock, const uint8_t* refOrigin, int32_t width, int32_t height,
                          int32_t* vectorX, int32_t* vectorY, int32_t originX, int32_t originY, int32_t bestSad,
                          int32_t rowStep) noexcept;

int32_t SearchBlockFull(const uint8_t* curBlock, const uint8_t* refOrigin, int32_t width, int32_t height,
                        int32_t* vectorX, int32_t* vectorY, int32_t originX, int32_t originY, int32_t bestSad,
                        int32_t rowStep, int32_t range) noexcept;

}  // namespace kalvento
