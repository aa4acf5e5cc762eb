// SPDX-License-Identifier: LGPL-2.1-or-later
// The step-halving and exhaustive block searches.
#include "modes/motion/search.h"

#include <cstddef>

#include "dsp/block_sad.h"
#include "dsp/motion_blocks.h"

namespace kalvento {
namespace {

// The neighbour walk of the step-halving search, one group of eight entries per step
// (16, 8, 4, 2, 1). Each of a step's three rows starts one step left of the centre; a
// position advances the column by SearchAdvanceTable and the row counter by
// SearchCountTable, and the row ends when the counter reaches 3. The middle row's advance
// of two steps with a count of 2 jumps over the centre, so a step visits its eight
// neighbours row by row, left to right, and always consumes exactly its eight entries.
constexpr int32_t kSearchSteps = 5;
constexpr int32_t kEntriesPerStep = 8;

constexpr int32_t SearchCountTable[kSearchSteps * kEntriesPerStep] = {
    1, 1, 1, 2, 1, 1, 1, 1,  //
    1, 1, 1, 2, 1, 1, 1, 1,  //
    1, 1, 1, 2, 1, 1, 1, 1,  //
    1, 1, 1, 2, 1, 1, 1, 1,  //
    1, 1, 1, 2, 1, 1, 1, 1,  //
};

constexpr int32_t SearchAdvanceTable[kSearchSteps * kEntriesPerStep] = {
    16, 16, 16, 32, 16, 16, 16, 0,  //
    8,  8,  8,  16, 8,  8,  8,  0,  //
    4,  4,  4,  8,  4,  4,  4,  0,  //
    2,  2,  2,  4,  2,  2,  2,  0,  //
    1,  1,  1,  2,  1,  1,  1,  0,  //
};

// The largest offset the step-halving search can reach on either axis (16 + 8 + 4 + 2 + 1;
// in field processing 30 vertically, 30 + 1 horizontally).
constexpr int32_t kReach = 31;
constexpr int32_t kBlock = kMotionBlock;

// Whether no candidate of the step-halving search can leave the plane from this origin.
bool Interior(int32_t originX, int32_t originY, int32_t width, int32_t height) noexcept {
  return originX >= kReach && originY >= kReach && originX + kReach + kBlock <= width &&
         originY + kReach + kBlock <= height;
}

// The order that walk gives, in units of the step, for the grouped searches, which place
// a step's neighbours directly.
struct Neighbour {
  int32_t dx;
  int32_t dy;
};
constexpr Neighbour kNeighbourOrder[kEntriesPerStep] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                                        {1, 0},   {-1, 1}, {0, 1},  {1, 1}};

consteval bool WalkGivesNeighbourOrder() {
  int32_t k = 0;
  for (int32_t step = 0, s = kBlock; step < kSearchSteps; ++step, s /= 2) {
    int32_t visited = 0;
    for (int32_t t = -s; t <= s; t += s) {
      int32_t u = -s;
      for (int32_t count = 0; count < 3;) {
        if (visited >= kEntriesPerStep) return false;
        const Neighbour n = kNeighbourOrder[visited++];
        if (n.dx * s != u || n.dy * s != t) return false;
        u += SearchAdvanceTable[k];
        count += SearchCountTable[k];
        ++k;
      }
    }
    if (visited != kEntriesPerStep || k != (step + 1) * kEntriesPerStep) return false;
  }
  return true;
}
static_assert(WalkGivesNeighbourOrder());

// Where one search stands: the block, the plane, the origin, and the best offset from the
// origin found so far with its exact SAD.
struct SearchState {
  const uint8_t* curBlock;
  const uint8_t* refOrigin;
  int32_t width;
  int32_t height;
  int32_t originX;
  int32_t originY;
  int32_t bestSad;
  int32_t bestX = 0;
  int32_t bestY = 0;

  bool RowInside(int32_t t) const noexcept { return originY + t >= 0 && originY + t + kBlock <= height; }
  bool ColumnInside(int32_t u) const noexcept { return originX + u >= 0 && originX + u + kBlock <= width; }

  const uint8_t* Candidate(int32_t u, int32_t t) const noexcept {
    return refOrigin + static_cast<ptrdiff_t>(t) * width + u;
  }

  void Finish(int32_t* vectorX, int32_t* vectorY) const noexcept {
    *vectorX += bestX;
    *vectorY += bestY;
  }
};

// The step-halving search with each step's neighbours inside the plane handed to the
// kernels as one group (the centre being fixed within a step, a step's candidates do not
// depend on what it accepts): the neighbours kernel where all eight lie inside the plane,
// the best-of kernel with those inside otherwise; the field refinement's two neighbours
// make one more group. The walk of the tables above visits them in the same order. Which candidate wins is unpredictable, so the result is taken with selects, not
// branches. Taken a step at a time, so that the searches of independent blocks can take
// turns: each step of one waits on the kernel's answer for the step before, and the
// others' steps fill that wait.
struct GroupedSteps : SearchState {
  // No candidate of any step can leave the plane (see Interior).
  bool interior;
  const SearchContext* context;

  // Whether all eight neighbours of this step lie inside the plane: near an edge the
  // later, smaller steps mostly do.
  bool StepInside(int32_t s) const noexcept {
    return interior ||
           (RowInside(bestY - s) && RowInside(bestY + s) && ColumnInside(bestX - s) && ColumnInside(bestX + s));
  }

  // Takes the neighbours kernel's answer for this step.
  void Take(const NeighbourStep& answer, int32_t s) noexcept {
    bestSad = answer.limit;
    const Neighbour n = kNeighbourOrder[answer.index >= 0 ? answer.index : 0];
    bestX += answer.index >= 0 ? n.dx * s : 0;
    bestY += answer.index >= 0 ? n.dy * s : 0;
  }

  // The step through the best-of kernel, with the neighbours inside the plane.
  void Step(int32_t s) noexcept {
    const uint8_t* blocks[kEntriesPerStep];
    int32_t offsetX[kEntriesPerStep];
    int32_t offsetY[kEntriesPerStep];
    int32_t count = 0;
    for (const Neighbour& n : kNeighbourOrder) {
      const int32_t u = bestX + n.dx * s;
      const int32_t t = bestY + n.dy * s;
      if (!interior && !(RowInside(t) && ColumnInside(u))) continue;
      blocks[count] = Candidate(u, t);
      offsetX[count] = u;
      offsetY[count] = t;
      ++count;
    }
    if (count == 0) return;
    int32_t index = -1;
    bestSad = context->kernels->blockSadBest(curBlock, blocks, count, context->sadStride, bestSad,
                                             context->sadRows, &index);
    const int32_t chosen = index >= 0 ? index : 0;
    bestX = index >= 0 ? offsetX[chosen] : bestX;
    bestY = index >= 0 ? offsetY[chosen] : bestY;
  }

  // Both neighbours around the column the steps ended with, even when the first is
  // accepted, on its row: that of the origin or of an accepted candidate, already known to
  // lie inside the plane.
  void Refine() noexcept {
    const uint8_t* blocks[2];
    int32_t offsetX[2];
    int32_t count = 0;
    for (int32_t u = bestX - 1; u <= bestX + 1; u += 2) {
      if (!interior && !ColumnInside(u)) continue;
      blocks[count] = Candidate(u, bestY);
      offsetX[count] = u;
      ++count;
    }
    if (count == 0) return;
    int32_t index = -1;
    bestSad = context->kernels->blockSadBest(curBlock, blocks, count, context->sadStride, bestSad,
                                             context->sadRows, &index);
    bestX = index >= 0 ? offsetX[index >= 0 ? index : 0] : bestX;
  }
};

// The grouped searches of `count` blocks, their steps taking turns; at each step those
// whose neighbours all lie inside the plane go to the neighbours kernel in one call.
void GroupedSearches(const SearchContext& context, GroupedSteps* searches, int32_t count, int32_t rowStep) noexcept {
  const bool field = rowStep == kFieldRowStep;
  const int32_t smallestStep = field ? kFieldRowStep : 1;
  for (int32_t s = kBlock; s >= smallestStep; s /= 2) {
    NeighbourStep steps[kSideBySide];
    int32_t which[kSideBySide];
    int32_t inside = 0;
    for (int32_t i = 0; i < count; ++i) {
      GroupedSteps& search = searches[i];
      if (search.StepInside(s)) {
        steps[inside] = {search.curBlock, search.Candidate(search.bestX, search.bestY), search.bestSad, -1};
        which[inside++] = i;
      } else {
        search.Step(s);
      }
    }
    if (inside > 0) {
      context.kernels->blockSadNeighbours(steps, inside, s, searches[0].width, context.sadStride, context.sadRows);
      for (int32_t j = 0; j < inside; ++j) searches[which[j]].Take(steps[j], s);
    }
  }
  if (field) {
    for (int32_t i = 0; i < count; ++i) searches[i].Refine();
  }
}

int32_t StepHalvingWithKernels(const SearchContext& context, const uint8_t* curBlock, const uint8_t* refOrigin,
                               int32_t width, int32_t height, int32_t* vectorX, int32_t* vectorY, int32_t originX,
                               int32_t originY, int32_t bestSad, int32_t rowStep, bool interior) noexcept {
  GroupedSteps search{{curBlock, refOrigin, width, height, originX, originY, bestSad}, interior, &context};
  GroupedSearches(context, &search, 1, rowStep);
  *vectorX += search.bestX;
  *vectorY += search.bestY;
  return search.bestSad;
}

}  // namespace

int32_t SearchBlockVector(const SearchContext& context, const uint8_t* curBlock, const uint8_t* refOrigin,
                          int32_t width, int32_t height, int32_t* vectorX, int32_t* vectorY, int32_t originX,
                          int32_t originY, int32_t bestSad, int32_t rowStep) noexcept {
  return StepHalvingWithKernels(context, curBlock, refOrigin, width, height, vectorX, vectorY, originX, originY,
                                bestSad, rowStep, Interior(originX, originY, width, height));
}

int32_t SearchBlockVectorBounded(const SearchContext& context, const uint8_t* curBlock, const uint8_t* refOrigin,
                                 int32_t width, int32_t height, int32_t* vectorX, int32_t* vectorY, int32_t originX,
                                 int32_t originY, int32_t bestSad, int32_t rowStep) noexcept {
  return StepHalvingWithKernels(context, curBlock, refOrigin, width, height, vectorX, vectorY, originX, originY,
                                bestSad, rowStep, false);
}

void SearchBlockVectors(const SearchContext& context, BlockSearch* searches, int32_t count, int32_t width,
                        int32_t height, int32_t rowStep) noexcept {
  GroupedSteps steps[kSideBySide];
  for (int32_t i = 0; i < count; ++i) {
    const BlockSearch& one = searches[i];
    steps[i] = GroupedSteps{{one.curBlock, one.refOrigin, width, height, one.originX, one.originY, one.bestSad},
                            Interior(one.originX, one.originY, width, height),
                            &context};
  }
  GroupedSearches(context, steps, count, rowStep);
  for (int32_t i = 0; i < count; ++i) {
    *searches[i].vectorX += steps[i].bestX;
    *searches[i].vectorY += steps[i].bestY;
    searches[i].bestSad = steps[i].bestSad;
  }
}

int32_t SearchBlockFull(const SearchContext& context, const uint8_t* curBlock, const uint8_t* refOrigin, int32_t width,
                        int32_t height, int32_t* vectorX, int32_t* vectorY, int32_t originX, int32_t originY,
                        int32_t bestSad, int32_t rowStep, int32_t range) noexcept {
  constexpr int32_t kMaxRange = 32;
  const int32_t r = range > kMaxRange ? kMaxRange : range < 0 ? 0 : range;
  const int32_t rowIncrement = rowStep == kFieldRowStep ? kFieldRowStep : 1;

  // Each edge is the window's own or the plane's, whichever is nearer the origin, so
  // every scanned candidate lies inside the plane whatever the origin.
  const int32_t top = originY - r >= 0 ? -r : -originY;
  const int32_t bottom = originY + r + kBlock <= height ? r : height - originY - kBlock;
  const int32_t left = originX - r >= 0 ? -r : -originX;
  const int32_t right = originX + r + kBlock <= width ? r : width - originX - kBlock;

  int32_t column = -1;
  int32_t row = -1;
  const int32_t sad = context.kernels->blockSadWindow(
      curBlock, refOrigin + static_cast<ptrdiff_t>(top) * width + left, right - left + 1,
      (bottom - top) / rowIncrement + 1, rowIncrement * width, context.sadStride, bestSad, context.sadRows, &column,
      &row);
  if (column >= 0) {
    *vectorX += left + column;
    *vectorY += top + row * rowIncrement;
  }
  return sad;
}

}  // namespace kalvento
