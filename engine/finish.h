// SPDX-License-Identifier: LGPL-2.1-or-later
// The engine's own stages after the passes, on each final output frame: a spatial stage
// for the noise the temporal passes left (where they could not match: moving objects, the
// last frame of a shot, chroma the passes hardly touch), and a guard that takes back what
// no noise can explain.
//
// Both work block by block (8 x 8 samples of a plane) from the frame as read (`input`),
// the passes' result (`output`) and the shot's noise (sigma, luma and chroma):
//
//   - What the passes removed from a block, the mean of (input - output)^2, is compared
//     with the noise's variance. What falls short is noise they left: where that residual
//     is worth it, each sample is replaced by a weighted mean of the samples around it
//     whose 3 x 3 patches look alike (non-local means over a small window, the weights
//     from the residual's variance). A block the passes cleaned is left as it was.
//   - The guard: where a block of the result is further from the input than twice the
//     noise's variance (plus one level squared), it is moved back toward the input until
//     it is that far and no further: picture removed, not noise, comes back. A clean
//     input (sigma 0) thus comes out within one level rms of itself, block by block.
//
// Chroma is worked on at its own resolution (each chroma sample the mean of the pixels it
// covers, as the conversion back to samples takes it) and written back only where the
// stages changed it; a frame they leave alone keeps every value. Integer arithmetic
// throughout: the same bytes in every build, at every CPU level and thread count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "abi/host_records.h"
#include "dsp/bands.h"
#include "dsp/cpu.h"
#include "engine/noise_level.h"
#include "video/y4m.h"

namespace kalvento::engine {

// The spatial stage's window, `radius` samples each way (0: no spatial stage; 7 at most), and its
// weights' width: a patch whose distance exceeds what the residual noise would give by
// widthSixteenths / 16 of the residual's variance per sample weighs exp(-1) of the
// sample's own. Chroma, at its own resolution and with noise the passes hardly touch,
// looks further and averages more; luma keeps its detail.
struct SpatialSettings {
  int32_t radius;
  int32_t widthSixteenths;
};
inline constexpr SpatialSettings kLumaSpatial{1, 4};
inline constexpr SpatialSettings kChromaSpatial{3, 16};

// One plane's worth of the stages: `in` the input, `out` the passes' result, rewritten in
// place; both width x height, rows `width` apart. `sigmaTenths`: the noise in tenths of
// an 8-bit level.
// `level`: the kernels' (the same bytes at every level).
void FinishPlane(const int16_t* in, int16_t* out, int32_t width, int32_t height, int32_t sigmaTenths,
                 SpatialSettings spatial, BandRunner runner = {}, CpuLevel level = CpuLevel::kNone);

// The spatial stage's inner step, one offset of the window over one block: `centre` and
// `other` point at a block's first sample and at the sample `other - centre` away, in a
// plane of rows `pitch` apart with a sample readable on every side of the block. For each
// of the block's width x rows samples (width <= 8, rows <= 8) the 3 x 3 patches' distance
// (each difference clamped to +-8191, squared, summed) less `expected`, if positive,
// shifted right by `shift` and capped at `cap`, times `reciprocal`, shifted right by 24,
// is the step (64 at most) whose weight kPatchWeights[step] adds `other`'s sample to
// num and itself to den (rows of 8).
struct PatchStep {
  int32_t expected;  // 0 .. 2^30
  int32_t shift;
  int32_t cap;         // cap * reciprocal < 2^31
  int32_t reciprocal;  // 2^24 / the step's size (shifted)
};
extern const int32_t kPatchWeights[65];
using PatchWeightsKernel = void (*)(const int16_t* centre, const int16_t* other, ptrdiff_t pitch, int32_t width,
                                    int32_t rows, PatchStep step, int32_t* num, int32_t* den);
void PatchWeightsScalar(const int16_t* centre, const int16_t* other, ptrdiff_t pitch, int32_t width, int32_t rows,
                        PatchStep step, int32_t* num, int32_t* den);
// The kernel for `level` (the scalar one where no faster one is built or usable).
PatchWeightsKernel PatchWeightsFor(CpuLevel level);

// The stages over whole frames of the filter's pixels (pitch = width) for frames of `layout`.
class Finisher {
 public:
  explicit Finisher(const video::SampleLayout& layout, BandRunner runner = {}, CpuLevel level = CpuLevel::kNone);

  // `output` (the passes' result of `input`) rewritten by the stages for a shot of `noise`.
  void Apply(const YcPixel* input, YcPixel* output, ShotNoise noise);

 private:
  video::SampleLayout layout_;
  BandRunner runner_;
  CpuLevel level_;
  std::vector<int16_t> in_, out_;
};

}  // namespace kalvento::engine
