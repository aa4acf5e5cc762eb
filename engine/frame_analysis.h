// SPDX-License-Identifier: LGPL-2.1-or-later
// The one analysis of each input frame that the engine's hosts run before filtering it:
// the frame's luma summed once (engine/analysis.h) feeds the scene-cut detector, the pan
// finder and the noise estimate, each only where the run asks for it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "abi/host_records.h"
#include "dsp/bands.h"
#include "engine/analysis.h"
#include "engine/global_motion.h"
#include "engine/noise_level.h"
#include "engine/scene_cuts.h"

namespace kalvento::engine {

// What the analysis found on one input frame.
struct FrameFindings {
  bool cut = false;        // a scene cut (false where cuts are not looked for)
  std::optional<Pan> pan;  // the pan from the frame before, where pans are looked for
  // On each of a shot's first frames that the run measures: the shot's noise from its
  // frames so far (engine/noise_level.h).
  std::optional<ShotNoise> noise;
};

class FrameAnalysis {
 public:
  // `cuts`: the host's scene-cut detector runs; `pans`: the pan finder; `noiseFrames`: the
  // noise of that many first frames of each shot is measured (a shot starts at the first
  // frame, at each cut and after Reset). `runner` splits the sums into bands; `level` picks
  // their kernels (the answers are the same at every level).
  FrameAnalysis(bool cuts, bool pans, int64_t noiseFrames, BandRunner runner = {}, CpuLevel level = CpuLevel::kNone);

  // The next frame, in the input's order: width x height pixels, rows `pitch` pixels apart.
  // `luma8`: where the frame came from 8-bit samples, its luma plane as read (width bytes a
  // row), from which the scene-cut detector's sums are made more cheaply; nullptr otherwise.
  FrameFindings Next(const YcPixel* pixels, int32_t width, int32_t height, int32_t pitch,
                     const uint8_t* luma8 = nullptr);

  // The next frame starts afresh (a discontinuity): no cut and no pan from the frame before.
  void Reset();

 private:
  // The noise of a frame among its shot's first, into `found`.
  void Measure(const YcPixel* pixels, int32_t width, int32_t height, int32_t pitch, Pan pan, FrameFindings* found);

  LumaSums sums_;
  std::optional<SceneCutDetector> cuts_;
  std::optional<GlobalMotion> pans_;
  int64_t noiseFrames_;
  int64_t shotFrame_ = 0;  // the frame's place in its shot
  ShotNoiseMeter meter_;
  // The frame before, where the next frame's noise is measured against it.
  std::vector<YcPixel> previous_;
  int32_t previousWidth_ = 0, previousHeight_ = 0;
  bool havePrevious_ = false;
};

}  // namespace kalvento::engine
