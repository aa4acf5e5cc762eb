// SPDX-License-Identifier: LGPL-2.1-or-later
// The fixed and difference-adaptive per-pixel blends, row by row through the kernel table,
// in bands of rows that may run at once (each pixel depends only on its own values).
#include "modes/blend.h"

#include <cstddef>
#include <cstring>

namespace kalvento {
namespace {

// The row's whole pitch into `keep`, if given.
void KeepRow(YcPixel* keep, const YcPixel* row, int32_t pitch) noexcept {
  if (keep != nullptr) std::memcpy(keep, row, static_cast<size_t>(pitch) * sizeof(YcPixel));
}

}  // namespace

void BlendFixed(const FrameView& frame, const YcPixel* history, const Settings& settings, const Dsp& dsp,
                YcPixel* keep) noexcept {
  if (frame.width <= 0 || frame.height <= 0) return;
  const BlendFixedRowFn blend = dsp.kernels.blendFixedRow;
  const int32_t wy = settings.lumaStrength;
  const int32_t wc = settings.chromaStrength;  // the driver never sends 0 here; the row kernel leaves chroma alone then
  auto rows = [&](int32_t begin, int32_t end) noexcept {
    for (int32_t row = begin; row < end; ++row) {
      const ptrdiff_t start = static_cast<ptrdiff_t>(row) * frame.pitch;
      blend(frame.pixels + start, history + start, frame.width, wy, wc);
      KeepRow(keep == nullptr ? nullptr : keep + start, frame.pixels + start, frame.pitch);
    }
  };
  ForEachBand(dsp.bands, frame.height, rows);
}

void BlendAdaptive(const FrameView& frame, const YcPixel* history, const Settings& settings, const Dsp& dsp,
                   YcPixel* keep) noexcept {
  if (frame.width <= 0 || frame.height <= 0) return;
  const BlendAdaptiveRowFn blend = dsp.kernels.blendAdaptiveRow;
  const BlendRule rule{settings.lumaStrength, settings.chromaStrength, settings.threshold};
  auto rows = [&](int32_t begin, int32_t end) noexcept {
    for (int32_t row = begin; row < end; ++row) {
      const ptrdiff_t start = static_cast<ptrdiff_t>(row) * frame.pitch;
      blend(frame.pixels + start, history + start, frame.width, rule);
      KeepRow(keep == nullptr ? nullptr : keep + start, frame.pixels + start, frame.pitch);
    }
  };
  ForEachBand(dsp.bands, frame.height, rows);
}

}  // namespace kalvento
