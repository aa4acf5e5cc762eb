// SPDX-License-Identifier: LGPL-2.1-or-later
// The raw video formats the element takes, as the Y4M sample layouts the conversion
// (video/pixel_convert.h) knows: planar YUV 4:2:0, 4:2:2, 4:4:4, 4:1:1 and GRAY, 8 bits and
// the 10, 12 and 16-bit little-endian forms (samples in the low bits of 16-bit words, as Y4M
// stores them); and the hardware decoders' 4:2:0 forms with Cb and Cr interleaved in one
// plane, NV12 and NV21, and P010 (10-bit samples in the high bits), converted exactly as
// their planar forms I420 and I420_10LE.
#pragma once

#include <gst/video/video.h>

#include <cstdint>
#include <optional>
#include <string>

#include "video/pixel_convert.h"
#include "video/y4m.h"

// The caps' format list.
#define KALVENTO_GST_FORMATS                                                                                  \
  "{ I420, YV12, Y42B, Y444, Y41B, GRAY8, I420_10LE, I420_12LE, I422_10LE, I422_12LE, Y444_10LE, Y444_12LE, " \
  "Y444_16LE, GRAY16_LE, NV12, NV21, P010_10LE }"

namespace kalvento::gst {

// A format as the conversion takes it: the Y4M layout of its samples, and where its
// chroma and its deeper samples' bits lie in a buffer.
struct VideoLayout {
  video::SampleLayout format;
  video::ChromaPlanes chroma = video::ChromaPlanes::kSeparate;
  bool highBits = false;
};

// The layout of frames of `format`, width x height; nullopt with `error` saying why for a
// format not in the list, sizes below 1, or frames larger than the filter takes.
std::optional<VideoLayout> LayoutOf(GstVideoFormat format, int32_t width, int32_t height, std::string* error);

}  // namespace kalvento::gst
