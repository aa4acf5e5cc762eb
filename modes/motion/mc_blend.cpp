// SPDX-License-Identifier: LGPL-2.1-or-later
// The motion-compensated blend: each pixel against the history pixel its block's vector points at.
#include "modes/motion/mc_blend.h"

#include <cstddef>

#include "dsp/motion_blocks.h"

namespace kalvento {
namespace {

constexpr int32_t kBlock = kMotionBlock;

}  // namespace

void BlendMotionCompensated(const FrameView& frame, const YcPixel* history, const int32_t* motionX,
                            const int32_t* motionY, int32_t rowStep, const Settings& settings,
                            const Dsp& dsp) noexcept {
  if (frame.pixels == nullptr || history == nullptr) return;
  const int32_t width = frame.width;
  const int32_t height = frame.height;
  const ptrdiff_t pitch = frame.pitch;
  if (width <= 0 || height <= 0) return;
  // Every pixel's result depends only on its own incoming values and the unchanging
  // history, so rows are independent and run in bands.
  const BlendMotionRowFn blend = dsp.kernels.blendMotionRow;
  const BlendRule rule{settings.lumaStrength, settings.chromaStrength, settings.threshold};
  const int32_t columns = width / kBlock;
  const int32_t rows = height / kBlock;
  const int32_t blockedHeight = kBlock * rows;
  const bool field = rowStep == kFieldRowStep;

  auto lines = [&](int32_t begin, int32_t end) noexcept {
    for (int32_t y = begin; y < end; ++y) {
      const ptrdiff_t start = y * pitch;
      // Lines below the whole blocks have no vectors: every pixel takes the zero vector.
      const bool blocked = y < blockedHeight;
      const ptrdiff_t first = blocked ? static_cast<ptrdiff_t>((field ? (y & 1) * rows : 0) + y / kBlock) * columns : 0;
      blend(frame.pixels + start, history + start, pitch, motionX + first, motionY + first, blocked ? columns : 0,
            width, rule);
    }
  };
  ForEachBand(dsp.bands, height, lines);
}

}  // namespace kalvento
