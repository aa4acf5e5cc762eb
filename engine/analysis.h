// SPDX-License-Identifier: LGPL-2.1-or-later
// The host's analysis of each input frame, before any filter sees it: the frame's luma and
// its block sums, computed once, feed the scene-cut detector (engine/scene_cuts.h), the pan
// finder (engine/global_motion.h) and the noise estimate (engine/noise_level.h).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "abi/host_records.h"
#include "dsp/bands.h"

namespace kalvento::engine {

// A grid of values, `columns` by `rows`, row by row.
struct LumaGrid {
  const int32_t* values;
  int32_t columns, rows;
};

// One frame's luma in the filter's units (pitch = width) and the sums of its whole 2 x 2
// and 4 x 4 blocks; the frame before's kept beside them. Integer sums: the same in every build.
class LumaSums {
 public:
  // `runner` splits the work into bands of rows (dsp/bands.h); the sums are the same whatever it does.
  explicit LumaSums(BandRunner runner = {}) : runner_(runner) {}

  // The next frame: width x height pixels, rows `pitch` pixels apart. What was the current
  // frame becomes the previous one.
  void Take(const YcPixel* pixels, int32_t width, int32_t height, int32_t pitch);

  LumaGrid luma() const { return {luma_[now_].data(), width_, height_}; }
  LumaGrid sums2() const { return {sums2_[now_].data(), width_ / 2, height_ / 2}; }
  LumaGrid sums4() const { return {sums4_[now_].data(), width_ / 4, height_ / 4}; }
  // The same of the frame before (as large as the current ones when the frame size did not change).
  const int32_t* previousLuma() const { return luma_[1 - now_].data(); }
  const int32_t* previousSums2() const { return sums2_[1 - now_].data(); }
  const int32_t* previousSums4() const { return sums4_[1 - now_].data(); }

 private:
  void SumBlocks(LumaGrid from, int32_t cell, std::vector<int32_t>* into) const;

  BandRunner runner_;
  int32_t width_ = 0, height_ = 0;
  int now_ = 0;
  std::vector<int32_t> luma_[2], sums2_[2], sums4_[2];
};

}  // namespace kalvento::engine
