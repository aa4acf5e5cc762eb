// SPDX-License-Identifier: LGPL-2.1-or-later
// The whole picture's motion from one frame to the next (a pan), found by the host on the
// frames it hands a filter pass, so that a pass without a motion search of its own can be
// given a history that has moved with the picture.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "abi/host_records.h"
#include "dsp/bands.h"
#include "engine/analysis.h"

namespace kalvento::engine {

// A whole-pixel displacement: pixel (x, y) of a frame shows what pixel (x + dx, y + dy) of
// the frame before showed.
struct Pan {
  int32_t dx = 0;
  int32_t dy = 0;
  bool operator==(const Pan& other) const { return dx == other.dx && dy == other.dy; }
};

// Finds the pan of each frame from the one before, live (never from a later frame).
//
// Luma is compared by its sum of absolute differences over the middle of the frame, at
// four scales: 16 x 16 block sums over the widest reach (kReach16 blocks each way), then
// 4 x 4 sums (every kRowStep4-th row), 2 x 2 sums (every kRowStep2-th row) and pixels
// (every kRowStep-th row), each around the answer before. The answer is the best shift
// only where it clearly beats standing still (its difference below kAcceptNum /
// kAcceptDen of the unshifted one's): on a still, flat or black picture, or where nothing
// moves as a whole (a zoom seen at its centre, a crowd), it is (0, 0).
// Frames exactly 480 lines high (two fields woven) move by whole lines of the same field
// only, so dy is even there. Integer arithmetic: the same answer in every build.
class GlobalMotion {
 public:
  // `runner` splits the sums into bands on the host's threads (dsp/bands.h, the filter's own
  // runner shape); the answer is the same whatever it does.
  explicit GlobalMotion(BandRunner runner = {}) : runner_(runner) {}

  static constexpr int32_t kReach16 = 6;  // up to 6 x 16 + 4 x 4 + 2 x 2 + 1 = 117 pixels a frame
  static constexpr int32_t kReach4 = 4;
  static constexpr int32_t kReach2 = 2;
  static constexpr int32_t kRowStep4 = 2;
  static constexpr int32_t kRowStep2 = 4;
  static constexpr int32_t kRowStep = 8;
  static constexpr int64_t kAcceptNum = 7;
  static constexpr int64_t kAcceptDen = 8;

  // The next frame, whose luma and sums `sums` holds (with the frame before's, which must
  // be the frame this finder saw last). (0, 0) for the first frame, after Reset and after
  // a change of size.
  Pan Next(const LumaSums& sums);
  // The same for a frame of width x height pixels, rows `pitch` pixels apart, summed here.
  Pan Next(const YcPixel* pixels, int32_t width, int32_t height, int32_t pitch);

  // The next frame starts afresh.
  void Reset() { havePrevious_ = false; }

  using Grid = LumaGrid;

 private:
  struct Found {
    int32_t u, v;
    int64_t difference;
  };
  void InBands(int32_t count, const std::function<void(int32_t, int32_t)>& body) const;
  Found Search(Grid now, const int32_t* then, int32_t margin, int32_t rowStep, int32_t cu, int32_t cv, int32_t reachU,
               int32_t reachV);

  BandRunner runner_;
  RowDifference difference_ = nullptr;  // the kernel of the sums in hand
  std::vector<int64_t> differences_;
  int32_t width_ = 0, height_ = 0;
  bool havePrevious_ = false;
  std::optional<LumaSums> own_;  // for frames given as pixels
};

}  // namespace kalvento::engine
