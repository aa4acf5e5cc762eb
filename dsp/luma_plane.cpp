// Reduction of a frame's luma to an 8-bit plane for motion matching.
#include "dsp/luma_plane.h"

#include <cstddef>

namespace kalvento {

void ExtractLumaPlane(const YcPixel* src, uint8_t* dst, int32_t width, int32_t pitch, int32_t height) noexcept {
  for (int32_t row = 0; row < height; ++row) {
    const YcPixel* line = src + static_cast<ptrdiff_t>(row) * pitch;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t y = line[x].y;
      *dst++ = static_cast<uint8_t>(y < 0 ? 0 : y > 4095 ? 255 : y >> 4);
    }
  }
}

}  // namespace kalvento
