// The transform-domain luma filter: the frame-to-frame luma difference is clipped
// coefficient by coefficient in a 16 x 16 Walsh-Hadamard domain and removed from the
// frame; chroma is blended per pixel.
#pragma once

#include <cstdint>

#include "plugin/host_records.h"

namespace kalvento {

// Base coefficient limits, element v * 16 + u in natural Hadamard order.
extern const int32_t CoefLimitTable[256];

// plane[y * width + x] = current Y - history Y, for the image pixels.
void ComputeLumaDelta(const FrameJob* job, const YcPixel* history, int32_t* plane) noexcept;

// In-place unnormalised 16 x 16 Walsh-Hadamard transform, rows then columns, natural
// order. Applying it twice multiplies by 256 exactly.
void Hadamard16x16(int32_t* block) noexcept;

// Rewrites the plane (rows x columns, row stride = columns) with the clipped differences.
void CoreDeltaTransform(int32_t* plane, int32_t rows, int32_t columns, int32_t adaptB) noexcept;

// Y -= plane value (low 16 bits); Cb and Cr blended with chromaStrength, or left alone
// when it is 0.
void ApplyLumaDelta(const FrameJob* job, const FilterTable* table, const YcPixel* history,
                    const int32_t* plane) noexcept;

}  // namespace kalvento
