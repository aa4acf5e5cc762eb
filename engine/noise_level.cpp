// SPDX-License-Identifier: LGPL-2.1-or-later
// Noise estimation on the quieter blocks of a frame.
#include "engine/noise_level.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <vector>

namespace kalvento::engine {
namespace {

constexpr int32_t kBlock = 16;

int32_t Luma(const YcPixel& pixel) { return pixel.y; }
int32_t Luma(int32_t luma) { return luma; }

// The absolute response of the 3 x 3 weights at (x, y), which must have all its neighbours.
template <typename Sample>
int32_t Response(const Sample* pixels, int32_t pitch, int32_t x, int32_t y) {
  const Sample* up = pixels + static_cast<std::ptrdiff_t>(y - 1) * pitch + x;
  const Sample* mid = up + pitch;
  const Sample* down = mid + pitch;
  const int32_t value = Luma(up[-1]) - 2 * Luma(up[0]) + Luma(up[1]) - 2 * Luma(mid[-1]) + 4 * Luma(mid[0]) -
                        2 * Luma(mid[1]) + Luma(down[-1]) - 2 * Luma(down[0]) + Luma(down[1]);
  return std::abs(value);
}

template <typename Sample>
int32_t Estimate(const Sample* pixels, int32_t width, int32_t height, int32_t pitch) {
  // Blocks inside the frame's border of one pixel.
  const int32_t columns = (width - 2) / kBlock, rows = (height - 2) / kBlock;
  if (columns <= 0 || rows <= 0) return 0;
  std::vector<int64_t> sums;
  sums.reserve(static_cast<size_t>(columns) * static_cast<size_t>(rows));
  for (int32_t by = 0; by < rows; ++by) {
    for (int32_t bx = 0; bx < columns; ++bx) {
      int64_t sum = 0;
      for (int32_t y = 1 + by * kBlock; y < 1 + (by + 1) * kBlock; ++y) {
        for (int32_t x = 1 + bx * kBlock; x < 1 + (bx + 1) * kBlock; ++x) sum += Response(pixels, pitch, x, y);
      }
      sums.push_back(sum);
    }
  }
  const auto at = sums.begin() + static_cast<std::ptrdiff_t>(sums.size() / 5);
  std::nth_element(sums.begin(), at, sums.end());
  // sigma = sqrt(pi / 2) / 6 * mean |response| in 8-bit levels (16 filter units a level),
  // in tenths; 1.25331 and the percentile's correction 1.08 as fractions of 100000.
  constexpr int64_t kScale = 125331LL * 108 / 100;
  const int64_t pixelsPerBlock = int64_t{kBlock} * kBlock;
  return static_cast<int32_t>(*at * kScale * 10 / (6 * 16 * pixelsPerBlock * 100000));
}

}  // namespace

int32_t EstimateNoiseTenths(const YcPixel* pixels, int32_t width, int32_t height, int32_t pitch) {
  return Estimate(pixels, width, height, pitch);
}

int32_t EstimateNoiseTenths(LumaGrid luma) { return Estimate(luma.values, luma.columns, luma.rows, luma.columns); }

}  // namespace kalvento::engine
