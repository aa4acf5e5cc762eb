// SPDX-License-Identifier: LGPL-2.1-or-later
// The per-sample rules every blend shares: the recursive blend of one sample with its
// history, and the difference-adaptive weights.
//
// Arithmetic contract: samples are sign-extended to 32 bits; sums and products wrap as
// two's-complement 32-bit values; divisions truncate toward zero; a result is stored as
// its low 16 bits. Weights reaching BlendSample are 1..200 (settings are clamped to
// their track-bar ranges), which keeps every denominator in 1..2^24 + 200.
#pragma once

#include <cstdint>

#include "abi/host_records.h"

namespace kalvento {

// New sample: (current * s + history * weight) / (s + weight) with s = ((current -
// history) >> 4)^2. The history keeps the share weight / (s + weight). weight >= 1.
inline int16_t BlendSample(int32_t current, int32_t history, int32_t weight) noexcept {
  const int32_t level = (current - history) >> 4;  // |current - history| <= 65535
  const int32_t square = level * level;            // <= 4096^2
  // Products of samples outside -4096..4096 may exceed 32 bits: keep the low 32.
  const uint32_t numerator = static_cast<uint32_t>(current) * static_cast<uint32_t>(square) +
                             static_cast<uint32_t>(history) * static_cast<uint32_t>(weight);
  const int32_t denominator = square + weight;
  return static_cast<int16_t>(static_cast<int32_t>(numerator) / denominator);
}

struct BlendWeights {
  int32_t luma;    // 1..200
  int32_t chroma;  // 0..200; 0 leaves Cb and Cr alone
};

// Difference-adaptive weights: the weighted colour difference D (chroma counted twice,
// scaled by 128 / threshold) divides the strengths. threshold >= 1; strengths within
// their track-bar ranges.
inline BlendWeights AdaptiveWeights(const YcPixel& current, const YcPixel& history, int32_t lumaStrength,
                                    int32_t chromaStrength, int32_t threshold) noexcept {
  auto magnitude = [](int32_t v) { return v < 0 ? -v : v; };
  const int32_t dy = magnitude(current.y - history.y);
  const int32_t dc = magnitude(current.cb - history.cb) + magnitude(current.cr - history.cr);
  const int32_t d = ((dy + 2 * dc) * 128) / threshold;  // <= 5 * 65535 * 128, no overflow
  if (d == 0) return {1, 0};
  int32_t luma = (lumaStrength * 128) / d + 1;
  int32_t chroma = (chromaStrength * 128) / d;
  if (luma > 200) luma = 200;
  if (chroma > 200) chroma = 200;
  return {luma, chroma};
}

}  // namespace kalvento
