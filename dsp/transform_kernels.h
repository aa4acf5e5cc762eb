// SPDX-License-Identifier: LGPL-2.1-or-later
// The transform mode's kernels: a row's luma difference, the 16 x 16 Walsh-Hadamard clip
// of one block, and a row's update (luma minus the clipped difference, chroma blended).
//
// Each has a scalar reference and faster kernels per instruction set (a kernel table,
// dsp/kernels.h, holds the ones chosen); every kernel gives the reference's exact values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/host_records.h"
#include "dsp/cpu.h"

namespace kalvento {

// In-place unnormalised 16 x 16 Walsh-Hadamard transform of a row-major block, rows
// then columns, in natural order: along each axis coefficient k = sum over n of
// x[n] * (-1)^popcount(n & k), so index 1 alternates at every element and index 8
// splits the halves. Element v * 16 + u receives vertical index v, horizontal index u.
// Applying it twice multiplies by 256 exactly (modulo 2^32 when values wrap).
void Hadamard16x16(int32_t* block) noexcept;

// Block clip: the 16 x 16 block of differences at `in` (rows inStride values apart) is
// transformed (Hadamard16x16), each coefficient i taken into -limit[i]..limit[i] (first
// raised to -limit[i], then lowered to limit[i]), and transformed again; that is 256
// times the clipped difference, modulo 2^32, and its arithmetic shift right by 8 (a
// division rounding toward minus infinity) is written to the block at `out` (rows
// outStride apart). `out` may be `in` itself. Should the second transform have wrapped
// (differences beyond +-8192), bits 8..23 of each result, all that the luma update uses,
// are still exact. The limits must be symmetric, limit[v * 16 + u] == limit[u * 16 + v]:
// vector kernels clip the coefficients in transposed order.
using ClipBlockFnType = void (*)(const int32_t* in, ptrdiff_t inStride, int32_t* out, ptrdiff_t outStride,
                                 const int32_t* limit) noexcept;

// Luma difference: delta[x] = current[x].y - history[x].y for x < count (the samples
// sign-extended to 32 bits).
using LumaDeltaRowFnType = void (*)(const YcPixel* current, const YcPixel* history, int32_t* delta,
                                    int32_t count) noexcept;

// Update: for x < count, pixels[x].y becomes the low 16 bits of y - delta[x]; with
// chromaStrength not 0 (1..200), cb and cr become BlendSample(sample, history's sample,
// chromaStrength), otherwise they are left alone.
using ApplyDeltaRowFnType = void (*)(YcPixel* pixels, const YcPixel* history, const int32_t* delta, int32_t count,
                                     int32_t chromaStrength) noexcept;

// The references.
void ClipBlock(const int32_t* in, ptrdiff_t inStride, int32_t* out, ptrdiff_t outStride, const int32_t* limit) noexcept;
void LumaDeltaRow(const YcPixel* current, const YcPixel* history, int32_t* delta, int32_t count) noexcept;
void ApplyDeltaRow(YcPixel* pixels, const YcPixel* history, const int32_t* delta, int32_t count,
                   int32_t chromaStrength) noexcept;

// Per instruction set (dsp/x86/transform_kernels_*.cpp); a kernel table holds them once
// the processor is known to have the set.
void ClipBlockSse2(const int32_t* in, ptrdiff_t inStride, int32_t* out, ptrdiff_t outStride,
                   const int32_t* limit) noexcept;
void LumaDeltaRowSse2(const YcPixel* current, const YcPixel* history, int32_t* delta, int32_t count) noexcept;
void ApplyDeltaRowSse2(YcPixel* pixels, const YcPixel* history, const int32_t* delta, int32_t count,
                       int32_t chromaStrength) noexcept;
void ClipBlockAvx2(const int32_t* in, ptrdiff_t inStride, int32_t* out, ptrdiff_t outStride,
                   const int32_t* limit) noexcept;
void LumaDeltaRowAvx2(const YcPixel* current, const YcPixel* history, int32_t* delta, int32_t count) noexcept;
void ApplyDeltaRowAvx2(YcPixel* pixels, const YcPixel* history, const int32_t* delta, int32_t count,
                       int32_t chromaStrength) noexcept;
void LumaDeltaRowAvx512(const YcPixel* current, const YcPixel* history, int32_t* delta, int32_t count) noexcept;
void ApplyDeltaRowAvx512(YcPixel* pixels, const YcPixel* history, const int32_t* delta, int32_t count,
                         int32_t chromaStrength) noexcept;

}  // namespace kalvento
