// SPDX-License-Identifier: LGPL-2.1-or-later
// What the plug-in runs over its frames, behind one small interface: one filter instance
// (a preset of one pass, or the settings as given), or the engine's forward chain (`live`).
#pragma once

#include <cstdint>
#include <memory>

#include "api/kalvento.h"
#include "frei0r/parameters.h"

namespace kalvento::frei0r {

class Denoiser {
 public:
  virtual ~Denoiser() = default;

  // Takes `choice` from the next frame on, keeping the history; false when this denoiser
  // cannot run it (the caller then makes a new one).
  virtual bool Reconfigure(const Choice& choice) = 0;

  // Filters width x height pixels (pitch width) in place as frame `frameIndex`; `restart`:
  // the recursion starts again here, the frame passing unchanged.
  virtual void Process(KalventoPixel* pixels, int32_t width, int32_t height, int32_t frameIndex, bool restart) = 0;
};

// The denoiser for `choice` (kind kSettings or kForwardChain) on frames width x height,
// its work split through `runner` (null: all on the calling thread; see api/kalvento.h),
// a chain's on `threads` of the engine's own; null when memory runs out or no denoiser
// runs the choice.
std::unique_ptr<Denoiser> MakeDenoiser(const Choice& choice, int32_t width, int32_t height, KalventoBandRunner runner,
                                       void* runnerContext, int32_t threads);

}  // namespace kalvento::frei0r
