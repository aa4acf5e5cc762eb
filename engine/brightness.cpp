// SPDX-License-Identifier: LGPL-2.1-or-later
// The change of levels between frames: block sums, a robust line through them, and the
// history mapped onto the new levels.
#include "engine/brightness.h"

#include <algorithm>
#include <cstddef>

#include "engine/square_root.h"

namespace kalvento::engine {
namespace {

constexpr int32_t kLow[3] = {0, -2048, -2048};
constexpr int32_t kHigh[3] = {4095, 2047, 2047};

// Block means are kept at 16 times the filter's units (1/256 of an 8-bit level); a whole
// block of b x b pixels sums to its mean times b * b.
constexpr int32_t kMeanScale = 16;
constexpr int32_t kLevel = 16 * kMeanScale;  // one 8-bit level in those units
constexpr int32_t kMeanBound = 1 << 17;

int64_t Unclamped(const LevelChange& change, int plane, int32_t value) {
  return (int64_t{change.gain[plane]} * value + change.offset[plane] + (int64_t{1} << 15)) >> 16;
}

// num / den rounded half away from zero; den > 0.
int64_t DivideRounded(int64_t num, int64_t den) { return num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den); }

// num * 2^bits / den rounded down, for 0 <= num and 0 < den < 2^62, at most `cap`.
uint64_t Quotient(uint64_t num, uint64_t den, int bits, uint64_t cap) {
  uint64_t q = num / den;
  uint64_t r = num % den;
  if (q > (cap >> bits)) return cap;
  // Long division: r < den < 2^62 never overflows.
  for (int bit = 0; bit < bits; ++bit) {
    r <<= 1;
    q <<= 1;
    if (r >= den) {
      r -= den;
      q |= 1;
    }
  }
  return std::min(q, cap);
}

// A block of the frame before beside the same picture in the new frame: each plane's mean
// (kMeanScale times the filter's units).
struct Pair {
  int32_t before[3];
  int32_t now[3];
};

struct Line {
  int32_t gain;    // 16.16
  int64_t offset;  // mean units, 16.16
};

// The line now = gain * before + offset through the luma of the chosen pairs (at least
// one): the gain is the ratio of the two spreads (the line that treats both frames alike,
// so that neither the noise nor a pan found a pixel off flattens it as a least-squares
// gain would be), the offset puts the means on it. Gain 1 where the pairs' spread before
// is too small to tell one, or where the two do not rise together.
Line FitLuma(const std::vector<Pair>& pairs, const std::vector<uint8_t>& chosen) {
  int64_t n = 0, sumBefore = 0, sumNow = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (chosen[i] == 0) continue;
    ++n;
    sumBefore += pairs[i].before[0];
    sumNow += pairs[i].now[0];
  }
  // Centred near the means, so that the products stay small: block means lie within
  // +-kMeanBound (2^17) and n within kMaxBlocks (2^13), so n times a sum of squares stays
  // below 2^62.
  const int64_t centreBefore = sumBefore / n, centreNow = sumNow / n;
  int64_t sb = 0, sn = 0, sbb = 0, snn = 0, sbn = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (chosen[i] == 0) continue;
    const int64_t b = pairs[i].before[0] - centreBefore, c = pairs[i].now[0] - centreNow;
    sb += b;
    sn += c;
    sbb += b * b;
    snn += c * c;
    sbn += b * c;
  }
  // n^2 times the variances of the means before and now, and their covariance.
  const int64_t before = n * sbb - sb * sb;
  const int64_t now = n * snn - sn * sn;
  const int64_t together = n * sbn - sb * sn;
  const int64_t flat = int64_t{LevelMeter::kFlatSpread} * kLevel;
  Line line{LevelChange::kOne, 0};
  if (before >= n * n * flat * flat && together > 0) {
    // gain^2 in 32 fraction bits, at most kMaxGain^2; its root has 16.
    const uint64_t most = static_cast<uint64_t>(LevelChange::kMaxGain) * static_cast<uint64_t>(LevelChange::kMaxGain);
    const uint64_t square = Quotient(static_cast<uint64_t>(now), static_cast<uint64_t>(before), 32, most);
    line.gain = static_cast<int32_t>(SquareRoot(square));
  }
  line.offset = DivideRounded(sumNow * LevelChange::kOne - int64_t{line.gain} * sumBefore, n);
  return line;
}

// The offset of plane `plane` for `gain` on the chosen pairs, in the filter's units, 16.16.
int32_t PlaneOffset(const std::vector<Pair>& pairs, const std::vector<uint8_t>& chosen, int plane, int32_t gain) {
  int64_t n = 0, sumBefore = 0, sumNow = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (chosen[i] == 0) continue;
    ++n;
    sumBefore += pairs[i].before[plane];
    sumNow += pairs[i].now[plane];
  }
  const int64_t offset = DivideRounded(sumNow * LevelChange::kOne - int64_t{gain} * sumBefore, n * kMeanScale);
  return static_cast<int32_t>(std::clamp<int64_t>(offset, -(int64_t{1} << 30), int64_t{1} << 30));
}

// The median distance of the pairs' luma from `line`, 16.16 mean units, with each pair's in `distance`.
int64_t MedianDistance(const std::vector<Pair>& pairs, Line line, std::vector<int64_t>* distance,
                       std::vector<int64_t>* sorted) {
  const size_t n = pairs.size();
  for (size_t i = 0; i < n; ++i) {
    const int64_t d =
        int64_t{pairs[i].now[0]} * LevelChange::kOne - int64_t{line.gain} * pairs[i].before[0] - line.offset;
    (*distance)[i] = d < 0 ? -d : d;
  }
  *sorted = *distance;
  std::nth_element(sorted->begin(), sorted->begin() + static_cast<ptrdiff_t>(n / 2), sorted->end());
  return (*sorted)[n / 2];
}

// The change that carries the blocks of the frame before onto the new frame's, and how
// well it does: the median distance of the blocks from its luma line (INT64_MAX with too
// few blocks to tell).
struct Fitted {
  LevelChange change;
  int64_t median = INT64_MAX;
};

Fitted Fit(const std::vector<Pair>& pairs) {
  Fitted fitted;
  const size_t n = pairs.size();
  if (n < static_cast<size_t>(LevelMeter::kMinBlocks)) return fitted;
  const size_t fewest = std::max<size_t>(LevelMeter::kMinBlocks, n / 8);
  std::vector<uint8_t> chosen(n, 1), next(n);
  std::vector<int64_t> distance(n), sorted;
  Line line = FitLuma(pairs, chosen);
  // Twice: the blocks within three times the median distance of the line (and never
  // nearer than an eighth of a level is asked for), and the line through them.
  for (int round = 0; round < 2; ++round) {
    const int64_t median = MedianDistance(pairs, line, &distance, &sorted);
    const int64_t limit = std::max(3 * median, int64_t{kLevel / 8} * LevelChange::kOne);
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
      next[i] = distance[i] <= limit ? 1 : 0;
      kept += next[i];
    }
    if (kept < fewest) break;
    chosen.swap(next);
    line = FitLuma(pairs, chosen);
  }
  fitted.median = MedianDistance(pairs, line, &distance, &sorted);
  for (int plane = 0; plane < 3; ++plane) {
    fitted.change.gain[plane] = line.gain;
    fitted.change.offset[plane] = PlaneOffset(pairs, chosen, plane, line.gain);
  }
  return fitted;
}

}  // namespace

int32_t LevelChange::Map(int plane, int32_t value) const {
  return static_cast<int32_t>(std::clamp<int64_t>(Unclamped(*this, plane, value), kLow[plane], kHigh[plane]));
}

bool LevelChange::Moves() const {
  // value' - value is linear in value: it is 0 across the span when it is 0 at both ends.
  for (int plane = 0; plane < 3; ++plane) {
    if (Unclamped(*this, plane, kLow[plane]) != kLow[plane] || Unclamped(*this, plane, kHigh[plane]) != kHigh[plane]) {
      return true;
    }
  }
  return false;
}

void ApplyLevelChange(const LevelChange& change, YcPixel* pixels, int32_t width, int32_t height, int32_t pitch,
                      const BandRunner& runner) {
  auto rows = [&](int32_t begin, int32_t end) {
    for (int32_t y = begin; y < end; ++y) {
      YcPixel* row = pixels + static_cast<ptrdiff_t>(y) * pitch;
      for (int32_t x = 0; x < width; ++x) {
        row[x] = YcPixel{static_cast<int16_t>(change.Map(0, row[x].y)), static_cast<int16_t>(change.Map(1, row[x].cb)),
                         static_cast<int16_t>(change.Map(2, row[x].cr))};
      }
    }
  };
  ForEachBand(runner, height, rows);
}

LevelChange LevelMeter::Next(const YcPixel* pixels, int32_t width, int32_t height, int32_t pitch, Pan pan) {
  if (width != width_ || height != height_) {
    width_ = width;
    height_ = height;
    havePrevious_ = false;
    block_ = kBlock;
    // At most 128: a block's sum of 16-bit values then stays well within 32 bits.
    while (static_cast<int64_t>(width / block_) * (height / block_) > kMaxBlocks && block_ < 128) block_ *= 2;
    columns_ = std::max(0, width / block_);
    rows_ = std::max(0, height / block_);
  }
  const int32_t b = block_, columns = columns_;
  const size_t blocks = static_cast<size_t>(columns) * static_cast<size_t>(rows_);
  // The pan as found, and standing still: where the pan finder was misled (it compares
  // levels, which is what changes here), the unmoved blocks often match better.
  const Pan candidates[2] = {pan, Pan{}};
  const int32_t tries = !havePrevious_ ? 0 : pan == Pan{} ? 1 : 2;
  current_.assign(3 * blocks, 0);
  for (int32_t t = 0; t < tries; ++t) {
    moved_[t].assign(3 * blocks, 0);
    inside_[t].assign(blocks, 0);
  }
  // Block (bx, by) of the frame before shows in the new frame at (bx * b - dx, by * b - dy).
  auto sums = [&](int32_t begin, int32_t end) {
    for (int32_t by = begin; by < end; ++by) {
      int32_t* own = current_.data() + 3 * static_cast<size_t>(by) * static_cast<size_t>(columns);
      for (int32_t y = by * b; y < (by + 1) * b; ++y) {
        const YcPixel* row = pixels + static_cast<ptrdiff_t>(y) * pitch;
        for (int32_t bx = 0; bx < columns; ++bx) {
          int32_t sy = 0, scb = 0, scr = 0;
          for (const YcPixel* p = row + bx * b; p < row + (bx + 1) * b; ++p) {
            sy += p->y;
            scb += p->cb;
            scr += p->cr;
          }
          own[3 * bx] += sy;
          own[3 * bx + 1] += scb;
          own[3 * bx + 2] += scr;
        }
      }
      for (int32_t t = 0; t < tries; ++t) {
        const int32_t top = by * b - candidates[t].dy;
        if (top < 0 || top + b > height) continue;
        int32_t* moved = moved_[t].data() + 3 * static_cast<size_t>(by) * static_cast<size_t>(columns);
        for (int32_t bx = 0; bx < columns; ++bx) {
          const int32_t left = bx * b - candidates[t].dx;
          if (left < 0 || left + b > width) continue;
          inside_[t][static_cast<size_t>(by) * static_cast<size_t>(columns) + static_cast<size_t>(bx)] = 1;
          int32_t sy = 0, scb = 0, scr = 0;
          for (int32_t y = top; y < top + b; ++y) {
            const YcPixel* row = pixels + static_cast<ptrdiff_t>(y) * pitch;
            for (const YcPixel* p = row + left; p < row + left + b; ++p) {
              sy += p->y;
              scb += p->cb;
              scr += p->cr;
            }
          }
          moved[3 * bx] = sy;
          moved[3 * bx + 1] = scb;
          moved[3 * bx + 2] = scr;
        }
      }
    }
  };
  ForEachBand(runner_, rows_, sums);

  // A block of b x b pixels sums to b * b times its mean: shifted down to kMeanScale times it.
  int32_t shift = -4;
  for (int32_t size = b; size > 1; size >>= 1) shift += 2;
  // Every step-th block where even blocks of 128 are more than kMaxBlocks (frames of over
  // 134 million pixels), so that the fit's sums keep their bounds.
  const size_t step = (blocks + kMaxBlocks - 1) / kMaxBlocks;
  Fitted best;
  std::vector<Pair> pairs;
  for (int32_t t = 0; t < tries; ++t) {
    pairs.clear();
    for (size_t i = 0; i < blocks; i += step) {
      if (inside_[t][i] == 0) continue;
      Pair pair{};
      // Means of the span the conversion gives lie well inside +-2^17; other values are
      // held there, so that the fit's products cannot overflow.
      for (int plane = 0; plane < 3; ++plane) {
        pair.before[plane] =
            std::clamp(previous_[3 * i + static_cast<size_t>(plane)] >> shift, -kMeanBound, kMeanBound);
        pair.now[plane] = std::clamp(moved_[t][3 * i + static_cast<size_t>(plane)] >> shift, -kMeanBound, kMeanBound);
      }
      pairs.push_back(pair);
    }
    const Fitted fitted = Fit(pairs);
    if (fitted.median < best.median) best = fitted;
  }
  previous_.swap(current_);
  havePrevious_ = true;
  return best.change;
}

}  // namespace kalvento::engine
