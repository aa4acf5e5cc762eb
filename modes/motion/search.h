// SPDX-License-Identifier: LGPL-2.1-or-later
// Block motion searches around an origin in the reference plane.
//
// Vectors: horizontal in pixels, vertical in frame lines (also in field processing),
// positive right and down. The block of the current plane at (x0, y0) with vector (vx, vy)
// is matched with the reference block whose first byte is at (x0 + vx, y0 + vy).
//
// Both searches take the block's current vector as their origin (originX, originY) =
// (x0 + *vectorX, y0 + *vectorY), with refOrigin pointing at that position of the
// reference plane and bestSad the exact SAD there. They add the best offset found to
// *vectorX and *vectorY and return its exact SAD, never above bestSad; the vector is left
// alone when no candidate is at least as good. Ties go to the candidate visited later, so
// a candidate as good as the origin replaces it.
//
// No candidate block reaching outside the width x height plane is ever read, whatever the
// origin. The caller has made sure the current block and the block at the origin are
// readable. Candidates go to the context's kernels in groups consecutive in scan order (a
// step's neighbours, up to kBestOfCandidates of them, or a window), with the best SAD so
// far as the limit, and every kernel's answer is what taking them one by one through the
// single-block kernel would leave: the same vector and SAD.
//
// rowStep 2 is field processing (blocks of 8 lines of one field); any other value is frame
// processing.
#pragma once

#include <cstdint>

#include "dsp/kernels.h"

namespace kalvento {

// What the searches of one frame share: the kernels, and the geometry of the blocks the
// kernels compare (sadStride bytes from one block line to the next, sadRows lines).
struct SearchContext {
  const Kernels* kernels;
  int32_t sadStride;
  int32_t sadRows;
};

// Step-halving search: the eight neighbours of the best offset at steps 16, 8, 4, 2, 1
// (down to 2 in field processing), the centre of a step fixed at the best offset of its
// start; in field processing then the two horizontal neighbours of the final offset. The
// offset found lies within -31..31 on each axis; in field processing its vertical part is
// even. Origins at least 31 pixels inside every edge (31 <= originX <= width - 47, and the
// same vertically) run without bounds tests: no candidate can leave the plane there.
int32_t SearchBlockVector(const SearchContext& context, const uint8_t* curBlock, const uint8_t* refOrigin,
                          int32_t width, int32_t height, int32_t* vectorX, int32_t* vectorY, int32_t originX,
                          int32_t originY, int32_t bestSad, int32_t rowStep) noexcept;

// SearchBlockVector with every candidate bounds-tested, whatever the origin. Same result;
// it is the reference against which the interior shortcut is checked.
int32_t SearchBlockVectorBounded(const SearchContext& context, const uint8_t* curBlock, const uint8_t* refOrigin,
                                 int32_t width, int32_t height, int32_t* vectorX, int32_t* vectorY, int32_t originX,
                                 int32_t originY, int32_t bestSad, int32_t rowStep) noexcept;

// One block's step-halving search for SearchBlockVectorPair: the arguments of
// SearchBlockVector; bestSad is also where the result goes.
struct BlockSearch {
  const uint8_t* curBlock;
  const uint8_t* refOrigin;
  int32_t* vectorX;
  int32_t* vectorY;
  int32_t originX;
  int32_t originY;
  int32_t bestSad;
};

// The most searches SearchBlockVectors runs side by side.
constexpr int32_t kSideBySide = 4;

// SearchBlockVector on `count` (1..kSideBySide) blocks, with the same results; their steps
// take turns, so that one search's kernel work overlaps another's wait for its previous step.
void SearchBlockVectors(const SearchContext& context, BlockSearch* searches, int32_t count, int32_t width,
                        int32_t height, int32_t rowStep) noexcept;

// Exhaustive search of the offsets -r..r on each axis around the origin, r = range capped
// at 32 (a negative range counts as 0), the window clipped to the plane. Rows are scanned
// top to bottom in steps of rowStep from the window's top edge, which is not rounded to a
// multiple of rowStep: near the top of the plane a field-1 block may be scanned on odd
// offsets only. Within a row, left to right.
int32_t SearchBlockFull(const SearchContext& context, const uint8_t* curBlock, const uint8_t* refOrigin, int32_t width,
                        int32_t height, int32_t* vectorX, int32_t* vectorY, int32_t originX, int32_t originY,
                        int32_t bestSad, int32_t rowStep, int32_t range) noexcept;

}  // namespace kalvento
