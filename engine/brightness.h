// SPDX-License-Identifier: LGPL-2.1-or-later
// Changes of the picture's levels from one frame to the next (a fade, flicker, an exposure
// change), measured on the frames a chain of passes is given, so that a pass's history can
// be brought to the new frame's levels before the frame is filtered against it: a
// recursive filter whose history keeps the old levels lags behind a fade and tints it.
#pragma once

#include <cstdint>
#include <vector>

#include "abi/host_records.h"
#include "dsp/bands.h"
#include "engine/global_motion.h"

namespace kalvento::engine {

// A change of levels, per plane (0 luma, 1 cb, 2 cr), in the filter's units:
//   value' = (gain * value + offset + 2^15) >> 16
// clamped to the span the input conversion gives (luma 0..4095, chroma -2048..2047).
// Gain and offset are 16.16 fixed point; every plane shares the luma gain in what
// LevelMeter finds (mixing with a flat colour scales the colour differences as it scales
// luma), the chroma planes have offsets of their own.
struct LevelChange {
  static constexpr int32_t kOne = 1 << 16;
  static constexpr int32_t kMaxGain = 4 * kOne;

  int32_t gain[3] = {kOne, kOne, kOne};
  int32_t offset[3] = {0, 0, 0};

  int32_t Map(int plane, int32_t value) const;
  // Whether some value of a plane's span maps to another value (otherwise applying it
  // changes nothing and is skipped).
  bool Moves() const;
};

// Maps the first `width` pixels of `height` rows `pitch` pixels apart in place, rows in
// bands through `runner` (the same bytes whatever it does).
void ApplyLevelChange(const LevelChange& change, YcPixel* pixels, int32_t width, int32_t height, int32_t pitch,
                      const BandRunner& runner = {});

// Measures each frame's change of levels from the frame it was given before.
//
// The frame before is kept as sums of blocks of kBlock x kBlock pixels (larger on very large
// frames, up to 128, so that at most kMaxBlocks are compared); the new frame is summed over the same
// blocks moved by the pan, where they lie wholly inside it. The luma gain and offset are the
// least-squares line through the pairs of block means, fitted again on the blocks that lie
// near the line (within three times the median distance): blocks where something moved on
// its own, or the pan did not match, are left out. The blocks are compared where the pan
// puts them and where they stood, and the better match (the smaller median distance from
// its line) is taken: a pan found across a change of levels may be wrong. Where the frame before is too flat for a
// gain to be told from noise (its block means spread less than kFlatSpread), only an offset
// is measured. Each chroma plane takes the luma gain and the offset that fits it on the same
// blocks. Integer arithmetic throughout: the same answer in every build.
class LevelMeter {
 public:
  static constexpr int32_t kBlock = 16;
  static constexpr int32_t kMaxBlocks = 8192;
  static constexpr int32_t kMinBlocks = 4;
  // The least standard deviation of the block means, in 8-bit levels, for a gain.
  static constexpr int32_t kFlatSpread = 2;

  // `runner` splits the sums into bands of block rows (dsp/bands.h).
  explicit LevelMeter(BandRunner runner = {}) : runner_(runner) {}

  // The change from the frame given before to this one (width x height pixels, rows `pitch`
  // pixels apart), whose pixel (x, y) shows what pixel (x + pan.dx, y + pan.dy) of the frame
  // before showed. No change for the first frame, after Reset, after a change of size, and
  // where too few blocks can be compared.
  LevelChange Next(const YcPixel* pixels, int32_t width, int32_t height, int32_t pitch, Pan pan);

  // The next frame starts afresh.
  void Reset() { havePrevious_ = false; }

 private:
  BandRunner runner_;
  int32_t width_ = 0, height_ = 0;
  int32_t block_ = kBlock, columns_ = 0, rows_ = 0;
  bool havePrevious_ = false;
  // Per block, row by row: the sums of luma, cb and cr (three values a block).
  std::vector<int32_t> previous_, current_;
  // The new frame's sums over the blocks moved by each pan tried (the pan found, none).
  std::vector<int32_t> moved_[2];
  std::vector<uint8_t> inside_[2];  // per block: the moved block lies inside the frame
};

}  // namespace kalvento::engine
