// SPDX-License-Identifier: LGPL-2.1-or-later
// Reduction of a frame's luma to an 8-bit plane for motion matching, row by row through
// the kernel table, in bands of rows that may run at once.
#include "dsp/luma_plane.h"

#include <cstddef>

namespace kalvento {

void ExtractLumaPlane(const Dsp& dsp, const YcPixel* src, uint8_t* dst, int32_t width, int32_t pitch,
                      int32_t height) noexcept {
  if (width <= 0 || height <= 0) return;
  const ExtractLumaRowFn extract = dsp.kernels.extractLumaRow;
  auto rows = [&](int32_t begin, int32_t end) noexcept {
    for (int32_t row = begin; row < end; ++row) {
      extract(src + static_cast<ptrdiff_t>(row) * pitch, dst + static_cast<ptrdiff_t>(row) * width, width);
    }
  };
  ForEachBand(dsp.bands, height, rows);
}

}  // namespace kalvento
