// PLACEHOLDER until the motion-compensated mode lands: the frame is handed back unchanged.
#include "motion/mc_blend.h"

namespace kalvento {

void BlendMotionCompensated(const FrameJob*, const FilterTable*, const YcPixel*, const int32_t*, const int32_t*,
                            int32_t) noexcept {}

}  // namespace kalvento
