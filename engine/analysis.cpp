// SPDX-License-Identifier: LGPL-2.1-or-later
// Each frame's luma and block sums, once.
#include "engine/analysis.h"

#include <algorithm>
#include <cstddef>

namespace kalvento::engine {

// Sums of `cell` x `cell` blocks of `from` (whole blocks only), their rows in bands.
void LumaSums::SumBlocks(LumaGrid from, int32_t cell, std::vector<int32_t>* into) const {
  const int32_t columns = from.columns / cell, rows = from.rows / cell;
  into->resize(static_cast<size_t>(columns) * static_cast<size_t>(rows));
  auto bands = [&](int32_t begin, int32_t end) {
    for (int32_t by = begin; by < end; ++by) {
      int32_t* sums = into->data() + static_cast<ptrdiff_t>(by) * columns;
      std::fill(sums, sums + columns, 0);
      for (int32_t y = by * cell; y < (by + 1) * cell; ++y) {
        const int32_t* row = from.values + static_cast<ptrdiff_t>(y) * from.columns;
        for (int32_t bx = 0; bx < columns; ++bx) {
          int32_t sum = 0;
          for (int32_t x = 0; x < cell; ++x) sum += row[bx * cell + x];
          sums[bx] += sum;
        }
      }
    }
  };
  if (rows > 1) {
    ForEachBand(runner_, rows, bands);
  } else {
    bands(0, rows);
  }
}

void LumaSums::Take(const YcPixel* pixels, int32_t width, int32_t height, int32_t pitch) {
  now_ = 1 - now_;
  width_ = width;
  height_ = height;
  std::vector<int32_t>& plane = luma_[now_];
  plane.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  auto rows = [&](int32_t begin, int32_t end) {
    for (int32_t y = begin; y < end; ++y) {
      const YcPixel* row = pixels + static_cast<ptrdiff_t>(y) * pitch;
      int32_t* out = plane.data() + static_cast<ptrdiff_t>(y) * width;
      for (int32_t x = 0; x < width; ++x) out[x] = row[x].y;
    }
  };
  if (height > 1) {
    ForEachBand(runner_, height, rows);
  } else {
    rows(0, height);
  }
  SumBlocks(luma(), 2, &sums2_[now_]);
  SumBlocks(sums2(), 2, &sums4_[now_]);
}

}  // namespace kalvento::engine
