// SPDX-License-Identifier: LGPL-2.1-or-later
// Scene cuts found by the host on the input, before any filter sees the frame, so that
// every mode (and every pass of a chain) can restart at them.
#pragma once

#include <cstdint>
#include <vector>

#include "abi/host_records.h"

namespace kalvento::host {

// Finds hard cuts live: the answer for a frame needs that frame and the ones before it,
// never a later one.
//
// Each frame's luma is summed over 8 x 8 blocks (blocks that do not fit whole at the
// right and bottom edges are left out); its difference is the mean absolute difference
// of its block means from the previous frame's, in 8-bit levels. A frame is a cut when
// its difference is above kMinimumLevels and above kRatio times the median of the
// differences of the last (up to kWindow) frames before it that were not cuts. Noise
// averages out over a block, a steady pan or zoom changes its difference slowly, and a
// flat or black clip differs by far less than kMinimumLevels, so neither storms. The
// first two frames and the first frame after a change of size are never cuts; a frame
// smaller than one block never is. Integer arithmetic: the same answer in every build.
class SceneCutDetector {
 public:
  static constexpr int32_t kBlock = 8;
  static constexpr int32_t kMinimumLevels = 6;
  static constexpr int32_t kRatio = 4;
  static constexpr size_t kWindow = 8;

  // The next frame: width x height pixels, rows `pitch` pixels apart. True when it is a cut.
  bool Next(const YcPixel* pixels, int32_t width, int32_t height, int32_t pitch);

  // The next frame starts afresh (it is not a cut).
  void Reset();

  // The last frame's difference from the one before it, in 8-bit levels (0 at a fresh start).
  double lastDifference() const;

 private:
  int32_t width_ = 0, height_ = 0;
  std::vector<int32_t> sums_, previous_;  // block sums of luma (the filter's units)
  bool havePrevious_ = false;
  int64_t last_ = 0;             // the last difference: the sum of |block sum change|
  std::vector<int64_t> recent_;  // the differences of the last frames that were not cuts, oldest first
};

}  // namespace kalvento::host
