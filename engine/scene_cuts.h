// SPDX-License-Identifier: LGPL-2.1-or-later
// Scene cuts found by the host on the input, before any filter sees the frame, so that
// every mode (and every pass of a chain) can restart at them.
#pragma once

#include <cstdint>
#include <vector>

#include "abi/host_records.h"
#include "dsp/bands.h"
#include "engine/analysis.h"

namespace kalvento::engine {

// Finds hard cuts live: the answer for a frame needs that frame and the ones before it,
// never a later one.
//
// Each frame's luma is summed over 8 x 8 windows every 4 pixels (2 x 2 cells of 4 x 4;
// cells that do not fit whole at the right and bottom edges are left out). Its
// difference from the frame before is the mean absolute difference of its windows from
// the previous frame's, in 8-bit levels, at the best of the shifts by whole cells, up to
// kReach cells each way (16 pixels): a pan within that speed differs little more than a
// still shot, and noise averages out over a window. A frame is a cut when its difference is above kMinimumLevels and
// above kRatio times the median of the differences of the last (up to kWindow) frames before it in the same shot; a cut
// starts the next shot's record afresh, so that a calm shot cut into a busy one is one cut, not a storm. A flat or
// black clip differs by far less than kMinimumLevels, a steady zoom's difference changes slowly. The first two frames,
// the first frame after a change of size and any frame smaller than one window are never cuts. Integer arithmetic: the
// same answer in every build.
class SceneCutDetector {
 public:
  static constexpr int32_t kCell = 4;
  static constexpr int32_t kReach = 4;
  static constexpr int32_t kMinimumLevels = 6;
  static constexpr int32_t kRatio = 4;
  static constexpr size_t kWindow = 8;

  // `runner` shares the search over the shifts out in bands (dsp/bands.h); the answers
  // are the same whatever it does.
  explicit SceneCutDetector(BandRunner runner = {}) : runner_(runner), own_(runner) {}

  // The next frame, whose 4 x 4 sums are `sums`' (the cells). True when it is a cut.
  bool Next(const LumaSums& sums);
  // The same for a frame of width x height pixels, rows `pitch` pixels apart, summed here.
  bool Next(const YcPixel* pixels, int32_t width, int32_t height, int32_t pitch);

  // The next frame starts afresh (it is not a cut).
  void Reset();

  // The last frame's difference from the one before it, in 8-bit levels (0 at a fresh start).
  double lastDifference() const;

 private:
  BandRunner runner_;
  int32_t width_ = 0, height_ = 0;
  LumaSums own_;                          // for frames given as pixels
  std::vector<int32_t> sums_, previous_;  // 8 x 8 window sums, every 4 pixels, row by row
  int32_t columns_ = 0, rows_ = 0, reach_ = 0;
  int64_t compared_ = 0;  // cells compared at each shift
  bool havePrevious_ = false;
  int64_t last_ = 0;             // the last difference: the sum of |cell sum change| at the best shift
  std::vector<int64_t> recent_;  // the differences of the last frames that were not cuts, oldest first
  std::vector<int64_t> totals_;  // each shift's difference, or a part of it no smaller than another's whole
};

}  // namespace kalvento::engine
