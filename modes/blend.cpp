// The fixed and difference-adaptive per-pixel blends, row by row through the kernel slots,
// in bands of rows that may run at once (each pixel depends only on its own values).
#include "modes/blend.h"

#include <cstddef>

#include "dsp/bands.h"
#include "dsp/blend_rows.h"
#include "modes/settings.h"

namespace kalvento {

void BlendFixed(const FrameJob* job, const FilterTable* table, const YcPixel* history) noexcept {
  if (job->width <= 0 || job->height <= 0) return;
  const Settings settings = ReadSettings(table);
  const int32_t wy = settings.lumaStrength;
  const int32_t wc = settings.chromaStrength;  // the driver never sends 0 here; the row kernel leaves chroma alone then
  auto rows = [&](int32_t begin, int32_t end) noexcept {
    for (int32_t row = begin; row < end; ++row) {
      const ptrdiff_t start = static_cast<ptrdiff_t>(row) * job->pitch;
      BlendFixedRow(job->pixels + start, history + start, job->width, wy, wc);
    }
  };
  ForEachBand(job->height, rows);
}

void BlendAdaptive(const FrameJob* job, const FilterTable* table, const YcPixel* history) noexcept {
  if (job->width <= 0 || job->height <= 0) return;
  const Settings settings = ReadSettings(table);
  const BlendRule rule{settings.lumaStrength, settings.chromaStrength, settings.threshold};
  auto rows = [&](int32_t begin, int32_t end) noexcept {
    for (int32_t row = begin; row < end; ++row) {
      const ptrdiff_t start = static_cast<ptrdiff_t>(row) * job->pitch;
      BlendAdaptiveRow(job->pixels + start, history + start, job->width, rule);
    }
  };
  ForEachBand(job->height, rows);
}

}  // namespace kalvento
