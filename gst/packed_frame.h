// SPDX-License-Identifier: LGPL-2.1-or-later
// A buffer's frame in the packed layout of a Y4M frame and back: what a chain of passes
// converts through between one pass and the next, as the command line does with the
// samples it read.
#pragma once

#include <cstdint>

#include "video/pixel_convert.h"
#include "video/y4m.h"

namespace kalvento::gst {

// Copies the frame in `planes` (any strides, chroma interleaved or not, deeper samples in
// the low or the high bits) into `samples`, the packed frame of `format`: each sample's
// word as it lies, brought down to the low bits where it fills the high ones.
void PlanesToPacked(const video::SampleLayout& format, const video::SamplePlanes& planes, uint8_t* samples);

// Writes the packed frame `samples` into `to`, laid out as `original`, which holds the
// frame's samples before it was filtered (`to` itself when filtered in place): where a
// sample is the original's, the original word stays as it was (the bits below a high-bit
// sample included); elsewhere the sample is written, in the high bits where the layout
// puts it there, the bits below 0.
void PackedToPlanes(const video::SampleLayout& format, const uint8_t* samples, const video::SamplePlanes& original,
                    const video::SamplePlanes& to);

}  // namespace kalvento::gst
