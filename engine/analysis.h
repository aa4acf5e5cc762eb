// SPDX-License-Identifier: LGPL-2.1-or-later
// The host's analysis of each input frame, before any filter sees it: the frame's luma and
// its block sums, computed once, feed the scene-cut detector (engine/scene_cuts.h), the pan
// finder (engine/global_motion.h) and the noise estimate (engine/noise_level.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "abi/host_records.h"
#include "dsp/bands.h"
#include "dsp/cpu.h"
#include "engine/luma_sums_kernels.h"

namespace kalvento::engine {

// A grid of values, `columns` by `rows`, row by row.
struct LumaGrid {
  const int32_t* values;
  int32_t columns, rows;
};

// One frame's sums of its whole 4 x 4 and 16 x 16 blocks of luma (the filter's units)
// and, where asked for, its 2 x 2 sums and its luma (pitch = width); the frame before's kept
// beside them. Integer sums, the same in every build and at every level of its kernels.
class LumaSums {
 public:
  // `runner` splits the work into bands of rows (dsp/bands.h); `level` picks the kernels
  // (engine/luma_sums_kernels.h). The sums are the same whatever either does.
  explicit LumaSums(BandRunner runner = {}, CpuLevel level = CpuLevel::kNone);

  // The next frame: width x height pixels, rows `pitch` pixels apart. What was the current
  // frame becomes the previous one. `whole`: the luma and its 2 x 2 sums are kept too (the
  // pan finder and the noise estimate read them); otherwise only the 4 x 4 and 16 x 16 sums,
  // all that the scene-cut detector reads, which spares a pass over a frame's worth of memory.
  void Take(const YcPixel* pixels, int32_t width, int32_t height, int32_t pitch, bool whole = true);

  // The same as Take(..., false) from the frame's 8-bit luma samples, `stride` bytes a row,
  // which the filter's pixels hold as Y << 4 (video/convert_kernels.h): a sixth of the
  // memory of its pixels to read.
  void TakeSamples8(const uint8_t* luma, int32_t width, int32_t height, ptrdiff_t stride);

  // The luma and its 2 x 2 sums: valid where the last Take was whole.
  LumaGrid luma() const { return {luma_[now_].data(), width_, height_}; }
  LumaGrid sums2() const { return {sums2_[now_].data(), width_ / 2, height_ / 2}; }
  LumaGrid sums4() const { return {sums4_[now_].data(), width_ / 4, height_ / 4}; }
  LumaGrid sums16() const { return {sums16_[now_].data(), width_ / 16, height_ / 16}; }
  // The same of the frame before (as large as the current ones when the frame size did not
  // change; the luma and 2 x 2 sums where that Take was whole).
  const int32_t* previousLuma() const { return luma_[1 - now_].data(); }
  const int32_t* previousSums2() const { return sums2_[1 - now_].data(); }
  const int32_t* previousSums4() const { return sums4_[1 - now_].data(); }
  const int32_t* previousSums16() const { return sums16_[1 - now_].data(); }

  // The kernels of its level, for those who compare its sums.
  const LumaSumKernels& kernels() const { return kernels_; }

 private:
  // 2 x 2 sums of `from`'s whole blocks into `into`, their rows in bands where `bands`.
  void SumGrid(LumaGrid from, std::vector<int32_t>* into, bool bands);
  // The 8 x 8 and 16 x 16 sums from the 4 x 4 ones.
  void SumCoarse();

  BandRunner runner_;
  LumaSumKernels kernels_;
  int32_t width_ = 0, height_ = 0;
  int now_ = 0;
  std::vector<int32_t> luma_[2], sums2_[2], sums4_[2], sums16_[2];
  std::vector<int32_t> sums8_;  // on the way to the 16 x 16 sums
};

}  // namespace kalvento::engine
