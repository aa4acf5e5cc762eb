// SPDX-License-Identifier: LGPL-2.1-or-later
// Each frame's block sums, once: 2 x 2 sums straight from the pixels, each coarser scale
// from the one before.
#include "engine/analysis.h"

#include <cstddef>

namespace kalvento::engine {

LumaSums::LumaSums(BandRunner runner, CpuLevel level) : runner_(runner), kernels_(LumaSumKernelsFor(level)) {}

void LumaSums::SumGrid(LumaGrid from, std::vector<int32_t>* into, bool bands) {
  const int32_t columns = from.columns / 2, rows = from.rows / 2;
  into->resize(static_cast<size_t>(columns) * static_cast<size_t>(rows));
  auto sum = [&](int32_t begin, int32_t end) {
    for (int32_t y = begin; y < end; ++y) {
      const int32_t* top = from.values + static_cast<ptrdiff_t>(2 * y) * from.columns;
      kernels_.fromGrid(top, top + from.columns, into->data() + static_cast<ptrdiff_t>(y) * columns, columns);
    }
  };
  if (bands && rows > 1) {
    ForEachBand(runner_, rows, sum);
  } else {
    sum(0, rows);
  }
}

void LumaSums::Take(const YcPixel* pixels, int32_t width, int32_t height, int32_t pitch, bool whole) {
  now_ = 1 - now_;
  width_ = width;
  height_ = height;
  const int32_t columns2 = width / 2, rows2 = height / 2;
  if (!whole) {
    // The 4 x 4 sums alone: each band's 2 x 2 sums pass through two rows of its own.
    const int32_t columns4 = columns2 / 2, rows4 = rows2 / 2;
    std::vector<int32_t>& into4 = sums4_[now_];
    into4.resize(static_cast<size_t>(columns4) * static_cast<size_t>(rows4));
    auto quads = [&](int32_t begin, int32_t end) {
      std::vector<int32_t> pair(2 * static_cast<size_t>(columns2));
      for (int32_t y = begin; y < end; ++y) {
        const YcPixel* top = pixels + static_cast<ptrdiff_t>(4 * y) * pitch;
        kernels_.fromPixels(top, top + pitch, pair.data(), columns2);
        kernels_.fromPixels(top + 2 * pitch, top + 3 * pitch, pair.data() + columns2, columns2);
        kernels_.fromGrid(pair.data(), pair.data() + columns2, into4.data() + static_cast<ptrdiff_t>(y) * columns4,
                          columns4);
      }
    };
    if (rows4 > 1) {
      ForEachBand(runner_, rows4, quads);
    } else {
      quads(0, rows4);
    }
  } else {
    std::vector<int32_t>& into2 = sums2_[now_];
    into2.resize(static_cast<size_t>(columns2) * static_cast<size_t>(rows2));
    std::vector<int32_t>& plane = luma_[now_];
    plane.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    // Band by pairs of rows: each pair's 2 x 2 sums and its luma (the last row of an odd
    // height in the last band).
    auto pairs = [&](int32_t begin, int32_t end) {
      for (int32_t y = begin; y < end; ++y) {
        const YcPixel* top = pixels + static_cast<ptrdiff_t>(2 * y) * pitch;
        kernels_.fromPixels(top, top + pitch, into2.data() + static_cast<ptrdiff_t>(y) * columns2, columns2);
      }
      const int32_t last = end == rows2 ? height : 2 * end;
      for (int32_t y = 2 * begin; y < last; ++y) {
        const YcPixel* row = pixels + static_cast<ptrdiff_t>(y) * pitch;
        int32_t* out = plane.data() + static_cast<ptrdiff_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) out[x] = row[x].y;
      }
    };
    if (rows2 > 1) {
      ForEachBand(runner_, rows2, pairs);
    } else {
      pairs(0, rows2);
    }
    SumGrid(sums2(), &sums4_[now_], true);
  }
  SumCoarse();
}

void LumaSums::SumCoarse() {
  // The coarse scales are small (a 64th of the pixels and less): no bands.
  SumGrid(sums4(), &sums8_, false);
  SumGrid({sums8_.data(), width_ / 8, height_ / 8}, &sums16_[now_], false);
}

void LumaSums::TakeSamples8(const uint8_t* luma, int32_t width, int32_t height, ptrdiff_t stride) {
  now_ = 1 - now_;
  width_ = width;
  height_ = height;
  const int32_t columns4 = width / 4, rows4 = height / 4;
  std::vector<int32_t>& into4 = sums4_[now_];
  into4.resize(static_cast<size_t>(columns4) * static_cast<size_t>(rows4));
  auto quads = [&](int32_t begin, int32_t end) {
    for (int32_t y = begin; y < end; ++y) {
      int32_t* sums = into4.data() + static_cast<ptrdiff_t>(y) * columns4;
      kernels_.fromBytes(luma + 4 * y * stride, stride, sums, columns4);
      // Y << 4 in every pixel: the sum of 16 of them fits in 12 + 4 bits, shifted exactly.
      for (int32_t x = 0; x < columns4; ++x) sums[x] <<= 4;
    }
  };
  if (rows4 > 1) {
    ForEachBand(runner_, rows4, quads);
  } else {
    quads(0, rows4);
  }
  SumCoarse();
}

}  // namespace kalvento::engine
