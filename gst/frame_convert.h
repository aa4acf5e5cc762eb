// SPDX-License-Identifier: LGPL-2.1-or-later
// A frame's samples where a video buffer holds them (plane by plane, each row `stride`
// bytes after the last, rows padded as the buffer likes) straight to the filter's pixels
// and back, with no packed copy between: the bytes are those of the command line's
// conversion of the same samples packed as Y4M (video/pixel_convert.h), with the same
// kernels for 8-bit rows. Plain C++: no GStreamer here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/host_records.h"
#include "video/convert_kernels.h"
#include "video/y4m.h"

namespace kalvento::gst {

struct PlaneRows {
  uint8_t* data = nullptr;  // the first row's first sample
  size_t stride = 0;        // bytes from a row to the next, at least the row's samples
};

// Luma, Cb, Cr; only luma for mono layouts.
struct FramePlanes {
  PlaneRows plane[3];
};

// Row groups [begin, end) of host::ConversionRowGroups(format), as Y4mToFilterRows and
// FilterToY4mRows cut a frame: groups may be converted on several threads at once.
// `pixels` has width x height pixels, pitch width.
void PlanesToFilterRows(const host::Y4mFormat& format, const host::ConvertKernels& kernels, const FramePlanes& planes,
                        YcPixel* pixels, int32_t begin, int32_t end);

// Writes the filter's output back into planes that still hold the frame's original
// samples: only the samples the filter changed are written.
void FilterToPlanesRows(const host::Y4mFormat& format, const host::ConvertKernels& kernels, const YcPixel* pixels,
                        const FramePlanes& planes, int32_t begin, int32_t end);

}  // namespace kalvento::gst
