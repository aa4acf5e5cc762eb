// SPDX-License-Identifier: LGPL-2.1-or-later
// Each input frame's analysis, from one set of sums.
#include "engine/frame_analysis.h"

#include <algorithm>
#include <cstddef>

namespace kalvento::engine {

FrameAnalysis::FrameAnalysis(bool cuts, bool pans, int64_t noiseFrames, BandRunner runner, CpuLevel level)
    : sums_(runner, level), noiseFrames_(noiseFrames) {
  if (cuts) cuts_.emplace(runner);
  if (pans) pans_.emplace(runner);
}

FrameFindings FrameAnalysis::Next(const YcPixel* pixels, int32_t width, int32_t height, int32_t pitch,
                                  const uint8_t* luma8) {
  FrameFindings found;
  // With no cut detector, no pan finder and the shot's noise already measured, no sums are taken:
  // only the frame's place in its shot moves on.
  if (!cuts_ && !pans_ && shotFrame_ >= noiseFrames_) {
    ++shotFrame_;
    return found;
  }
  if (cuts_ || pans_) {
    // The luma itself only where the pan finder reads it.
    const bool whole = pans_.has_value();
    // Without the pan finder the luma itself is not needed, so 8-bit samples, where given, feed
    // the sums directly; otherwise the sums come from the pixels.
    if (!whole && luma8 != nullptr) {
      sums_.TakeSamples8(luma8, width, height, width);
    } else {
      sums_.Take(pixels, width, height, pitch, whole);
    }
  }
  if (cuts_) found.cut = cuts_->Next(sums_);
  if (pans_) found.pan = pans_->Next(sums_);
  // A cut makes this frame its shot's first, so Measure restarts the meter on it.
  if (found.cut) shotFrame_ = 0;
  // Where pans are not looked for, no motion (Pan{}) is assumed.
  if (shotFrame_ < noiseFrames_) Measure(pixels, width, height, pitch, found.pan.value_or(Pan{}), &found);
  ++shotFrame_;
  return found;
}

void FrameAnalysis::Measure(const YcPixel* pixels, int32_t width, int32_t height, int32_t pitch, Pan pan,
                            FrameFindings* found) {
  if (shotFrame_ == 0) meter_.Start();
  // Against the frame before where it is of this shot and of this size, else the frame alone.
  if (shotFrame_ > 0 && havePrevious_ && previousWidth_ == width && previousHeight_ == height) {
    meter_.Add(TemporalNoise(pixels, previous_.data(), width, height, pitch, width, pan), true);
  } else {
    meter_.Add(SpatialNoise(pixels, width, height, pitch), false);
  }
  found->noise = meter_.noise();
  // The frame is kept only where the next one is still measured: with noiseFrames 3, frames 0 and
  // 1 are kept, frame 2 is not.
  havePrevious_ = shotFrame_ + 1 < noiseFrames_;
  if (!havePrevious_) return;
  previous_.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) {
    const YcPixel* row = pixels + static_cast<std::ptrdiff_t>(y) * pitch;
    std::copy(row, row + width, previous_.begin() + static_cast<std::ptrdiff_t>(y) * width);
  }
  previousWidth_ = width;
  previousHeight_ = height;
}

void FrameAnalysis::Reset() {
  if (cuts_) cuts_->Reset();
  if (pans_) pans_->Reset();
  shotFrame_ = 0;
  // The next frame then starts a shot and is measured alone, not against a stale frame.
  havePrevious_ = false;
}

}  // namespace kalvento::engine
