// SPDX-License-Identifier: LGPL-2.1-or-later
// The host's scene-cut detector: cell sums, their change at the best global shift, and
// the median of the changes before.
#include "engine/scene_cuts.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace kalvento::engine {
namespace {

// A window is 2 x 2 cells: 64 pixels of 16 filter units per 8-bit level.
constexpr int64_t kUnitsPerLevel = int64_t{4} * SceneCutDetector::kCell * SceneCutDetector::kCell * 16;

}  // namespace

void SceneCutDetector::Reset() {
  havePrevious_ = false;
  last_ = 0;
  recent_.clear();
}

double SceneCutDetector::lastDifference() const {
  if (compared_ == 0) return 0;
  return static_cast<double>(last_) / (static_cast<double>(compared_) * kUnitsPerLevel);
}

bool SceneCutDetector::Next(const YcPixel* pixels, int32_t width, int32_t height, int32_t pitch) {
  own_.Take(pixels, width, height, pitch, false);
  return Next(own_);
}

bool SceneCutDetector::Next(const LumaSums& sums) {
  const int32_t width = sums.luma().columns, height = sums.luma().rows;
  if (width != width_ || height != height_) {
    width_ = width;
    height_ = height;
    // Windows of 2 x 2 cells, one cell apart.
    columns_ = std::max(0, width / kCell - 1);
    rows_ = std::max(0, height / kCell - 1);
    // The shifts reach as far as leaves a middle of cells to compare.
    reach_ = std::max(0, std::min({kReach, (columns_ - 1) / 2, (rows_ - 1) / 2}));
    compared_ = columns_ > 0 && rows_ > 0 ? int64_t{columns_ - 2 * reach_} * (rows_ - 2 * reach_) : 0;
    Reset();
  }
  if (compared_ <= 0) return false;
  // The cells: 4 x 4 sums of luma (the filter's units), row by row, columns_ + 1 of them a row.
  const LumaGrid cells = sums.sums4();
  const int32_t cellColumns = cells.columns;
  sums_.resize(static_cast<size_t>(columns_) * static_cast<size_t>(rows_));
  for (int32_t y = 0; y < rows_; ++y) {
    const int32_t* top = cells.values + static_cast<size_t>(y) * static_cast<size_t>(cellColumns);
    const int32_t* bottom = top + cellColumns;
    int32_t* window = sums_.data() + static_cast<size_t>(y) * static_cast<size_t>(columns_);
    for (int32_t x = 0; x < columns_; ++x) window[x] = top[x] + top[x + 1] + bottom[x] + bottom[x + 1];
  }
  bool cut = false;
  if (havePrevious_) {
    // The middle cells against the previous frame's shifted by (sx, sy); the best shift.
    // Each band of shifts stops summing a shift once it passes the best the band has seen:
    // what it keeps for that shift is then at least another shift's whole sum, so the
    // least of all that is kept is the best shift's, however the shifts are banded.
    const RowDifference difference = sums.kernels().difference;
    const int32_t side = 2 * reach_ + 1;
    totals_.assign(static_cast<size_t>(side) * static_cast<size_t>(side), INT64_MAX);
    auto shifts = [&](int32_t begin, int32_t end) {
      int64_t best = INT64_MAX;
      for (int32_t s = begin; s < end; ++s) {
        const int32_t sy = s / side - reach_, sx = s % side - reach_;
        int64_t total = 0;
        for (int32_t y = reach_; y < rows_ - reach_ && total < best; ++y) {
          const int32_t* now = sums_.data() + static_cast<size_t>(y) * static_cast<size_t>(columns_);
          const int32_t* then = previous_.data() + static_cast<size_t>(y + sy) * static_cast<size_t>(columns_) + sx;
          total += difference(now + reach_, then + reach_, columns_ - 2 * reach_);
        }
        totals_[static_cast<size_t>(s)] = total;
        best = std::min(best, total);
      }
    };
    ForEachBand(runner_, side * side, shifts);
    const int64_t best = *std::min_element(totals_.begin(), totals_.end());
    last_ = best;
    const int64_t floor = int64_t{kMinimumLevels} * compared_ * kUnitsPerLevel;
    if (!recent_.empty() && last_ > floor) {
      std::vector<int64_t> sorted = recent_;
      const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
      std::nth_element(sorted.begin(), middle, sorted.end());
      cut = last_ > kRatio * *middle;
    }
    // A cut starts the new shot's own record: a shot cut into a faster pan or zoom would
    // otherwise be measured against the calmer shot before it, frame after frame.
    if (cut) recent_.clear();
    if (!cut) {
      recent_.push_back(last_);
      if (recent_.size() > kWindow) recent_.erase(recent_.begin());
    }
  }
  previous_.swap(sums_);
  havePrevious_ = true;
  return cut;
}

}  // namespace kalvento::engine
