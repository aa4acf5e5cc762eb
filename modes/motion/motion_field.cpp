// SPDX-License-Identifier: LGPL-2.1-or-later
// One vector per block for a frame, and the scene-cut test on their total length.
#include "modes/motion/motion_field.h"

#include <cstddef>

#include "dsp/motion_blocks.h"
#include "modes/motion/search.h"

namespace kalvento {
namespace {

constexpr int32_t kBlock = kMotionBlock;
constexpr int32_t kUnboundedLimit = INT32_MAX;
// The step-halving search runs at most this many times per block.
constexpr int32_t kStepSearches = 3;

int32_t Magnitude(int32_t v) noexcept { return v < 0 ? -v : v; }

// Two's-complement 32-bit arithmetic, as the scene-cut limit is defined.
int32_t WrapMultiply(int32_t a, int32_t b) noexcept {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
int32_t WrapAdd(int32_t a, int32_t b) noexcept {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// One block of the grid and its two motion entries.
struct Block {
  const uint8_t* curPlane;
  const uint8_t* refPlane;
  int32_t width;
  int32_t height;
  int32_t x0;
  int32_t y0;
  int32_t* vectorX;
  int32_t* vectorY;

  const uint8_t* At(const uint8_t* plane, int32_t x, int32_t y) const noexcept {
    return plane + static_cast<ptrdiff_t>(y) * width + x;
  }

  // Searches from the vector as it stands, with the exact SAD there as the value to beat.
  template <typename SearchFn, typename... Extra>
  int32_t SearchFrom(const SearchContext& context, SearchFn search, int32_t bestSad, int32_t rowStep,
                     Extra... extra) const noexcept {
    const int32_t originX = x0 + *vectorX;
    const int32_t originY = y0 + *vectorY;
    return search(context, At(curPlane, x0, y0), At(refPlane, originX, originY), width, height, vectorX, vectorY, originX,
                  originY, bestSad, rowStep, extra...);
  }
};

// The search policy of one block: the step-halving search from the zero vector, repeated
// from where it ended while the SAD stays above the threshold (at most three runs, and no
// second one after a first that found no movement), then one exhaustive search around
// the result over twice its larger component. Each search starts from the exact SAD the
// previous one ended with. The vector is left in the block's entries, inside the plane.
//
// Here for `count` (1..kSideBySide) blocks of a row at once: the step-halving searches of
// those that need one run side by side.
void EstimateBlocks(const SearchContext& context, const Block* blocks, int32_t count, int32_t sadThreshold,
                    int32_t rowStep) noexcept {
  int32_t sad[kSideBySide];
  bool searching[kSideBySide];
  for (int32_t i = 0; i < count; ++i) {
    const Block& block = blocks[i];
    *block.vectorX = 0;
    *block.vectorY = 0;
    sad[i] = context.kernels->blockSad(block.At(block.curPlane, block.x0, block.y0),
                                       block.At(block.refPlane, block.x0, block.y0), context.sadStride,
                                       kUnboundedLimit, context.sadRows);
    searching[i] = true;
  }
  for (int32_t pass = 0; pass < kStepSearches; ++pass) {
    BlockSearch searches[kSideBySide];
    int32_t which[kSideBySide];
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i) {
      if (!searching[i]) continue;
      const Block& block = blocks[i];
      const int32_t originX = block.x0 + *block.vectorX;
      const int32_t originY = block.y0 + *block.vectorY;
      searches[n] = BlockSearch{block.At(block.curPlane, block.x0, block.y0), block.At(block.refPlane, originX, originY),
                                block.vectorX, block.vectorY, originX, originY, sad[i]};
      which[n++] = i;
    }
    if (n == 0) return;
    SearchBlockVectors(context, searches, n, blocks[0].width, blocks[0].height, rowStep);
    for (int32_t j = 0; j < n; ++j) {
      const int32_t i = which[j];
      sad[i] = searches[j].bestSad;
      if (sad[i] <= sadThreshold || (pass == 0 && *blocks[i].vectorX == 0 && *blocks[i].vectorY == 0)) {
        searching[i] = false;
      }
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    if (!searching[i]) continue;
    const Block& block = blocks[i];
    const int32_t x = Magnitude(*block.vectorX);
    const int32_t y = Magnitude(*block.vectorY);
    block.SearchFrom(context, SearchBlockFull, sad[i], rowStep, 2 * (x > y ? x : y));
  }
}

}  // namespace

int32_t MotionFieldEntries(int32_t width, int32_t height) noexcept {
  if (width <= 0 || height <= 0) return 0;
  return 2 * (width / kBlock) * (height / kBlock);
}

int32_t EstimateMotionField(const Dsp& dsp, MotionState* state, const uint8_t* curPlane, const uint8_t* refPlane, int32_t* motionX, int32_t* motionY,
                            int32_t width, int32_t height, int32_t sadThreshold, int32_t rowStep,
                            int32_t scLevel) noexcept {
  const int32_t fields = rowStep == kFieldRowStep ? kFieldRowStep : 1;
  const int32_t level = scLevel < 1 ? 1 : scLevel;
  // The frame area counts in full, partial blocks included.
  const int32_t limit = WrapAdd(WrapMultiply(width, height) / level, state->previousMotionTotal);

  const SearchContext context{&dsp.kernels, WrapMultiply(width, fields), kBlock / fields};

  // Only whole blocks are estimated: a partial block would reach past its plane row.
  const int32_t columns = width > 0 && height > 0 ? width / kBlock : 0;
  const int32_t rows = width > 0 && height > 0 ? height / kBlock : 0;

  // The total is a 32-bit count like the limit it is tested against. It stays far below
  // overflow for any frame that fits in memory (a block adds at most 2 x 125), and should
  // one wrap it wraps as the limit does.
  //
  // Block rows are bands (field 0's rows, then field 1's: entry order). A block's vector
  // depends on the planes alone, so any band may be searched on any thread; each writes
  // only its own entries. The band that starts at the first row runs ahead of the cut
  // test: its running total is the frame's, so it stops at the block where a cut is
  // declared, as the one-band order does, and saves searching the blocks after it.
  auto searchRows = [&](int32_t begin, int32_t end) {
    int32_t total = 0;
    for (int32_t item = begin; item < end; ++item) {
      const int32_t f = item / rows;
      const int32_t by = item % rows;
      for (int32_t bx = 0, k = item * columns; bx < columns; bx += kSideBySide, k += kSideBySide) {
        const int32_t count = columns - bx < kSideBySide ? columns - bx : kSideBySide;
        Block blocks[kSideBySide];
        for (int32_t i = 0; i < count; ++i) {
          blocks[i] = Block{curPlane,        refPlane,           width, height, kBlock * (bx + i), kBlock * by + f,
                            motionX + k + i, motionY + k + i};
        }
        EstimateBlocks(context, blocks, count, sadThreshold, fields);
        if (begin != 0) continue;
        for (int32_t i = 0; i < count; ++i) {
          total = WrapAdd(total, Magnitude(motionX[k + i]) + Magnitude(motionY[k + i]));
          if (total > limit) return;
        }
      }
    }
  };
  ForEachBand(dsp.bands, fields * rows, searchRows);

  // The cut test in entry order, on the vectors the bands found. It stops where the first
  // band stopped, if it did, before any entry that band left unwritten.
  int32_t total = 0;
  const int32_t blocks = fields * rows * columns;
  for (int32_t k = 0; k < blocks; ++k) {
    total = WrapAdd(total, Magnitude(motionX[k]) + Magnitude(motionY[k]));
    if (total > limit) return 1;  // a cut: the running total is not kept
  }
  state->previousMotionTotal = total;
  return 0;
}

}  // namespace kalvento
