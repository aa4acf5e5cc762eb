// SPDX-License-Identifier: LGPL-2.1-or-later
// The transform-domain luma filter: the frame-to-frame luma difference is clipped
// coefficient by coefficient in a 16 x 16 Walsh-Hadamard domain and removed from the
// frame; chroma is blended per pixel.
//
// Per frame the mode (RunTransformDomain) runs FilterTransformDomain on a width x height
// plane it allocates for the frame: the three steps ComputeLumaDelta, CoreDeltaTransform and ApplyLumaDelta taken 16
// rows at a time, while those rows are in cache, with the same result. Each splits its rows (block rows for the
// transform) into bands through the Dsp's runner (dsp/bands.h) and gives the same values whatever the runner. The
// output luma is history + (difference - clipped difference): a block whose coefficients all lie within their limits
// takes the history's luma exactly; a coefficient beyond its limit lets its excess through.
//
// Arithmetic: samples are sign-extended 16-bit values; transform sums wrap modulo 2^32
// (never overflowing for samples within -4096..4096, and harmless beyond: only the low
// 16 bits of a clipped difference reach the frame); the stored luma is the low 16 bits.
#pragma once

#include <cstdint>

#include "abi/host_records.h"
#include "dsp/kernels.h"
#include "dsp/transform_kernels.h"  // Hadamard16x16 and the per-block and per-row kernels
#include "modes/frame.h"
#include "modes/settings.h"
#include "modes/work_memory.h"

namespace kalvento {

// Base coefficient limits, element v * 16 + u for vertical index v and horizontal index
// u in natural Hadamard order: 300 for the DC coefficient, 990 + 10 * (v + u) elsewhere
// (1000..1290). Symmetric in u and v.
extern const int32_t CoefLimitTable[256];

// plane[y * width + x] = current Y - history Y for every image pixel; the plane has no
// row padding. `history` has the frame's pitch and height; padding is not read.
void ComputeLumaDelta(const FrameView& frame, const YcPixel* history, int32_t* plane, const Dsp& dsp) noexcept;

// Rewrites the plane (rows x columns, row stride = columns) with the clipped
// differences, block by block: each coefficient beyond its limit
// CoefLimitTable[i] * adaptB / 100 is set to that limit with its sign, and the inverse
// is divided by 256 rounding toward minus infinity. With no coefficient clipped the
// plane keeps its values exactly. adaptB is 1..100 in use (taken into 0..100).
//
// Any rows and columns are accepted, and only plane elements are read or written. Cells
// at the right and bottom edges narrower than 16 are filtered by the 16 x 16 block that
// ends at the edge, of which they keep only their own part; on an axis shorter than 16
// the block repeats the last row or column. Every element ends up filtered.
void CoreDeltaTransform(int32_t* plane, int32_t rows, int32_t columns, int32_t adaptB, const Dsp& dsp) noexcept;

// Y -= plane value (low 16 bits); Cb and Cr blended towards the history with
// chromaStrength (BlendSample), or left alone when it is 0. Padding is not touched.
void ApplyLumaDelta(const FrameView& frame, const YcPixel* history, const int32_t* plane, int32_t chromaStrength,
                    const Dsp& dsp) noexcept;

// ComputeLumaDelta, CoreDeltaTransform(plane, height, width, adaptB) and ApplyLumaDelta
// (with chromaStrength), with the same frame as a result, cell row by cell row. The
// plane's rows hold differences, some of them clipped, afterwards.
void FilterTransformDomain(const FrameView& frame, const YcPixel* history, int32_t* plane, const Settings& settings,
                           const Dsp& dsp) noexcept;

// The mode for one frame: FilterTransformDomain on a plane from `memory`, released before
// it returns. False, with the frame untouched, when the plane cannot be had.
bool RunTransformDomain(const FrameView& frame, const YcPixel* history, const Settings& settings,
                        const WorkMemory& memory, const Dsp& dsp) noexcept;

}  // namespace kalvento
