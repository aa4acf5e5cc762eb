// SPDX-License-Identifier: LGPL-2.1-or-later
// The noise level of a frame, estimated from the frame alone, for hosts that choose their
// settings by it (--preset auto).
#pragma once

#include <cstdint>

#include "abi/host_records.h"
#include "engine/analysis.h"

namespace kalvento::engine {

// A shot's noise, by which the hosts pick its passes and the engine's own stages their
// strength: standard deviations in tenths of an 8-bit level (60: sigma 6), of the luma and
// of the chroma planes.
struct ShotNoise {
  int32_t lumaTenths = 0;
  int32_t chromaTenths = 0;
};

// The standard deviation of the luma noise in tenths of an 8-bit level (60: sigma 6).
//
// Each pixel's 3 x 3 neighbourhood is weighted 1 -2 1 / -2 4 -2 / 1 -2 1, which cancels
// flat areas, slopes and straight edges and leaves noise (and fine texture); the mean of
// its absolute value over a 16 x 16 block, times sqrt(pi / 2) / 6, is the noise's sigma
// there. Texture only adds to it, so the frame's estimate is taken from its quieter
// blocks: the block at the 20th percentile, scaled up by the 20th percentile's shortfall
// on pure noise. Integer arithmetic: the same answer in every build. 0 for a frame with
// no whole block.
int32_t EstimateNoiseTenths(const YcPixel* pixels, int32_t width, int32_t height, int32_t pitch);
// The same from a frame's luma as the analysis holds it (LumaSums::luma).
int32_t EstimateNoiseTenths(LumaGrid luma);

}  // namespace kalvento::engine
