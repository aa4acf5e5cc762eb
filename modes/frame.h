// SPDX-License-Identifier: LGPL-2.1-or-later
// The frame a mode works on: the host's buffer, rewritten in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/host_records.h"

namespace kalvento {

// height rows of pitch pixels; the first width of each row are the image, the rest is
// padding that no mode reads or writes. The driver hands the modes only frames with
// 0 <= width <= pitch, height >= 0 and at most 2^31 bytes, whose history has the same
// geometry.
struct FrameView {
  YcPixel* pixels;
  int32_t width;
  int32_t height;
  int32_t pitch;

  YcPixel* Row(int32_t y) const noexcept { return pixels + static_cast<ptrdiff_t>(y) * pitch; }
};

}  // namespace kalvento
