// SPDX-License-Identifier: LGPL-2.1-or-later
// The spatial stage for what the passes left, and the guard, block by block.
#include "engine/finish.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "engine/square_root.h"

namespace kalvento::engine {

// 256 exp(-i / 8): the weight of a patch i eighths of the weights' width further than noise
// would put it; 0 from 50 eighths on (and at 64, where every step beyond ends).
const int32_t kPatchWeights[65] = {256, 226, 199, 176, 155, 137, 121, 107, 94, 83, 73, 65, 57, 50, 44, 39, 35,
                                   31,  27,  24,  21,  19,  16,  14,  13,  11, 10, 9,  8,  7,  6,  5,  5,  4,
                                   4,   3,   3,   3,   2,   2,   2,   2,   1,  1,  1,  1,  1,  1,  1,  1,  0,
                                   0,   0,   0,   0,   0,   0,   0,   0,   0,  0,  0,  0,  0,  0};

void PatchWeightsScalar(const int16_t* centre, const int16_t* other, ptrdiff_t pitch, int32_t width, int32_t rows,
                        PatchStep step, int32_t* num, int32_t* den) {
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      int32_t patch = 0;
      for (int32_t i = -1; i <= 1; ++i) {
        for (int32_t j = -1; j <= 1; ++j) {
          const ptrdiff_t at = (y + i) * pitch + x + j;
          const int32_t d = std::clamp(int32_t{centre[at]} - other[at], -8191, 8191);
          patch += d * d;
        }
      }
      const int32_t beyond = std::max(patch - step.expected, 0);
      const int32_t scaled = std::min(beyond >> step.shift, step.cap);
      const int32_t s = std::min((scaled * step.reciprocal) >> 24, 64);
      const int32_t weight = kPatchWeights[s];
      num[y * 8 + x] += weight * other[y * pitch + x];
      den[y * 8 + x] += weight;
    }
  }
}

#if defined(__i386__) || defined(__x86_64__)
void PatchWeightsAvx2(const int16_t* centre, const int16_t* other, ptrdiff_t pitch, int32_t width, int32_t rows,
                      PatchStep step, int32_t* num, int32_t* den);
#endif

PatchWeightsKernel PatchWeightsFor(CpuLevel level) {
#if defined(__i386__) || defined(__x86_64__)
  if (UsableCpuLevel(level) >= CpuLevel::kAvx2) return &PatchWeightsAvx2;
#else
  (void)level;
#endif
  return &PatchWeightsScalar;
}

namespace {

constexpr int32_t kBlock = 8;
// One 8-bit level in the filter's units, squared.
constexpr int64_t kLevel2 = 16 * 16;
// The guard: a block may lie kGuardVariances noise variances plus one level squared from
// its input, on average over its samples.
constexpr int64_t kGuardVariances = 2;

// The noise's variance in the filter's units squared; sigma taken as 256 levels at most
// (the whole span), so that every product of it below stays in range.
int64_t Variance(int32_t sigmaTenths) {
  const int64_t tenths = std::clamp(sigmaTenths, 0, 2560);
  return tenths * tenths * kLevel2 / 100;
}

// num / den rounded to the nearest, a half away from zero; den > 0.
int32_t RoundedQuotient(int64_t num, int64_t den) {
  return static_cast<int32_t>(num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den));
}

struct Plane {
  const int16_t* in;
  int16_t* out;
  int32_t width, height;
  int32_t columns, rows;  // blocks
  int64_t variance;       // the noise's, in the filter's units squared

  int32_t BlockX(int32_t b) const { return b * kBlock; }
  int32_t BlockWidth(int32_t b) const { return std::min(kBlock, width - b * kBlock); }
  int32_t BlockHeight(int32_t b) const { return std::min(kBlock, height - b * kBlock); }

  // Sum over block (bx, by) of (a - b)^2 and its sample count.
  int64_t SquaredDistance(const int16_t* a, const int16_t* b, int32_t bx, int32_t by, int64_t* count) const {
    const int32_t x0 = bx * kBlock, y0 = by * kBlock, bw = BlockWidth(bx), bh = BlockHeight(by);
    int64_t sum = 0;
    for (int32_t y = y0; y < y0 + bh; ++y) {
      const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
      for (int32_t x = x0; x < x0 + bw; ++x) {
        const int64_t d = int64_t{a[row + static_cast<size_t>(x)]} - b[row + static_cast<size_t>(x)];
        sum += d * d;
      }
    }
    *count = int64_t{bw} * bh;
    return sum;
  }
};

// The spatial stage: each block's residual noise variance (what the noise's variance
// exceeds what the passes removed by, 0 where they removed as much or more), averaged over
// the block and its neighbours; blocks with enough of it get non-local means over `radius`.
void SpatialStage(const Plane& plane, SpatialSettings settings, BandRunner runner, CpuLevel level) {
  const int32_t radius = settings.radius;
  const size_t blocks = static_cast<size_t>(plane.columns) * static_cast<size_t>(plane.rows);
  std::vector<int64_t> residual(blocks), smoothed(blocks);
  bool any = false;
  auto measure = [&](int32_t begin, int32_t end) {
    for (int32_t by = begin; by < end; ++by) {
      for (int32_t bx = 0; bx < plane.columns; ++bx) {
        int64_t count = 0;
        const int64_t distance = plane.SquaredDistance(plane.in, plane.out, bx, by, &count);
        const int64_t removed = distance / count;
        residual[static_cast<size_t>(by) * static_cast<size_t>(plane.columns) + static_cast<size_t>(bx)] =
            std::max<int64_t>(plane.variance - removed, 0);
      }
    }
  };
  ForEachBand(runner, plane.rows, measure);
  // A block's width: the mean over it and its neighbours, so that the strength changes
  // gently from block to block. Worth a spatial pass from half a level's residual up, and
  // from a sixteenth of the noise's variance. A block the passes cleaned reads a little
  // residual from its own noise's spread (a fifth of its variance either way over 64
  // samples): the weights are then narrow and what it loses is a fraction of a level,
  // while the passes' output, never quite clean, gains on every clip measured.
  const int64_t least = std::max<int64_t>(kLevel2 / 4, plane.variance / 16);
  for (int32_t by = 0; by < plane.rows; ++by) {
    for (int32_t bx = 0; bx < plane.columns; ++bx) {
      int64_t sum = 0, count = 0;
      for (int32_t y = std::max(by - 1, 0); y <= std::min(by + 1, plane.rows - 1); ++y) {
        for (int32_t x = std::max(bx - 1, 0); x <= std::min(bx + 1, plane.columns - 1); ++x) {
          sum += residual[static_cast<size_t>(y) * static_cast<size_t>(plane.columns) + static_cast<size_t>(x)];
          ++count;
        }
      }
      const int64_t mean = sum / count;
      smoothed[static_cast<size_t>(by) * static_cast<size_t>(plane.columns) + static_cast<size_t>(bx)] =
          mean >= least ? mean : 0;
      any = any || mean >= least;
    }
  }
  if (!any) return;

  // The passes' result with a border of its edge samples repeated, so that every window
  // and patch lies inside.
  const int32_t border = radius + 1;
  const int32_t pitch = plane.width + 2 * border;
  std::vector<int16_t> padded(static_cast<size_t>(pitch) * static_cast<size_t>(plane.height + 2 * border));
  for (int32_t y = 0; y < plane.height + 2 * border; ++y) {
    const int32_t from = std::clamp(y - border, 0, plane.height - 1);
    const int16_t* src = plane.out + static_cast<size_t>(from) * static_cast<size_t>(plane.width);
    int16_t* dst = padded.data() + static_cast<size_t>(y) * static_cast<size_t>(pitch);
    for (int32_t x = 0; x < pitch; ++x) dst[x] = src[std::clamp(x - border, 0, plane.width - 1)];
  }
  const auto at = [&](int32_t x, int32_t y) -> const int16_t& {
    return padded[static_cast<size_t>(y + border) * static_cast<size_t>(pitch) + static_cast<size_t>(x + border)];
  };

  const PatchWeightsKernel kernel = PatchWeightsFor(level);
  auto filter = [&](int32_t begin, int32_t end) {
    int32_t num[kBlock * kBlock];
    int32_t den[kBlock * kBlock];
    for (int32_t by = begin; by < end; ++by) {
      for (int32_t bx = 0; bx < plane.columns; ++bx) {
        const int64_t h2 =
            smoothed[static_cast<size_t>(by) * static_cast<size_t>(plane.columns) + static_cast<size_t>(bx)];
        if (h2 == 0) continue;
        const int32_t x0 = plane.BlockX(bx), y0 = by * kBlock;
        const int32_t bw = plane.BlockWidth(bx), bh = plane.BlockHeight(by);
        // A patch pair of pure residual noise lies 18 h2 apart (9 samples, each difference
        // of variance 2 h2); the weight falls by exp(-1) per 8 steps of `unit` beyond that.
        // A patch distance is below 2^30 (nine squares of at most 8191), so an expected
        // distance above it gives every patch the full weight, as 2^30 does. The step is
        // beyond / unit without a division per sample: both shifted down until the unit
        // fits 15 bits, then times 2^24 / the unit, shifted back; capped where the step
        // passes 64, so that every product fits 31 bits.
        const int64_t unit = std::max<int64_t>(9 * h2 * settings.widthSixteenths / 16 / 8, 1);
        int32_t shift = 0;
        while ((unit >> shift) >= (int64_t{1} << 15)) ++shift;
        const auto shifted = static_cast<int32_t>(unit >> shift);
        const PatchStep step{static_cast<int32_t>(std::min<int64_t>(18 * h2, int64_t{1} << 30)), shift, 65 * shifted,
                             (int32_t{1} << 24) / shifted};
        std::fill(num, num + kBlock * kBlock, 0);
        std::fill(den, den + kBlock * kBlock, 0);
        const int16_t* centre = &at(x0, y0);
        for (int32_t dy = -radius; dy <= radius; ++dy) {
          for (int32_t dx = -radius; dx <= radius; ++dx) {
            kernel(centre, &at(x0 + dx, y0 + dy), pitch, bw, bh, step, num, den);
          }
        }
        // The centre's own patch is at distance 0: den >= 256. At most 15 x 15 offsets of
        // 256 times a sample below 2^15 each: num stays below 2^31.
        for (int32_t y = 0; y < bh; ++y) {
          int16_t* row = plane.out + static_cast<size_t>(y0 + y) * static_cast<size_t>(plane.width) + x0;
          for (int32_t x = 0; x < bw; ++x) {
            row[x] = static_cast<int16_t>(RoundedQuotient(num[y * kBlock + x], den[y * kBlock + x]));
          }
        }
      }
    }
  };
  // Each block reads the padded copy alone and writes its own samples: bands are independent.
  ForEachBand(runner, plane.rows, filter);
}

// The guard: each block's distance from the input limited to what the noise allows, by
// moving its samples toward the input by one factor (in 256ths, never above 256); a
// sample takes the smaller of its block's factor and the one interpolated between the
// neighbouring blocks' centres, so that a guarded block's neighbours meet it gently.
void Guard(const Plane& plane, BandRunner runner) {
  const size_t blocks = static_cast<size_t>(plane.columns) * static_cast<size_t>(plane.rows);
  std::vector<int32_t> factor(blocks, 256);
  const int64_t allowed = kGuardVariances * plane.variance + kLevel2;
  bool any = false;
  for (int32_t by = 0; by < plane.rows; ++by) {
    for (int32_t bx = 0; bx < plane.columns; ++bx) {
      int64_t count = 0;
      const int64_t distance = plane.SquaredDistance(plane.out, plane.in, bx, by, &count);
      if (distance <= allowed * count) continue;
      // sqrt(allowed / mean distance) in 256ths, rounded down: the block lands within bounds.
      const uint64_t ratio = static_cast<uint64_t>(allowed * count) * 65536 / static_cast<uint64_t>(distance);
      factor[static_cast<size_t>(by) * static_cast<size_t>(plane.columns) + static_cast<size_t>(bx)] =
          static_cast<int32_t>(SquareRoot(ratio));
      any = true;
    }
  }
  if (!any) return;
  const auto blockFactor = [&](int32_t bx, int32_t by) {
    return factor[static_cast<size_t>(by) * static_cast<size_t>(plane.columns) + static_cast<size_t>(bx)];
  };
  // Between block centres, in sixteenths of a block: t = 2 x + 1 - kBlock half-samples from
  // the first centre.
  const auto between = [](int32_t at, int32_t count, int32_t* first, int32_t* second, int32_t* weight) {
    const int32_t t = 2 * at + 1 - kBlock;
    if (t <= 0) {
      *first = *second = 0, *weight = 0;
      return;
    }
    *first = std::min(t / 16, count - 1);
    *second = std::min(*first + 1, count - 1);
    *weight = t % 16;
  };
  auto apply = [&](int32_t begin, int32_t end) {
    for (int32_t y = begin; y < end; ++y) {
      int32_t r0 = 0, r1 = 0, wy = 0;
      between(y, plane.rows, &r0, &r1, &wy);
      const int32_t by = y / kBlock;
      const size_t row = static_cast<size_t>(y) * static_cast<size_t>(plane.width);
      for (int32_t x = 0; x < plane.width; ++x) {
        int32_t c0 = 0, c1 = 0, wx = 0;
        between(x, plane.columns, &c0, &c1, &wx);
        const int32_t top = blockFactor(c0, r0) * (16 - wx) + blockFactor(c1, r0) * wx;
        const int32_t bottom = blockFactor(c0, r1) * (16 - wx) + blockFactor(c1, r1) * wx;
        const int32_t smooth = (top * (16 - wy) + bottom * wy) / 256;
        const int32_t f = std::min(smooth, blockFactor(x / kBlock, by));
        if (f >= 256) continue;
        const int32_t in = plane.in[row + static_cast<size_t>(x)];
        const int32_t change = plane.out[row + static_cast<size_t>(x)] - in;
        plane.out[row + static_cast<size_t>(x)] = static_cast<int16_t>(in + RoundedQuotient(int64_t{change} * f, 256));
      }
    }
  };
  ForEachBand(runner, plane.height, apply);
}

}  // namespace

void FinishPlane(const int16_t* in, int16_t* out, int32_t width, int32_t height, int32_t sigmaTenths,
                 SpatialSettings spatial, BandRunner runner, CpuLevel level) {
  if (width <= 0 || height <= 0) return;
  const Plane plane{
      in, out, width, height, (width + kBlock - 1) / kBlock, (height + kBlock - 1) / kBlock, Variance(sigmaTenths)};
  spatial.radius = std::min(spatial.radius, 7);
  if (spatial.radius > 0 && plane.variance > 0) SpatialStage(plane, spatial, runner, level);
  Guard(plane, runner);
}

Finisher::Finisher(const video::SampleLayout& layout, BandRunner runner, CpuLevel level)
    : layout_(layout), runner_(runner), level_(level) {}

void Finisher::Apply(const YcPixel* input, YcPixel* output, ShotNoise noise) {
  const int32_t width = layout_.width, height = layout_.height;
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  in_.resize(count);
  out_.resize(count);
  for (size_t i = 0; i < count; ++i) {
    in_[i] = input[i].y;
    out_[i] = output[i].y;
  }
  FinishPlane(in_.data(), out_.data(), width, height, noise.lumaTenths, kLumaSpatial, runner_, level_);
  for (size_t i = 0; i < count; ++i) output[i].y = out_[i];
  if (layout_.mono) return;

  // Chroma at its own resolution: a sample covers (1 << shiftX) x (1 << shiftY) pixels
  // (fewer at the right and bottom edges), all equal in the input.
  const int32_t cw = layout_.ChromaWidth(), ch = layout_.ChromaHeight();
  const int32_t sx = layout_.chromaShiftX, sy = layout_.chromaShiftY;
  const size_t chromaCount = static_cast<size_t>(cw) * static_cast<size_t>(ch);
  std::vector<int16_t> before(chromaCount);
  for (int plane = 0; plane < 2; ++plane) {
    const auto value = [plane](const YcPixel& p) { return plane == 0 ? p.cb : p.cr; };
    for (int32_t cy = 0; cy < ch; ++cy) {
      const int32_t y0 = cy << sy, y1 = std::min((cy + 1) << sy, height);
      for (int32_t cx = 0; cx < cw; ++cx) {
        const int32_t x0 = cx << sx, x1 = std::min((cx + 1) << sx, width);
        int64_t sum = 0;
        for (int32_t y = y0; y < y1; ++y) {
          for (int32_t x = x0; x < x1; ++x)
            sum += value(output[static_cast<size_t>(y) * static_cast<size_t>(width) + x]);
        }
        const size_t c = static_cast<size_t>(cy) * static_cast<size_t>(cw) + static_cast<size_t>(cx);
        in_[c] = value(input[static_cast<size_t>(y0) * static_cast<size_t>(width) + static_cast<size_t>(x0)]);
        out_[c] = static_cast<int16_t>(RoundedQuotient(sum, int64_t{x1 - x0} * (y1 - y0)));
        before[c] = out_[c];
      }
    }
    FinishPlane(in_.data(), out_.data(), cw, ch, noise.chromaTenths, kChromaSpatial, runner_, level_);
    for (int32_t cy = 0; cy < ch; ++cy) {
      const int32_t y0 = cy << sy, y1 = std::min((cy + 1) << sy, height);
      for (int32_t cx = 0; cx < cw; ++cx) {
        const size_t c = static_cast<size_t>(cy) * static_cast<size_t>(cw) + static_cast<size_t>(cx);
        if (out_[c] == before[c]) continue;  // untouched: the pixels keep their own values
        const int32_t x0 = cx << sx, x1 = std::min((cx + 1) << sx, width);
        for (int32_t y = y0; y < y1; ++y) {
          for (int32_t x = x0; x < x1; ++x) {
            YcPixel& p = output[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
            (plane == 0 ? p.cb : p.cr) = out_[c];
          }
        }
      }
    }
  }
}

}  // namespace kalvento::engine
