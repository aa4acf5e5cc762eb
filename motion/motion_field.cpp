// PLACEHOLDER until the motion-compensated mode lands: every block keeps the zero vector.
#include "motion/motion_field.h"

namespace kalvento {

int32_t previousMotionTotal = -10;

int32_t MotionFieldEntries(int32_t width, int32_t height) noexcept {
  if (width <= 0 || height <= 0) return 0;
  return 2 * (width / 16) * (height / 16);
}

int32_t EstimateMotionField(const uint8_t*, const uint8_t*, int32_t*, int32_t*, int32_t, int32_t, int32_t, int32_t,
                            int32_t) noexcept {
  return 0;
}

}  // namespace kalvento
