// PLACEHOLDER until the transform-domain mode lands: the frame is handed back unchanged.
#include "pipeline/transform.h"

namespace kalvento {

const int32_t CoefLimitTable[256] = {};

void ComputeLumaDelta(const FrameJob*, const YcPixel*, int32_t*) noexcept {}
void Hadamard16x16(int32_t*) noexcept {}
void CoreDeltaTransform(int32_t*, int32_t, int32_t, int32_t) noexcept {}
void ApplyLumaDelta(const FrameJob*, const FilterTable*, const YcPixel*, const int32_t*) noexcept {}

}  // namespace kalvento
