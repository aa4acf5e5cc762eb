// SPDX-License-Identifier: LGPL-2.1-or-later
// The one analysis of each input frame that the engine's hosts run before filtering it:
// the frame's luma summed once (engine/analysis.h) feeds the scene-cut detector, the pan
// finder and the noise estimate, each only where the run asks for it.
#pragma once

#include <cstdint>
#include <optional>

#include "abi/host_records.h"
#include "dsp/bands.h"
#include "engine/analysis.h"
#include "engine/global_motion.h"
#include "engine/scene_cuts.h"

namespace kalvento::engine {

// What the analysis found on one input frame.
struct FrameFindings {
  bool cut = false;                    // a scene cut (false where cuts are not looked for)
  std::optional<Pan> pan;              // the pan from the frame before, where pans are looked for
  std::optional<int32_t> noiseTenths;  // the frame's noise (engine/noise_level.h), for the first frames asked
};

class FrameAnalysis {
 public:
  // `cuts`: the host's scene-cut detector runs; `pans`: the pan finder; `noiseFrames`: the
  // noise of that many first frames is estimated. `runner` splits the sums into bands;
  // `level` picks their kernels (the answers are the same at every level).
  FrameAnalysis(bool cuts, bool pans, int64_t noiseFrames, BandRunner runner = {}, CpuLevel level = CpuLevel::kNone);

  // The next frame, in the input's order: width x height pixels, rows `pitch` pixels apart.
  // `luma8`: where the frame came from 8-bit samples, its luma plane as read (width bytes a
  // row), from which the scene-cut detector's sums are made more cheaply; nullptr otherwise.
  FrameFindings Next(const YcPixel* pixels, int32_t width, int32_t height, int32_t pitch,
                     const uint8_t* luma8 = nullptr);

  // The next frame starts afresh (a discontinuity): no cut and no pan from the frame before.
  void Reset();

 private:
  LumaSums sums_;
  std::optional<SceneCutDetector> cuts_;
  std::optional<GlobalMotion> pans_;
  int64_t noiseFrames_;
  int64_t frames_ = 0;
};

}  // namespace kalvento::engine
