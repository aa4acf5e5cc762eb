// SPDX-License-Identifier: LGPL-2.1-or-later
// The host's scene-cut detector: block means, their change, and the median of the changes before.
#include "host/scene_cuts.h"

#include <algorithm>
#include <cstdlib>

namespace kalvento::host {

void SceneCutDetector::Reset() {
  havePrevious_ = false;
  last_ = 0;
  recent_.clear();
}

double SceneCutDetector::lastDifference() const {
  const size_t blocks = sums_.size();
  if (blocks == 0) return 0;
  // A block sum holds 64 pixels of luma in 1/16 steps of an 8-bit level.
  return static_cast<double>(last_) / (static_cast<double>(blocks) * kBlock * kBlock * 16);
}

bool SceneCutDetector::Next(const YcPixel* pixels, int32_t width, int32_t height, int32_t pitch) {
  const int32_t columns = width / kBlock, rows = height / kBlock;
  if (width != width_ || height != height_) {
    width_ = width;
    height_ = height;
    Reset();
  }
  const size_t blocks = static_cast<size_t>(columns) * static_cast<size_t>(rows);
  sums_.assign(blocks, 0);
  for (int32_t y = 0; y < rows * kBlock; ++y) {
    const YcPixel* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(pitch);
    int32_t* sums = sums_.data() + static_cast<size_t>(y / kBlock) * static_cast<size_t>(columns);
    for (int32_t bx = 0; bx < columns; ++bx) {
      int32_t sum = 0;
      for (int32_t x = 0; x < kBlock; ++x) sum += row[bx * kBlock + x].y;
      sums[bx] += sum;
    }
  }
  bool cut = false;
  last_ = 0;
  if (havePrevious_ && blocks > 0) {
    for (size_t b = 0; b < blocks; ++b) last_ += std::abs(int64_t{sums_[b]} - int64_t{previous_[b]});
    // Above kMinimumLevels 8-bit levels per pixel: a block sum is 64 pixels of 16 steps a level.
    const int64_t floor = int64_t{kMinimumLevels} * static_cast<int64_t>(blocks) * kBlock * kBlock * 16;
    if (!recent_.empty() && last_ > floor) {
      std::vector<int64_t> sorted = recent_;
      const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
      std::nth_element(sorted.begin(), middle, sorted.end());
      cut = last_ > kRatio * *middle;
    }
    if (!cut) {
      recent_.push_back(last_);
      if (recent_.size() > kWindow) recent_.erase(recent_.begin());
    }
  }
  previous_ = sums_;
  havePrevious_ = true;
  return cut;
}

}  // namespace kalvento::host
