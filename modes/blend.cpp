// The fixed and difference-adaptive per-pixel blends.
#include "modes/blend.h"

#include <cstddef>

#include "modes/settings.h"

namespace kalvento {

void BlendFixed(const FrameJob* job, const FilterTable* table, const YcPixel* history) noexcept {
  const Settings settings = ReadSettings(table);
  const int32_t wy = settings.lumaStrength;
  const int32_t wc = settings.chromaStrength;
  for (int32_t row = 0; row < job->height; ++row) {
    const ptrdiff_t start = static_cast<ptrdiff_t>(row) * job->pitch;
    YcPixel* p = job->pixels + start;
    const YcPixel* h = history + start;
    for (int32_t x = 0; x < job->width; ++x) {
      p[x].y = BlendSample(p[x].y, h[x].y, wy);
      if (wc != 0) {  // the driver never sends chromaStrength 0 here; a weight of 0 may divide by 0
        p[x].cb = BlendSample(p[x].cb, h[x].cb, wc);
        p[x].cr = BlendSample(p[x].cr, h[x].cr, wc);
      }
    }
  }
}

void BlendAdaptive(const FrameJob* job, const FilterTable* table, const YcPixel* history) noexcept {
  const Settings settings = ReadSettings(table);
  BlendWeights w{settings.lumaStrength, settings.chromaStrength};
  for (int32_t row = 0; row < job->height; ++row) {
    const ptrdiff_t start = static_cast<ptrdiff_t>(row) * job->pitch;
    YcPixel* p = job->pixels + start;
    const YcPixel* h = history + start;
    for (int32_t x = 0; x < job->width; ++x) {
      if (settings.threshold != 0) {
        w = AdaptiveWeights(p[x], h[x], settings.lumaStrength, settings.chromaStrength, settings.threshold);
      }
      p[x].y = BlendSample(p[x].y, h[x].y, w.luma);
      if (w.chroma != 0) {
        p[x].cb = BlendSample(p[x].cb, h[x].cb, w.chroma);
        p[x].cr = BlendSample(p[x].cr, h[x].cr, w.chroma);
      }
    }
  }
}

}  // namespace kalvento
