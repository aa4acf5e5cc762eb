// The transform-domain mode: luma difference, 16 x 16 Hadamard clip, apply; chroma blend.
#include "modes/transform.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "dsp/sample_rules.h"
#include "modes/settings.h"

namespace kalvento {

constexpr int32_t CoefLimitTable[256] = {
    300,  1000, 1010, 1020, 1030, 1040, 1050, 1060, 1070, 1080, 1090, 1100, 1110, 1120, 1130, 1140, 1000, 1010, 1020,
    1030, 1040, 1050, 1060, 1070, 1080, 1090, 1100, 1110, 1120, 1130, 1140, 1150, 1010, 1020, 1030, 1040, 1050, 1060,
    1070, 1080, 1090, 1100, 1110, 1120, 1130, 1140, 1150, 1160, 1020, 1030, 1040, 1050, 1060, 1070, 1080, 1090, 1100,
    1110, 1120, 1130, 1140, 1150, 1160, 1170, 1030, 1040, 1050, 1060, 1070, 1080, 1090, 1100, 1110, 1120, 1130, 1140,
    1150, 1160, 1170, 1180, 1040, 1050, 1060, 1070, 1080, 1090, 1100, 1110, 1120, 1130, 1140, 1150, 1160, 1170, 1180,
    1190, 1050, 1060, 1070, 1080, 1090, 1100, 1110, 1120, 1130, 1140, 1150, 1160, 1170, 1180, 1190, 1200, 1060, 1070,
    1080, 1090, 1100, 1110, 1120, 1130, 1140, 1150, 1160, 1170, 1180, 1190, 1200, 1210, 1070, 1080, 1090, 1100, 1110,
    1120, 1130, 1140, 1150, 1160, 1170, 1180, 1190, 1200, 1210, 1220, 1080, 1090, 1100, 1110, 1120, 1130, 1140, 1150,
    1160, 1170, 1180, 1190, 1200, 1210, 1220, 1230, 1090, 1100, 1110, 1120, 1130, 1140, 1150, 1160, 1170, 1180, 1190,
    1200, 1210, 1220, 1230, 1240, 1100, 1110, 1120, 1130, 1140, 1150, 1160, 1170, 1180, 1190, 1200, 1210, 1220, 1230,
    1240, 1250, 1110, 1120, 1130, 1140, 1150, 1160, 1170, 1180, 1190, 1200, 1210, 1220, 1230, 1240, 1250, 1260, 1120,
    1130, 1140, 1150, 1160, 1170, 1180, 1190, 1200, 1210, 1220, 1230, 1240, 1250, 1260, 1270, 1130, 1140, 1150, 1160,
    1170, 1180, 1190, 1200, 1210, 1220, 1230, 1240, 1250, 1260, 1270, 1280, 1140, 1150, 1160, 1170, 1180, 1190, 1200,
    1210, 1220, 1230, 1240, 1250, 1260, 1270, 1280, 1290,
};

namespace {

constexpr int32_t kSide = 16;
constexpr int32_t kBlockValues = kSide * kSide;

// The rule behind the table: 300 for the DC coefficient, 990 + 10 (v + u) elsewhere.
consteval bool LimitTableFollowsRule() {
  for (int32_t v = 0; v < kSide; ++v) {
    for (int32_t u = 0; u < kSide; ++u) {
      const int32_t expected = v == 0 && u == 0 ? 300 : 990 + 10 * (v + u);
      if (CoefLimitTable[v * kSide + u] != expected) return false;
    }
  }
  return true;
}
static_assert(LimitTableFollowsRule());

// Butterflies work on unsigned copies of the values (same bits): sums and differences
// wrap modulo 2^32, so the transform is an exact linear map on 32-bit residues and its
// result does not depend on whether an intermediate value left the int32 range (it can
// in the inverse, for differences of samples beyond -4096..4096).

// One butterfly stage of span H along a row of 16 values: in each group of 2H values,
// value j and value j + H become their sum and their difference. Spans are template
// arguments so that every stage unrolls into straight-line code.
template <int32_t H>
inline void RowStage(uint32_t* row) noexcept {
  for (int32_t g = 0; g < kSide; g += 2 * H) {
    for (int32_t j = g; j < g + H; ++j) {
      const uint32_t a = row[j];
      const uint32_t b = row[j + H];
      row[j] = a + b;
      row[j + H] = a - b;
    }
  }
}

// The same stage down all 16 columns at once: rows j and j + H become their sum and
// their difference, element by element. Working on local copies of the two rows tells
// the compiler they do not overlap, so it may vectorise the element loop.
template <int32_t H>
inline void ColumnStage(int32_t* block) noexcept {
  for (int32_t g = 0; g < kSide; g += 2 * H) {
    for (int32_t j = g; j < g + H; ++j) {
      uint32_t upper[kSide];
      uint32_t lower[kSide];
      std::memcpy(upper, block + j * kSide, sizeof upper);
      std::memcpy(lower, block + (j + H) * kSide, sizeof lower);
      for (int32_t k = 0; k < kSide; ++k) {
        const uint32_t a = upper[k];
        const uint32_t b = lower[k];
        upper[k] = a + b;
        lower[k] = a - b;
      }
      std::memcpy(block + j * kSide, upper, sizeof upper);
      std::memcpy(block + (j + H) * kSide, lower, sizeof lower);
    }
  }
}

// Where one block sits along one axis of `extent` values: it reads `count` values from
// `start` (replicating the last one when count < 16) and writes back its values from
// block index `firstWritten` to count - 1.
struct AxisPlacement {
  int32_t start;
  int32_t count;
  int32_t firstWritten;
};

// The block for the cell that starts at `cell` (a multiple of 16, below `extent`).
// - A whole cell is read and written as it is.
// - A partial cell at the end of an axis of at least 16 values is read as the 16 values
//   ending at the edge, so its pixels are filtered by a block of real differences with
//   the same statistics as everywhere else; only the cell's own part is written.
// - An axis shorter than 16 is one partial cell, padded by repeating its last value:
//   a uniform change then stays a pure DC coefficient, as in a whole block.
inline AxisPlacement Place(int32_t cell, int32_t extent) noexcept {
  if (extent < kSide) return {0, extent, 0};
  const int32_t start = cell + kSide <= extent ? cell : extent - kSide;
  return {start, kSide, cell - start};
}

void LoadBlock(const int32_t* plane, ptrdiff_t stride, const AxisPlacement& vertical, const AxisPlacement& horizontal,
               int32_t* block) noexcept {
  const int32_t columns = horizontal.count;
  for (int32_t r = 0; r < vertical.count; ++r) {
    const int32_t* src = plane + (vertical.start + r) * stride + horizontal.start;
    int32_t* dst = block + r * kSide;
    for (int32_t k = 0; k < columns; ++k) dst[k] = src[k];
    for (int32_t k = columns; k < kSide; ++k) dst[k] = dst[columns - 1];
  }
  const int32_t* last = block + (vertical.count - 1) * kSide;
  for (int32_t r = vertical.count; r < kSide; ++r) {
    int32_t* dst = block + r * kSide;
    for (int32_t k = 0; k < kSide; ++k) dst[k] = last[k];
  }
}

// The inverse holds 256 times the clipped difference; the arithmetic shift divides,
// rounding toward minus infinity. Should the inverse have wrapped (differences beyond
// +-8192), bits 8..23 of the stored value, all that the luma update uses, are still exact.
void StoreBlock(const int32_t* block, const AxisPlacement& vertical, const AxisPlacement& horizontal, ptrdiff_t stride,
                int32_t* plane) noexcept {
  for (int32_t r = vertical.firstWritten; r < vertical.count; ++r) {
    int32_t* dst = plane + (vertical.start + r) * stride + horizontal.start;
    const int32_t* src = block + r * kSide;
    for (int32_t k = horizontal.firstWritten; k < horizontal.count; ++k) dst[k] = src[k] >> 8;
  }
}

}  // namespace

void ComputeLumaDelta(const FrameJob* job, const YcPixel* history, int32_t* plane) noexcept {
  const int32_t width = job->width;
  for (int32_t y = 0; y < job->height; ++y) {
    const ptrdiff_t start = static_cast<ptrdiff_t>(y) * job->pitch;
    const YcPixel* p = job->pixels + start;
    const YcPixel* h = history + start;
    int32_t* out = plane + static_cast<ptrdiff_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) out[x] = int32_t{p[x].y} - int32_t{h[x].y};
  }
}

void Hadamard16x16(int32_t* block) noexcept {
  for (int32_t r = 0; r < kSide; ++r) {
    uint32_t row[kSide];
    std::memcpy(row, block + r * kSide, sizeof row);
    RowStage<8>(row);
    RowStage<4>(row);
    RowStage<2>(row);
    RowStage<1>(row);
    std::memcpy(block + r * kSide, row, sizeof row);
  }
  ColumnStage<8>(block);
  ColumnStage<4>(block);
  ColumnStage<2>(block);
  ColumnStage<1>(block);
}

void CoreDeltaTransform(int32_t* plane, int32_t rows, int32_t columns, int32_t adaptB) noexcept {
  if (rows <= 0 || columns <= 0) return;
  adaptB = adaptB < 0 ? 0 : (adaptB > 100 ? 100 : adaptB);
  int32_t limit[kBlockValues];
  for (int32_t i = 0; i < kBlockValues; ++i) limit[i] = CoefLimitTable[i] * adaptB / 100;

  // A partial edge cell reads into the cells before it (see Place), so the cells are
  // taken last to first: every block then reads differences no other block has rewritten.
  const ptrdiff_t stride = columns;
  const int32_t lastRowCell = (rows - 1) / kSide * kSide;
  const int32_t lastColumnCell = (columns - 1) / kSide * kSide;
  int32_t block[kBlockValues];
  for (int32_t y0 = lastRowCell; y0 >= 0; y0 -= kSide) {
    const AxisPlacement vertical = Place(y0, rows);
    for (int32_t x0 = lastColumnCell; x0 >= 0; x0 -= kSide) {
      const AxisPlacement horizontal = Place(x0, columns);
      LoadBlock(plane, stride, vertical, horizontal, block);
      Hadamard16x16(block);
      // Branch-free: on noisy footage whether a coefficient is clipped is unpredictable.
      for (int32_t i = 0; i < kBlockValues; ++i) {
        block[i] = std::min(std::max(block[i], -limit[i]), limit[i]);
      }
      Hadamard16x16(block);
      StoreBlock(block, vertical, horizontal, stride, plane);
    }
  }
}

void ApplyLumaDelta(const FrameJob* job, const FilterTable* table, const YcPixel* history,
                    const int32_t* plane) noexcept {
  const int32_t chromaStrength = ReadSettings(table).chromaStrength;
  const int32_t width = job->width;
  for (int32_t y = 0; y < job->height; ++y) {
    const ptrdiff_t start = static_cast<ptrdiff_t>(y) * job->pitch;
    YcPixel* p = job->pixels + start;
    const YcPixel* h = history + start;
    const int32_t* delta = plane + static_cast<ptrdiff_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      // Only the low 16 bits of the difference matter: the stored luma wraps.
      const uint32_t luma = static_cast<uint32_t>(p[x].y) - static_cast<uint32_t>(delta[x]);
      p[x].y = static_cast<int16_t>(static_cast<uint16_t>(luma));
      if (chromaStrength != 0) {
        p[x].cb = BlendSample(p[x].cb, h[x].cb, chromaStrength);
        p[x].cr = BlendSample(p[x].cr, h[x].cr, chromaStrength);
      }
    }
  }
}

}  // namespace kalvento
