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
void BlendFixed(const FrameView& frame, const YcPixel* history, const Settings& settings, const Dsp& dsp) noexcept;
void BlendAdaptive(const FrameView& frame, const YcPixel* history, const Settings& settings, const Dsp& dsp) noexcept;

}  // namespace kalvento
