// SPDX-License-Identifier: LGPL-2.1-or-later
// The per-pixel recursive blends: fixed strengths, and weights that follow the local
// colour difference. The per-sample rules they share with the other modes are in
// dsp/sample_rules.h.
#pragma once

#include "dsp/kernels.h"
#include "dsp/sample_rules.h"
#include "modes/frame.h"
#include "modes/settings.h"

namespace kalvento {

// Both blends rewrite the image pixels of `frame` in place against `history` (same pitch
// and height as the frame), in bands of rows through dsp.bands; padding is neither read
// nor written, in either buffer. BlendFixed uses lumaStrength and chromaStrength (0 leaves
// chroma alone), BlendAdaptive also threshold.
//
// With `keep`, each row of the result, its whole pitch (padding included), is then copied
// into `keep` in the same band, while still in the caches: the history for the next frame
// in the pass over memory the blend makes anyway. `keep` may be `history` itself, since a
// row's history is read by that row's blend alone, before the row is copied.
void BlendFixed(const FrameView& frame, const YcPixel* history, const Settings& settings, const Dsp& dsp,
                YcPixel* keep = nullptr) noexcept;
void BlendAdaptive(const FrameView& frame, const YcPixel* history, const Settings& settings, const Dsp& dsp,
                   YcPixel* keep = nullptr) noexcept;

}  // namespace kalvento
