// SPDX-License-Identifier: LGPL-2.1-or-later
// The host's pan finder: the analysis' block sums at three scales and the pixels, each
// search narrowing the one before.
#include "engine/global_motion.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace kalvento::engine {
namespace {

// The sum of |now(x, y) - then(x + u, y + v)| over the grid's middle (`margin` left out
// on every side, which must be at least |u| and |v|), every `rowStep`-th row.
// `difference` is the analysis' row kernel (engine/luma_sums_kernels.h).
int64_t Difference(RowDifference difference, GlobalMotion::Grid now, const int32_t* then, int32_t margin,
                   int32_t rowStep, int32_t u, int32_t v) {
  int64_t total = 0;
  for (int32_t y = margin; y < now.rows - margin; y += rowStep) {
    const int32_t* a = now.values + static_cast<ptrdiff_t>(y) * now.columns;
    const int32_t* b = then + static_cast<ptrdiff_t>(y + v) * now.columns + u;
    total += difference(a + margin, b + margin, now.columns - 2 * margin);
  }
  return total;
}

}  // namespace

void GlobalMotion::InBands(int32_t count, const std::function<void(int32_t, int32_t)>& body) const {
  if (runner_.run != nullptr && count > 1) {
    auto bands = [&body](int32_t begin, int32_t end) { body(begin, end); };
    ForEachBand(runner_, count, bands);
  } else {
    body(0, count);
  }
}

// The shift within `reachU` and `reachV` of (cu, cv) with the least difference (the
// first in scan order among equals); the shifts are compared in bands.
GlobalMotion::Found GlobalMotion::Search(Grid now, const int32_t* then, int32_t margin, int32_t rowStep, int32_t cu,
                                         int32_t cv, int32_t reachU, int32_t reachV) {
  const int32_t across = 2 * reachU + 1, count = across * (2 * reachV + 1);
  differences_.assign(static_cast<size_t>(count), 0);
  InBands(count, [&](int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) {
      differences_[static_cast<size_t>(i)] =
          Difference(difference_, now, then, margin, rowStep, cu - reachU + i % across, cv - reachV + i / across);
    }
  });
  Found best{cu, cv, INT64_MAX};
  for (int32_t i = 0; i < count; ++i) {
    if (differences_[static_cast<size_t>(i)] < best.difference) {
      best = {cu - reachU + i % across, cv - reachV + i / across, differences_[static_cast<size_t>(i)]};
    }
  }
  return best;
}

Pan GlobalMotion::Next(const YcPixel* pixels, int32_t width, int32_t height, int32_t pitch) {
  if (!own_) own_.emplace(runner_);
  own_->Take(pixels, width, height, pitch);
  return Next(*own_);
}

Pan GlobalMotion::Next(const LumaSums& sums) {
  const Grid pixelGrid = sums.luma();
  difference_ = sums.kernels().difference;
  const int32_t width = pixelGrid.columns, height = pixelGrid.rows;
  if (width != width_ || height != height_) {
    width_ = width;
    height_ = height;
    havePrevious_ = false;
  }
  const Grid grid2 = sums.sums2();
  const Grid grid4 = sums.sums4();
  const Grid grid16 = sums.sums16();

  Pan pan;
  // Each scale's reach: the widest search at 16 x 16 that leaves half the blocks to
  // compare, then a few steps each way around the last answer at each finer scale (more
  // than its rounding: a coarse answer may be a cell off); the margins follow.
  const int32_t reach16 = std::max(0, std::min({kReach16, (grid16.columns - 1) / 4, (grid16.rows - 1) / 4}));
  const int32_t margin4 = 4 * reach16 + kReach4;
  const int32_t margin2 = 2 * margin4 + kReach2;
  const int32_t margin1 = 2 * margin2 + 1;
  // Woven fields move by whole lines of a field: even dy, found at the 2 x 2 scale.
  const bool fields = height == 480;
  // Below 5 x 5 blocks of 16 there is too little picture to tell a pan from noise.
  if (havePrevious_ && reach16 > 0 && grid4.columns > 2 * margin4 && grid4.rows > 2 * margin4 && width > 2 * margin1 &&
      height > 2 * margin1) {
    Found found = Search(grid16, sums.previousSums16(), reach16, 1, 0, 0, reach16, reach16);
    found = Search(grid4, sums.previousSums4(), margin4, kRowStep4, 4 * found.u, 4 * found.v, kReach4, kReach4);
    found = Search(grid2, sums.previousSums2(), margin2, kRowStep2, 2 * found.u, 2 * found.v, kReach2, kReach2);
    found = Search(pixelGrid, sums.previousLuma(), margin1, kRowStep, 2 * found.u, 2 * found.v, 1, fields ? 0 : 1);
    const int64_t still = Difference(difference_, pixelGrid, sums.previousLuma(), margin1, kRowStep, 0, 0);
    if (found.difference * kAcceptDen < still * kAcceptNum) pan = {found.u, found.v};
  }
  havePrevious_ = true;
  return pan;
}

}  // namespace kalvento::engine
