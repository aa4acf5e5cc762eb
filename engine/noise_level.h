// SPDX-License-Identifier: LGPL-2.1-or-later
// The noise level of a shot, by which the hosts pick a chain preset's row (--preset best,
// live, auto) and the engine's own stages their strength.
#pragma once

#include <cstdint>
#include <vector>

#include "abi/host_records.h"
#include "engine/analysis.h"
#include "engine/global_motion.h"

namespace kalvento::engine {

// A shot's noise, by which the hosts pick its passes and the engine's own stages their
// strength: standard deviations in tenths of an 8-bit level (60: sigma 6), of the luma and
// of the chroma planes.
struct ShotNoise {
  int32_t lumaTenths = 0;
  int32_t chromaTenths = 0;
  int32_t frames = 0;  // the frames it was measured on (0: none)
};

// The noise of a frame from the frame before it in the same shot: what changed between the
// two where the picture did not move, which is the noise of both.
//
// The frame is cut into 16 x 16 blocks. Each block is compared with the frame before moved
// by the pan and by up to one more pixel each way in half-pixel steps (two or four pixels
// averaged where the step is a half), so that shake, sub-pixel drift and objects that move
// a little by themselves still find their match; the match is the one whose residual,
// the frame minus the frame before, varies least about its own mean over the block (the
// mean is a fade or a flicker, not noise). The residual is not high-passed: noise
// correlated over a few pixels counts fully, as white noise does. A block that matches
// nowhere (something moved, appeared or turned) varies more than the noise alone, so
// the frame's noise is taken from its best-matching blocks: the block at the 25th
// percentile, scaled by that percentile's known shortfall on pure noise.
//
// Chroma is compared at whole-pixel offsets only (chroma is often subsampled, and its
// samples repeated across the pixels: averaging two copies of one sample would not halve
// its noise), and Cb and Cr are pooled.
//
// Frames exactly 480 lines high are often two fields woven: there the reach is two lines
// each way, so that a field is also compared with its own lines. Integer arithmetic: the
// same answer in every build. Both frames width x height pixels, rows `pitch` (`before`'s
// `beforePitch`) pixels apart; `pan` as GlobalMotion finds it (pixel (x, y) of `now` shows
// what (x + dx, y + dy) of `before` showed). Zeroes where no block fits.
ShotNoise TemporalNoise(const YcPixel* now, const YcPixel* before, int32_t width, int32_t height, int32_t pitch,
                        int32_t beforePitch, Pan pan);

// The noise of a frame alone, where there is no frame before it in its shot.
//
// Each pixel's 3 x 3 neighbourhood is weighted 1 -2 1 / -2 4 -2 / 1 -2 1, which cancels
// flat areas, slopes and straight edges and leaves noise (and fine texture); the mean of
// its absolute value over a 16 x 16 block, times sqrt(pi / 2) / 6, is the noise's sigma
// there. Texture only adds to it, so the frame's estimate is taken from its quieter
// blocks: the block at the 20th percentile, scaled up by the 20th percentile's shortfall
// on pure noise. Chroma is read on every other pixel and row (each sample of subsampled
// chroma once). Frames 480 lines high are read field by field. Noise correlated over
// several pixels reads low here: the temporal estimate is the one to trust.
ShotNoise SpatialNoise(const YcPixel* pixels, int32_t width, int32_t height, int32_t pitch);

// The luma of SpatialNoise alone, in tenths; 0 for a frame with no whole block.
int32_t EstimateNoiseTenths(const YcPixel* pixels, int32_t width, int32_t height, int32_t pitch);

// A shot's noise from its first frames: the least of the temporal readings where there are
// any (the first frame of a shot has none; a pair of frames that did not match, across a
// cut nobody looked for or through a burst of motion, reads high, never low), else the
// spatial one.
class ShotNoiseMeter {
 public:
  void Start() { *this = ShotNoiseMeter(); }
  void Add(ShotNoise reading, bool temporal);
  // Zeroes before the first reading.
  ShotNoise noise() const;

 private:
  ShotNoise spatial_, temporal_;
  bool haveTemporal_ = false;
  int32_t frames_ = 0;
};

}  // namespace kalvento::engine
