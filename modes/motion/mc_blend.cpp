// The motion-compensated blend: each pixel against the history pixel its block's vector points at.
#include "modes/motion/mc_blend.h"

#include <cstddef>

#include "dsp/sample_rules.h"
#include "modes/settings.h"

namespace kalvento {
namespace {

constexpr int32_t kBlock = 16;
constexpr int32_t kFieldRowStep = 2;

// Blends `count` consecutive pixels with the history pixels from `reference` on.
void BlendRun(YcPixel* pixels, const YcPixel* reference, int32_t count, const Settings& settings) noexcept {
  BlendWeights w{settings.lumaStrength, settings.chromaStrength};
  for (int32_t i = 0; i < count; ++i) {
    YcPixel& p = pixels[i];
    const YcPixel& q = reference[i];
    if (settings.threshold != 0) {
      w = AdaptiveWeights(p, q, settings.lumaStrength, settings.chromaStrength, settings.threshold);
    }
    p.y = BlendSample(p.y, q.y, w.luma);
    if (w.chroma != 0) {
      p.cb = BlendSample(p.cb, q.cb, w.chroma);
      p.cr = BlendSample(p.cr, q.cr, w.chroma);
    }
  }
}

}  // namespace

void BlendMotionCompensated(const FrameJob* job, const FilterTable* table, const YcPixel* history,
                            const int32_t* motionX, const int32_t* motionY, int32_t rowStep) noexcept {
  if (job == nullptr || job->pixels == nullptr || history == nullptr) return;
  const int32_t width = job->width;
  const int32_t height = job->height;
  const ptrdiff_t pitch = job->pitch;
  if (width <= 0 || height <= 0) return;
  // Every pixel's result depends only on its own incoming values and the unchanging
  // history, so the frame is simply walked row by row.
  const Settings settings = ReadSettings(table);
  const int32_t columns = width / kBlock;
  const int32_t rows = height / kBlock;
  const int32_t blockedHeight = kBlock * rows;
  const bool field = rowStep == kFieldRowStep;

  for (int32_t y = 0; y < height; ++y) {
    YcPixel* line = job->pixels + y * pitch;
    int32_t x = 0;
    if (y < blockedHeight && columns > 0) {
      const ptrdiff_t first = static_cast<ptrdiff_t>((field ? (y & 1) * rows : 0) + y / kBlock) * columns;
      for (int32_t bx = 0; bx < columns; ++bx, x += kBlock) {
        const int32_t vx = motionX[first + bx];
        const int32_t vy = motionY[first + bx];
        BlendRun(line + x, history + (y + vy) * pitch + x + vx, kBlock, settings);
      }
    }
    // Outside the whole blocks: the zero vector.
    BlendRun(line + x, history + y * pitch + x, width - x, settings);
  }
}

}  // namespace kalvento
