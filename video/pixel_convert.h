// SPDX-License-Identifier: LGPL-2.1-or-later
// Y4M samples to the filter's pixels and back.
//
// The filter's luma span 0..4095 is 8-bit luma times 16, and its chroma is signed around
// 0. A sample of depth b (clamped to 0 .. 2^b - 1 first) becomes
//   b <= 12: y = Y << (12 - b),  c = (C - 2^(b-1)) << (12 - b)
//   b  > 12: y = Y >> (b - 12),  c = (C - 2^(b-1)) >> (b - 12)   (arithmetic shift)
// so 8-bit gives y = Y << 4 and c = (C - 128) << 4. Chroma is brought to 4:4:4 by
// repeating each sample over the pixels it covers; mono gives cb = cr = 0.
//
// Back, a luma sample or a chroma block is compared with its own converted value: where
// the filter left it (the rounded mean of the block's pixels for chroma) equal to that
// value, the original sample is kept, so an untouched frame comes back bit for bit even
// at 16 bits. A changed value v becomes
//   b <= 12: (v + 2^(11-b)) >> (12 - b), rounded half up   (v itself at b = 12)
//   b  > 12: v << (b - 12)
// plus 2^(b-1) for chroma, clamped to 0 .. 2^b - 1. Mono frames write back luma only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/host_records.h"
#include "video/convert_kernels.h"
#include "video/y4m.h"

namespace kalvento::video {

int32_t LumaToFilter(int32_t sample, int bits);
int32_t ChromaToFilter(int32_t sample, int bits);
int32_t LumaFromFilter(int32_t value, int bits);
int32_t ChromaFromFilter(int32_t value, int bits);

// Fills width x height pixels (pitch = width) from one frame's samples, with the kernels
// of the best instruction-set level this processor has.
void Y4mToFilter(const SampleLayout& format, const uint8_t* samples, YcPixel* pixels);

// Writes the filter's output back into `samples`, which must still hold the frame's
// original samples (see above for which samples change).
void FilterToY4m(const SampleLayout& format, const YcPixel* pixels, uint8_t* samples);

// A frame in parts, for threads: row groups are the rows that share one row of chroma
// samples (one row for mono and for layouts without vertical subsampling). Groups
// [begin, end) of a frame may be converted while other threads convert other groups;
// the bytes are the same however the frame is cut and whichever level `kernels` is for.
int32_t ConversionRowGroups(const SampleLayout& format);
void Y4mToFilterRows(const SampleLayout& format, const ConvertKernels& kernels, const uint8_t* samples, YcPixel* pixels,
                     int32_t begin, int32_t end);
void FilterToY4mRows(const SampleLayout& format, const ConvertKernels& kernels, const YcPixel* pixels, uint8_t* samples,
                     int32_t begin, int32_t end);

// One plane of samples where a buffer holds it: each row `stride` bytes after the last
// (at least the row's samples; the bytes between rows are never read or written).
struct PlaneRows {
  uint8_t* data = nullptr;  // the first row's first sample
  size_t stride = 0;
};

// Where a frame's chroma samples lie: Cb and Cr in planes of their own, or both in one
// plane, alternating sample by sample (the semi-planar forms of hardware decoders: NV12
// and P010 with Cb first, NV21 with Cr first).
enum class ChromaPlanes : uint8_t { kSeparate, kCbCr, kCrCb };

// Luma, Cb, Cr; luma alone for mono layouts. A Y4M frame is the packed case (PackedPlanes).
// With interleaved chroma, plane[1] holds both (its rows of ChromaWidth pairs) and plane[2]
// is not used. With `highBits`, each deeper sample fills the high bits of its 16-bit word
// (P010: the word is the 10-bit sample << 6): the bits below are ignored when read, kept
// where the sample is kept, and 0 where a sample is written. The conversion is the same
// as for the planar, low-bit form of the same samples, byte for byte.
struct SamplePlanes {
  PlaneRows plane[3];
  ChromaPlanes chroma = ChromaPlanes::kSeparate;
  bool highBits = false;
};

// The planes of a packed Y4M frame of `format` at `samples`.
SamplePlanes PackedPlanes(const SampleLayout& format, uint8_t* samples);

// The same conversions on planes laid out in any strides: Y4mToFilterRows and
// FilterToY4mRows are these on PackedPlanes. PlanesToFilterRows reads the planes only.
// FilterToPlanesRows compares with the frame's original samples: in `planes` themselves
// (original null), or in `original`, the same frame's planes elsewhere (strides of their
// own), when `planes` are another buffer to fill: then every sample of `planes` is written (the bytes between
// rows are not). `pixels` has width x height pixels, pitch width.
void PlanesToFilterRows(const SampleLayout& format, const ConvertKernels& kernels, const SamplePlanes& planes,
                        YcPixel* pixels, int32_t begin, int32_t end);
void FilterToPlanesRows(const SampleLayout& format, const ConvertKernels& kernels, const YcPixel* pixels,
                        const SamplePlanes& planes, int32_t begin, int32_t end, const SamplePlanes* original = nullptr);

// The plain sample-by-sample conversion that every kernel must match byte for byte.
void Y4mToFilterReference(const SampleLayout& format, const uint8_t* samples, YcPixel* pixels);
void FilterToY4mReference(const SampleLayout& format, const YcPixel* pixels, uint8_t* samples);

}  // namespace kalvento::video
