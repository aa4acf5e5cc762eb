// SPDX-License-Identifier: LGPL-2.1-or-later
// The host's pan finder: block sums at three scales and the pixels, each search narrowing
// the one before.
#include "host/global_motion.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace kalvento::host {
namespace {

// A grid of values, `columns` by `rows`, row by row.
struct Grid {
  const int32_t* values;
  int32_t columns, rows;
};

// The sum of |now(x, y) - then(x + u, y + v)| over the grid's middle (`margin` left out
// on every side, which must be at least |u| and |v|), every `rowStep`-th row.
int64_t Difference(Grid now, const int32_t* then, int32_t margin, int32_t rowStep, int32_t u, int32_t v) {
  int64_t total = 0;
  for (int32_t y = margin; y < now.rows - margin; y += rowStep) {
    const int32_t* a = now.values + static_cast<ptrdiff_t>(y) * now.columns;
    const int32_t* b = then + static_cast<ptrdiff_t>(y + v) * now.columns + u;
    for (int32_t x = margin; x < now.columns - margin; ++x) total += std::abs(a[x] - b[x]);
  }
  return total;
}

struct Found {
  int32_t u, v;
  int64_t difference;
};

// The shift within `reachU` and `reachV` of (cu, cv) with the least difference (the
// first in scan order among equals).
Found Search(Grid now, const int32_t* then, int32_t margin, int32_t rowStep, int32_t cu, int32_t cv, int32_t reachU,
             int32_t reachV) {
  Found best{cu, cv, INT64_MAX};
  for (int32_t v = cv - reachV; v <= cv + reachV; ++v) {
    for (int32_t u = cu - reachU; u <= cu + reachU; ++u) {
      const int64_t difference = Difference(now, then, margin, rowStep, u, v);
      if (difference < best.difference) best = {u, v, difference};
    }
  }
  return best;
}

// Sums of `cell` x `cell` blocks of `from` (whole blocks only).
void SumBlocks(Grid from, int32_t cell, std::vector<int32_t>* into) {
  const int32_t columns = from.columns / cell, rows = from.rows / cell;
  into->assign(static_cast<size_t>(columns) * static_cast<size_t>(rows), 0);
  for (int32_t y = 0; y < rows * cell; ++y) {
    const int32_t* row = from.values + static_cast<ptrdiff_t>(y) * from.columns;
    int32_t* sums = into->data() + static_cast<ptrdiff_t>(y / cell) * columns;
    for (int32_t x = 0; x < columns * cell; ++x) sums[x / cell] += row[x];
  }
}

}  // namespace

Pan GlobalMotion::Next(const YcPixel* pixels, int32_t width, int32_t height, int32_t pitch) {
  if (width != width_ || height != height_) {
    width_ = width;
    height_ = height;
    havePrevious_ = false;
  }
  luma_.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) {
    const YcPixel* row = pixels + static_cast<ptrdiff_t>(y) * pitch;
    int32_t* out = luma_.data() + static_cast<ptrdiff_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) out[x] = row[x].y;
  }
  const Grid pixelGrid{luma_.data(), width, height};
  SumBlocks(pixelGrid, 2, &sums2_);
  const Grid grid2{sums2_.data(), width / 2, height / 2};
  SumBlocks(grid2, 2, &sums4_);
  const Grid grid4{sums4_.data(), grid2.columns / 2, grid2.rows / 2};
  SumBlocks(grid4, 4, &sums16_);
  const Grid grid16{sums16_.data(), grid4.columns / 4, grid4.rows / 4};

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
    Found found = Search(grid16, previousSums16_.data(), reach16, 1, 0, 0, reach16, reach16);
    found = Search(grid4, previousSums4_.data(), margin4, 1, 4 * found.u, 4 * found.v, kReach4, kReach4);
    found = Search(grid2, previousSums2_.data(), margin2, kRowStep2, 2 * found.u, 2 * found.v, kReach2, kReach2);
    found = Search(pixelGrid, previousLuma_.data(), margin1, kRowStep, 2 * found.u, 2 * found.v, 1, fields ? 0 : 1);
    const int64_t still = Difference(pixelGrid, previousLuma_.data(), margin1, kRowStep, 0, 0);
    if (found.difference * kAcceptDen < still * kAcceptNum) pan = {found.u, found.v};
  }
  luma_.swap(previousLuma_);
  sums2_.swap(previousSums2_);
  sums4_.swap(previousSums4_);
  sums16_.swap(previousSums16_);
  havePrevious_ = true;
  return pan;
}

}  // namespace kalvento::host
