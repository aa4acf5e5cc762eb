// SPDX-License-Identifier: LGPL-2.1-or-later
// The transform-domain mode: luma difference, 16 x 16 Hadamard clip, apply; chroma blend.
#include "modes/transform.h"

#include <cstddef>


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
// The rule is symmetric in u and v, and so are the scaled limits: the block kernels may
// clip the coefficients in transposed order (ClipBlockFnType).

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

// The cell's own part of a filtered block back into the plane.
void StoreBlock(const int32_t* block, const AxisPlacement& vertical, const AxisPlacement& horizontal, ptrdiff_t stride,
                int32_t* plane) noexcept {
  for (int32_t r = vertical.firstWritten; r < vertical.count; ++r) {
    int32_t* dst = plane + (vertical.start + r) * stride + horizontal.start;
    const int32_t* src = block + r * kSide;
    for (int32_t k = horizontal.firstWritten; k < horizontal.count; ++k) dst[k] = src[k];
  }
}

// The cell rows of a plane and the block filter of one. A partial edge cell reads into the
// cells before it (see Place), so the cells are taken last to first within a cell row,
// and a partial last cell row (`partialLast`) alone first: every block then reads
// differences no other block has rewritten. The other cell rows (`bandRows` of them from
// the top) read and write only their own rows, so they may run as bands in any order.
struct CellRows {
  int32_t* plane;
  int32_t rows;
  int32_t columns;
  int32_t limit[kBlockValues];
  int32_t lastRowCell;
  int32_t lastColumnCell;
  bool partialLast;
  int32_t bandRows;

  CellRows(int32_t* p, int32_t planeRows, int32_t planeColumns, int32_t adaptB) noexcept
      : plane(p), rows(planeRows), columns(planeColumns) {
    adaptB = adaptB < 0 ? 0 : (adaptB > 100 ? 100 : adaptB);
    for (int32_t i = 0; i < kBlockValues; ++i) limit[i] = CoefLimitTable[i] * adaptB / 100;
    lastRowCell = (rows - 1) / kSide * kSide;
    lastColumnCell = (columns - 1) / kSide * kSide;
    partialLast = rows % kSide != 0 && rows > kSide;
    bandRows = lastRowCell / kSide + (partialLast ? 0 : 1);
  }

  // The plane rows the cell row at y0 reads (begin) and writes (y0 up to end).
  int32_t ReadBegin(int32_t y0) const noexcept { return Place(y0, rows).start; }
  int32_t End(int32_t y0) const noexcept { return y0 + kSide < rows ? y0 + kSide : rows; }

  void Filter(int32_t y0, ClipBlockFnType clip) const noexcept {
    const ptrdiff_t stride = columns;
    int32_t block[kBlockValues];
    const AxisPlacement vertical = Place(y0, rows);
    for (int32_t x0 = lastColumnCell; x0 >= 0; x0 -= kSide) {
      const AxisPlacement horizontal = Place(x0, columns);
      if (vertical.count == kSide && vertical.firstWritten == 0 && horizontal.count == kSide &&
          horizontal.firstWritten == 0) {
        int32_t* cell = plane + vertical.start * stride + horizontal.start;
        clip(cell, stride, cell, stride, limit);  // a whole cell, in place
      } else {
        LoadBlock(plane, stride, vertical, horizontal, block);
        clip(block, kSide, block, kSide, limit);
        StoreBlock(block, vertical, horizontal, stride, plane);
      }
    }
  }
};

// Rows begin..end-1 of the difference plane, and of the frame from it.
void DeltaRows(const FrameView& frame, const YcPixel* history, int32_t* plane, int32_t begin, int32_t end,
               LumaDeltaRowFnType row) noexcept {
  for (int32_t y = begin; y < end; ++y) {
    const ptrdiff_t start = static_cast<ptrdiff_t>(y) * frame.pitch;
    row(frame.pixels + start, history + start, plane + static_cast<ptrdiff_t>(y) * frame.width, frame.width);
  }
}

void ApplyRows(const FrameView& frame, const YcPixel* history, const int32_t* plane, int32_t chromaStrength,
               int32_t begin, int32_t end, ApplyDeltaRowFnType row) noexcept {
  for (int32_t y = begin; y < end; ++y) {
    const ptrdiff_t start = static_cast<ptrdiff_t>(y) * frame.pitch;
    row(frame.pixels + start, history + start, plane + static_cast<ptrdiff_t>(y) * frame.width, frame.width,
        chromaStrength);
  }
}

}  // namespace

void ComputeLumaDelta(const FrameView& frame, const YcPixel* history, int32_t* plane, const Dsp& dsp) noexcept {
  auto rows = [&](int32_t begin, int32_t end) { DeltaRows(frame, history, plane, begin, end, dsp.kernels.lumaDeltaRow); };
  ForEachBand(dsp.bands, frame.height, rows);
}

void CoreDeltaTransform(int32_t* plane, int32_t rows, int32_t columns, int32_t adaptB, const Dsp& dsp) noexcept {
  if (rows <= 0 || columns <= 0) return;
  const CellRows cells(plane, rows, columns, adaptB);
  const ClipBlockFnType clip = dsp.kernels.clipBlock;
  if (cells.partialLast) cells.Filter(cells.lastRowCell, clip);
  auto cellRows = [&](int32_t begin, int32_t end) {
    for (int32_t cell = begin; cell < end; ++cell) cells.Filter(cell * kSide, clip);
  };
  ForEachBand(dsp.bands, cells.bandRows, cellRows);
}

void ApplyLumaDelta(const FrameView& frame, const YcPixel* history, const int32_t* plane, int32_t chromaStrength,
                    const Dsp& dsp) noexcept {
  auto rows = [&](int32_t begin, int32_t end) {
    ApplyRows(frame, history, plane, chromaStrength, begin, end, dsp.kernels.applyDeltaRow);
  };
  ForEachBand(dsp.bands, frame.height, rows);
}

void FilterTransformDomain(const FrameView& frame, const YcPixel* history, int32_t* plane, const Settings& settings,
                           const Dsp& dsp) noexcept {
  if (frame.height <= 0 || frame.width <= 0) return;
  const int32_t chromaStrength = settings.chromaStrength;
  const CellRows cells(plane, frame.height, frame.width, settings.adaptB);
  const Kernels& k = dsp.kernels;
  // A cell row's own rows: their differences (and those of the rows before that a
  // partial cell row reads), its blocks, then the frame. The frame rows a cell row
  // writes are read by no other cell row, so each still sees the frame as it came.
  auto cellRow = [&](int32_t y0) {
    DeltaRows(frame, history, plane, cells.ReadBegin(y0), cells.End(y0), k.lumaDeltaRow);
    cells.Filter(y0, k.clipBlock);
    ApplyRows(frame, history, plane, chromaStrength, y0, cells.End(y0), k.applyDeltaRow);
  };
  if (cells.partialLast) cellRow(cells.lastRowCell);
  auto cellRows = [&](int32_t begin, int32_t end) {
    for (int32_t cell = begin; cell < end; ++cell) cellRow(cell * kSide);
  };
  ForEachBand(dsp.bands, cells.bandRows, cellRows);
}

bool RunTransformDomain(const FrameView& frame, const YcPixel* history, const Settings& settings,
                        const WorkMemory& memory, const Dsp& dsp) noexcept {
  const size_t values = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
  auto* plane = static_cast<int32_t*>(memory.Allocate(values * sizeof(int32_t)));
  if (plane == nullptr) return false;
  FilterTransformDomain(frame, history, plane, settings, dsp);
  memory.Release(plane);
  return true;
}

}  // namespace kalvento
