// SPDX-License-Identifier: LGPL-2.1-or-later
// Kernel slots of the sample conversion (pixel_convert.h): rows of 8-bit Y4M samples to
// the filter's pixels and back, filled per instruction-set level like the filter's own.
//
// The scalar kernels come first and every level above fills only what it speeds up, so
// each slot always holds a kernel. For 8-bit samples the conversion back needs no
// comparison with the original: a value the filter left alone, converted back, is the
// original sample (8 bits cannot be out of range), so a kernel simply converts every
// value. Every kernel gives the bytes of the plain reference in pixel_convert.cpp.
#pragma once

#include <cstdint>

#include "abi/host_records.h"
#include "dsp/cpu.h"

namespace kalvento::video {

// One row of `width` pixels from 8-bit samples: y = Y << 4, cb/cr = (C - 128) << 4, pixel
// x taking chroma sample x >> shiftX of its chroma row (ignored by the mono kernel).
using ToFilterRow8 = void (*)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, YcPixel* out, int32_t width);

// One row of luma back: clamp((v + 8) >> 4, 0, 255).
using LumaFromFilterRow8 = void (*)(const YcPixel* in, uint8_t* y, int32_t width);

// `blocks` whole chroma blocks back, each (1 << shiftX) pixels wide and one row high, or
// two rows (`row1`, the next row) for vertical subsampling: the rounded-half-up mean m of
// the block's values becomes clamp(((m + 8) >> 4) + 128, 0, 255).
using ChromaFromFilterRow8 = void (*)(const YcPixel* row0, const YcPixel* row1, uint8_t* cb, uint8_t* cr,
                                      int32_t blocks);

// Interleaved chroma (NV12: Cb Cr pairs; NV21: Cr Cb), 4:2:0. One row of `width` pixels:
// pixel x takes the pair x >> 1 of `chroma`, otherwise as ToFilterRow8.
using ToFilterRowSemi8 = void (*)(const uint8_t* y, const uint8_t* chroma, YcPixel* out, int32_t width);

// `blocks` whole 2 x 2 blocks (`row1` the row after `row0`) back into pairs, each sample as
// ChromaFromFilterRow8 makes it: chroma[2b] and chroma[2b + 1] are block b's.
using ChromaFromFilterRowSemi8 = void (*)(const YcPixel* row0, const YcPixel* row1, uint8_t* chroma, int32_t blocks);

struct ConvertKernels {
  ToFilterRow8 toFilter8[3];                          // by chromaShiftX: 4:4:4, 4:2:x, 4:1:1
  ToFilterRow8 toFilterMono8;                         // luma only; cb = cr = 0
  LumaFromFilterRow8 lumaFromFilter8;                 //
  ChromaFromFilterRow8 chromaFromFilter8[3][2];       // by chromaShiftX, chromaShiftY
  ToFilterRowSemi8 toFilterSemi8[2];                  // by order: Cb first (NV12), Cr first (NV21)
  ChromaFromFilterRowSemi8 chromaFromFilterSemi8[2];  // by order
};

// The scalar kernels (level none): also what the vector kernels call for a row's last
// few pixels.
const ConvertKernels& ScalarConvertKernels();

// Every slot filled for `level`: the scalar kernels, then each level up to `level` that
// this build has kernels for. The caller picks the level (the detected one, a --cpu choice, or a test's).
ConvertKernels ConvertKernelsFor(CpuLevel level);

// The kernels of one instruction set (video/x86/convert_*.cpp), each built with its own
// compiler flags; called only when the processor has that set.
void FillConvertKernelsSse2(ConvertKernels* kernels);
void FillConvertKernelsAvx2(ConvertKernels* kernels);
void FillConvertKernelsAvx512(ConvertKernels* kernels);

}  // namespace kalvento::video
