// SPDX-License-Identifier: LGPL-2.1-or-later
// Noise estimation: temporal from the frame before in the shot, spatial from a frame alone.
#include "engine/noise_level.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <vector>

#include "engine/square_root.h"

namespace kalvento::engine {
namespace {

constexpr int32_t kBlock = 16;
constexpr int64_t kBlockPixels = int64_t{kBlock} * kBlock;

// The value at the `percent`-th percentile of `values` (reordered).
int64_t Percentile(std::vector<int64_t>* values, size_t percent) {
  const auto at = values->begin() + static_cast<std::ptrdiff_t>(values->size() * percent / 100);
  std::nth_element(values->begin(), at, values->end());
  return *at;
}

// Tenths of an 8-bit level from a variance in the filter's units (16 a level) times
// `scale`: sqrt(variance / scale * num / den) / 16 * 10.
int32_t TenthsOfVariance(int64_t variance, int64_t scale, int64_t num, int64_t den) {
  // 100 / 256 = 25 / 64. Frames converted from samples stay far below 2^50; pixels beyond
  // the conversion's range are held there, so nothing overflows whatever the input.
  variance = std::min<int64_t>(std::max<int64_t>(variance, 0), int64_t{1} << 50);
  const uint64_t numerator = static_cast<uint64_t>(variance) * 25U * static_cast<uint64_t>(num);
  const uint64_t denominator = static_cast<uint64_t>(scale) * 64U * static_cast<uint64_t>(den);
  return static_cast<int32_t>(SquareRoot(numerator / denominator));
}

// The temporal estimate's percentile, and the factors (on the variance) that bring the
// percentile's block back to the noise's own on pure noise, measured on white noise
// (the best of 25 luma candidates and of 9 chroma candidates reads lower than one).
constexpr size_t kTemporalPercent = 25;
constexpr int64_t kLumaNum = 112, kLumaDen = 100;
constexpr int64_t kChromaNum = 125, kChromaDen = 100;

// A step of half a pixel (h odd: two samples averaged) or of whole ones (h even), as the
// offsets of the samples it reads, in units of `unit` pixels.
struct Taps {
  int32_t first, count;
};
Taps TapsOf(int32_t h, int32_t unit) {
  if (h % 2 == 0) return {h / 2 * unit, 1};
  return {(h - 1) / 2 * unit, 2};
}

}  // namespace

ShotNoise TemporalNoise(const YcPixel* now, const YcPixel* before, int32_t width, int32_t height, int32_t pitch,
                        int32_t beforePitch, Pan pan) {
  ShotNoise noise;
  if (now == nullptr || before == nullptr) return noise;
  // At 480 lines (often two fields woven) a field's own lines are two apart: the reach
  // covers a whole line of the field each way too.
  const int32_t reachX = 1, reachY = height == 480 ? 2 : 1;
  std::vector<int64_t> luma, chroma;
  for (int32_t by = 0; by + kBlock <= height; by += kBlock) {
    if (by + pan.dy - reachY < 0 || by + kBlock - 1 + pan.dy + reachY >= height) continue;
    for (int32_t bx = 0; bx + kBlock <= width; bx += kBlock) {
      if (bx + pan.dx - reachX < 0 || bx + kBlock - 1 + pan.dx + reachX >= width) continue;
      const YcPixel* here = now + static_cast<std::ptrdiff_t>(by) * pitch + bx;
      const YcPixel* there = before + static_cast<std::ptrdiff_t>(by + pan.dy) * beforePitch + bx + pan.dx;
      // Luma: the least variance of the residual about its mean over the candidates, each
      // brought to the same scale: with k samples of the frame before averaged (as their
      // sum, the frame's own times k), the residual's variance is k (k + 1) sigma^2.
      int64_t best = std::numeric_limits<int64_t>::max();
      for (int32_t hy = -2 * reachY; hy <= 2 * reachY; ++hy) {
        const Taps ty = TapsOf(hy, 1);
        for (int32_t hx = -2; hx <= 2; ++hx) {
          const Taps tx = TapsOf(hx, 1);
          const int32_t k = tx.count * ty.count;
          int64_t sum = 0, squares = 0;
          for (int32_t y = 0; y < kBlock; ++y) {
            const YcPixel* row = here + static_cast<std::ptrdiff_t>(y) * pitch;
            const YcPixel* a = there + static_cast<std::ptrdiff_t>(y + ty.first) * beforePitch + tx.first;
            const YcPixel* b = ty.count == 2 ? a + beforePitch : a;
            for (int32_t x = 0; x < kBlock; ++x) {
              int32_t from = a[x].y;
              if (tx.count == 2) from += a[x + 1].y;
              if (ty.count == 2) {
                from += b[x].y;
                if (tx.count == 2) from += b[x + 1].y;
              }
              const int64_t d = int64_t{k} * row[x].y - from;
              sum += d;
              squares += d * d;
            }
          }
          // k (k + 1) is 2, 6 or 20: scaled to 60.
          const int64_t scaled = (kBlockPixels * squares - sum * sum) * (60 / (k * (k + 1)));
          best = std::min(best, scaled);
        }
      }
      luma.push_back(best);
      // Chroma, whole pixels: Cb and Cr together, the residual's variance 2 sigma^2 each.
      int64_t bestChroma = std::numeric_limits<int64_t>::max();
      for (int32_t oy = -reachY; oy <= reachY; ++oy) {
        for (int32_t ox = -1; ox <= 1; ++ox) {
          int64_t sums[2] = {}, squares[2] = {};
          for (int32_t y = 0; y < kBlock; ++y) {
            const YcPixel* row = here + static_cast<std::ptrdiff_t>(y) * pitch;
            const YcPixel* a = there + static_cast<std::ptrdiff_t>(y + oy) * beforePitch + ox;
            for (int32_t x = 0; x < kBlock; ++x) {
              const int64_t db = int64_t{row[x].cb} - a[x].cb, dr = int64_t{row[x].cr} - a[x].cr;
              sums[0] += db;
              squares[0] += db * db;
              sums[1] += dr;
              squares[1] += dr * dr;
            }
          }
          const int64_t variance =
              kBlockPixels * squares[0] - sums[0] * sums[0] + kBlockPixels * squares[1] - sums[1] * sums[1];
          bestChroma = std::min(bestChroma, variance);
        }
      }
      chroma.push_back(bestChroma);
    }
  }
  if (luma.empty()) return noise;
  // sigma^2 = value / (60 n^2) for luma, value / (4 n^2) for chroma.
  noise.lumaTenths =
      TenthsOfVariance(Percentile(&luma, kTemporalPercent), 60 * kBlockPixels * kBlockPixels, kLumaNum, kLumaDen);
  noise.chromaTenths =
      TenthsOfVariance(Percentile(&chroma, kTemporalPercent), 4 * kBlockPixels * kBlockPixels, kChromaNum, kChromaDen);
  return noise;
}

namespace {

// The spatial estimate on a grid of samples: sample (i, j) is pixel (i * stepX, j * stepY),
// read by `at`; columns x rows of them.
template <typename At>
int32_t SpatialTenths(At at, int32_t columns, int32_t rows) {
  // Blocks inside the grid's border of one sample.
  const int32_t blocksX = (columns - 2) / kBlock, blocksY = (rows - 2) / kBlock;
  if (blocksX <= 0 || blocksY <= 0) return 0;
  std::vector<int64_t> sums;
  sums.reserve(static_cast<size_t>(blocksX) * static_cast<size_t>(blocksY));
  for (int32_t by = 0; by < blocksY; ++by) {
    for (int32_t bx = 0; bx < blocksX; ++bx) {
      int64_t sum = 0;
      for (int32_t j = 1 + by * kBlock; j < 1 + (by + 1) * kBlock; ++j) {
        for (int32_t i = 1 + bx * kBlock; i < 1 + (bx + 1) * kBlock; ++i) {
          const int32_t value = at(i - 1, j - 1) - 2 * at(i, j - 1) + at(i + 1, j - 1) - 2 * at(i - 1, j) +
                                4 * at(i, j) - 2 * at(i + 1, j) + at(i - 1, j + 1) - 2 * at(i, j + 1) +
                                at(i + 1, j + 1);
          sum += std::abs(value);
        }
      }
      sums.push_back(sum);
    }
  }
  const int64_t quiet = Percentile(&sums, 20);
  // sigma = sqrt(pi / 2) / 6 * mean |response| in 8-bit levels (16 filter units a level),
  // in tenths; 1.25331 and the percentile's correction 1.08 as fractions of 100000.
  constexpr int64_t kScale = 125331LL * 108 / 100;
  return static_cast<int32_t>(quiet * kScale * 10 / (6 * 16 * kBlockPixels * 100000));
}

}  // namespace

ShotNoise SpatialNoise(const YcPixel* pixels, int32_t width, int32_t height, int32_t pitch) {
  ShotNoise noise;
  if (pixels == nullptr) return noise;
  const int32_t stepY = height == 480 ? 2 : 1;
  auto pixel = [&](int32_t x, int32_t y) -> const YcPixel& {
    return pixels[static_cast<std::ptrdiff_t>(y) * pitch + x];
  };
  noise.lumaTenths = SpatialTenths([&](int32_t i, int32_t j) { return int32_t{pixel(i, j * stepY).y}; }, width,
                                   (height + stepY - 1) / stepY);
  // Chroma on every other pixel and row, Cb's and Cr's readings averaged.
  const int32_t cb = SpatialTenths([&](int32_t i, int32_t j) { return int32_t{pixel(2 * i, 2 * j).cb}; },
                                   (width + 1) / 2, (height + 1) / 2);
  const int32_t cr = SpatialTenths([&](int32_t i, int32_t j) { return int32_t{pixel(2 * i, 2 * j).cr}; },
                                   (width + 1) / 2, (height + 1) / 2);
  noise.chromaTenths = (cb + cr) / 2;
  return noise;
}

int32_t EstimateNoiseTenths(const YcPixel* pixels, int32_t width, int32_t height, int32_t pitch) {
  return SpatialNoise(pixels, width, height, pitch).lumaTenths;
}

void ShotNoiseMeter::Add(ShotNoise reading, bool temporal) {
  ++frames_;
  if (!temporal) {
    spatial_ = reading;
  } else if (!haveTemporal_ || reading.lumaTenths < temporal_.lumaTenths) {
    temporal_ = reading;
    haveTemporal_ = true;
  }
}

ShotNoise ShotNoiseMeter::noise() const {
  if (frames_ == 0) return {};
  ShotNoise noise = haveTemporal_ ? temporal_ : spatial_;
  noise.frames = frames_;
  return noise;
}

}  // namespace kalvento::engine
