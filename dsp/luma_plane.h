// SPDX-License-Identifier: LGPL-2.1-or-later
// 8-bit luma planes for motion matching.
#pragma once

#include <cstdint>

#include "abi/host_records.h"
#include "dsp/kernels.h"

namespace kalvento {

// Writes width x height bytes, rows packed without gaps: y >> 4 for 0 <= y <= 4095, 255
// above, 0 below, in bands of rows through dsp.bands. Reads only the first `width` pixels of each of `height` rows of
// `src` (rows `pitch` pixels apart). Cb and Cr are not read.
void ExtractLumaPlane(const Dsp& dsp, const YcPixel* src, uint8_t* dst, int32_t width, int32_t pitch,
                      int32_t height) noexcept;

}  // namespace kalvento
