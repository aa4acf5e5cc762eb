// The per-pixel recursive blends: fixed strengths, and weights that follow the local
// colour difference. The per-sample rules they share with the other modes are in
// dsp/sample_rules.h.
#pragma once

#include "abi/host_records.h"
#include "dsp/sample_rules.h"

namespace kalvento {

// Both blends rewrite the image pixels of job's frame in place against `history` (same
// pitch and height as the frame); padding is neither read nor written, in either buffer.
void BlendFixed(const FrameJob* job, const FilterTable* table, const YcPixel* history) noexcept;
void BlendAdaptive(const FrameJob* job, const FilterTable* table, const YcPixel* history) noexcept;

}  // namespace kalvento
