// SPDX-License-Identifier: LGPL-2.1-or-later
// Each input frame's analysis, from one set of sums.
#include "engine/frame_analysis.h"

#include "engine/noise_level.h"

namespace kalvento::engine {

FrameAnalysis::FrameAnalysis(bool cuts, bool pans, int64_t noiseFrames, BandRunner runner)
    : sums_(runner), noiseFrames_(noiseFrames) {
  if (cuts) cuts_.emplace(runner);
  if (pans) pans_.emplace(runner);
}

FrameFindings FrameAnalysis::Next(const YcPixel* pixels, int32_t width, int32_t height, int32_t pitch) {
  FrameFindings found;
  const bool noise = frames_ < noiseFrames_;
  ++frames_;
  if (!cuts_ && !pans_ && !noise) return found;
  sums_.Take(pixels, width, height, pitch);
  if (cuts_) found.cut = cuts_->Next(sums_);
  if (pans_) found.pan = pans_->Next(sums_);
  if (noise) found.noiseTenths = EstimateNoiseTenths(sums_.luma());
  return found;
}

void FrameAnalysis::Reset() {
  if (cuts_) cuts_->Reset();
  if (pans_) pans_->Reset();
}

}  // namespace kalvento::engine
