// SPDX-License-Identifier: LGPL-2.1-or-later
// The raw video formats the element takes, as the Y4M sample layouts the conversion
// (video/pixel_convert.h) knows: planar YUV 4:2:0, 4:2:2, 4:4:4, 4:1:1 and GRAY, 8 bits and
// the 10, 12 and 16-bit little-endian forms (samples in the low bits of 16-bit words, as Y4M
// stores them).
#pragma once

#include <gst/video/video.h>

#include <cstdint>
#include <optional>
#include <string>

#include "video/y4m.h"

// The caps' format list.
#define KALVENTO_GST_FORMATS                                                                                  \
  "{ I420, YV12, Y42B, Y444, Y41B, GRAY8, I420_10LE, I420_12LE, I422_10LE, I422_12LE, Y444_10LE, Y444_12LE, " \
  "Y444_16LE, GRAY16_LE }"

namespace kalvento::gst {

// The layout of frames of `format`, width x height; nullopt with `error` saying why for a
// format not in the list, sizes below 1, or frames larger than the filter takes.
std::optional<host::Y4mFormat> LayoutOf(GstVideoFormat format, int32_t width, int32_t height, std::string* error);

}  // namespace kalvento::gst
