// The step-halving and exhaustive block searches.
#include "modes/motion/search.h"

#include <cstddef>

#include "dsp/block_sad.h"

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
// in field processing 30 vertically, 30 + 1 horizontally), and the size of a block.
constexpr int32_t kReach = 31;
constexpr int32_t kBlock = 16;

constexpr int32_t kFieldRowStep = 2;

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

// One search visiting candidates in scan order. Without grouping each is measured at once
// through BlockSadFn with the best SAD so far as its limit; the kernel's result is exact
// whenever it is <= that limit, so the best SAD stays exact. Grouped, visited candidates
// wait until kBestOfCandidates of them are pending or the caller flushes them (before
// anything reads the best offset), and BlockSadBestFn gives what taking them one by one
// would leave: the same vector and SAD.
template <bool kGrouped>
struct Search : SearchState {
  Search(const uint8_t* cur, const uint8_t* ref, int32_t planeWidth, int32_t planeHeight, int32_t x, int32_t y,
         int32_t sad) noexcept
      : SearchState{cur, ref, planeWidth, planeHeight, x, y, sad} {}

  // Grouped only; entries at and beyond `pending` are never read.
  int32_t pending = 0;
  const uint8_t* pendingBlocks[kBestOfCandidates];
  int32_t pendingX[kBestOfCandidates];
  int32_t pendingY[kBestOfCandidates];

  // Takes (u, t), which must lie inside the plane: accepted when its SAD does not exceed
  // the best so far.
  void Visit(int32_t u, int32_t t) noexcept {
    if constexpr (kGrouped) {
      pendingBlocks[pending] = Candidate(u, t);
      pendingX[pending] = u;
      pendingY[pending] = t;
      if (++pending == kBestOfCandidates) Flush();
    } else {
      const int32_t sad = BlockSadFn(curBlock, Candidate(u, t), sadStride, bestSad, sadRows);
      if (sad <= bestSad) {
        bestSad = sad;
        bestX = u;
        bestY = t;
      }
    }
  }

  void Flush() noexcept {
    if constexpr (kGrouped) {
      if (pending == 0) return;
      int32_t index = -1;
      // The kernel returns bestSad itself when it accepts nothing. Which candidate wins is
      // unpredictable: selects, not branches.
      bestSad = BlockSadBestFn(curBlock, pendingBlocks, pending, sadStride, bestSad, sadRows, &index);
      const bool accepted = index >= 0;
      const int32_t chosen = accepted ? index : 0;
      bestX = accepted ? pendingX[chosen] : bestX;
      bestY = accepted ? pendingY[chosen] : bestY;
      pending = 0;
    }
  }

  void Finish(int32_t* vectorX, int32_t* vectorY) noexcept {
    Flush();
    SearchState::Finish(vectorX, vectorY);
  }
};

// kBounded false is only sound for origins from which no candidate can leave the plane.
template <bool kBounded>
int32_t StepHalving(const uint8_t* curBlock, const uint8_t* refOrigin, int32_t width, int32_t height, int32_t* vectorX,
                    int32_t* vectorY, int32_t originX, int32_t originY, int32_t bestSad, int32_t rowStep) noexcept {
  const bool field = rowStep == kFieldRowStep;
  const int32_t smallestStep = field ? kFieldRowStep : 1;
  Search<false> search(curBlock, refOrigin, width, height, originX, originY, bestSad);

  int32_t k = 0;  // one table position for the whole search, never reset between steps
  for (int32_t s = kBlock; s >= smallestStep; s /= 2) {
    // The centre stays where the step started, whatever the step accepts.
    const int32_t cx = search.bestX;
    const int32_t cy = search.bestY;
    for (int32_t t = cy - s; t <= cy + s; t += s) {
      const bool rowInside = !kBounded || search.RowInside(t);
      int32_t u = cx - s;
      for (int32_t count = 0; count < 3;) {
        // A skipped position still consumes its table entries.
        if (rowInside && (!kBounded || search.ColumnInside(u))) search.Visit(u, t);
        u += SearchAdvanceTable[k];
        count += SearchCountTable[k];
        ++k;
      }
    }
  }

  if (field) {
    // Both neighbours are taken around the column the steps ended with, even when the
    // first is accepted. Their row is that of the origin or of an accepted candidate,
    // already known to lie inside the plane, so only the columns are tested.
    const int32_t centre = search.bestX;
    const int32_t row = search.bestY;
    for (int32_t u = centre - 1; u <= centre + 1; u += 2) {
      if (!kBounded || search.ColumnInside(u)) search.Visit(u, row);
    }
  }

  search.Finish(vectorX, vectorY);
  return search.bestSad;
}

// The same search with each step's neighbours inside the plane handed to the kernels as
// one group (the centre being fixed within a step, a step's candidates do not depend on
// what it accepts): BlockSadNeighboursFn where all eight lie inside the plane and it is
// installed, BlockSadBestFn with those inside otherwise; the field refinement's two
// neighbours make one more group. Which candidate wins is unpredictable, so the result is taken with selects, not
// branches. Taken a step at a time, so that the searches of independent blocks can take
// turns: each step of one waits on the kernel's answer for the step before, and the
// others' steps fill that wait.
struct GroupedSteps : SearchState {
  // No candidate of any step can leave the plane (see Interior).
  bool interior;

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

  // The step through BlockSadBestFn, with the neighbours inside the plane.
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
    bestSad = BlockSadBestFn(curBlock, blocks, count, sadStride, bestSad, sadRows, &index);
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
    bestSad = BlockSadBestFn(curBlock, blocks, count, sadStride, bestSad, sadRows, &index);
    bestX = index >= 0 ? offsetX[index >= 0 ? index : 0] : bestX;
  }
};

// The grouped searches of `count` blocks, their steps taking turns; at each step those
// whose neighbours all lie inside the plane go to BlockSadNeighboursFn in one call.
void GroupedSearches(GroupedSteps* searches, int32_t count, int32_t rowStep) noexcept {
  const bool field = rowStep == kFieldRowStep;
  const int32_t smallestStep = field ? kFieldRowStep : 1;
  for (int32_t s = kBlock; s >= smallestStep; s /= 2) {
    NeighbourStep steps[kSideBySide];
    int32_t which[kSideBySide];
    int32_t inside = 0;
    for (int32_t i = 0; i < count; ++i) {
      GroupedSteps& search = searches[i];
      if (BlockSadNeighboursFn != nullptr && search.StepInside(s)) {
        steps[inside] = {search.curBlock, search.Candidate(search.bestX, search.bestY), search.bestSad, -1};
        which[inside++] = i;
      } else {
        search.Step(s);
      }
    }
    if (inside > 0) {
      BlockSadNeighboursFn(steps, inside, s, searches[0].width, sadStride, sadRows);
      for (int32_t j = 0; j < inside; ++j) searches[which[j]].Take(steps[j], s);
    }
  }
  if (field) {
    for (int32_t i = 0; i < count; ++i) searches[i].Refine();
  }
}

template <bool kBounded>
int32_t StepHalvingWithKernels(const uint8_t* curBlock, const uint8_t* refOrigin, int32_t width, int32_t height,
                               int32_t* vectorX, int32_t* vectorY, int32_t originX, int32_t originY, int32_t bestSad,
                               int32_t rowStep) noexcept {
  if (BlockSadBestFn != nullptr) {
    GroupedSteps search{{curBlock, refOrigin, width, height, originX, originY, bestSad}, !kBounded};
    GroupedSearches(&search, 1, rowStep);
    *vectorX += search.bestX;
    *vectorY += search.bestY;
    return search.bestSad;
  }
  return StepHalving<kBounded>(curBlock, refOrigin, width, height, vectorX, vectorY, originX, originY, bestSad,
                               rowStep);
}

template <bool kGrouped>
int32_t FullScan(const uint8_t* curBlock, const uint8_t* refOrigin, int32_t width, int32_t height, int32_t* vectorX,
                 int32_t* vectorY, int32_t originX, int32_t originY, int32_t bestSad, int32_t rowStep,
                 int32_t range) noexcept {
  constexpr int32_t kMaxRange = 32;
  const int32_t r = range > kMaxRange ? kMaxRange : range < 0 ? 0 : range;
  const int32_t rowIncrement = rowStep == kFieldRowStep ? kFieldRowStep : 1;

  // Each edge is the window's own or the plane's, whichever is nearer the origin, so
  // every scanned candidate lies inside the plane whatever the origin.
  const int32_t top = originY - r >= 0 ? -r : -originY;
  const int32_t bottom = originY + r + kBlock <= height ? r : height - originY - kBlock;
  const int32_t left = originX - r >= 0 ? -r : -originX;
  const int32_t right = originX + r + kBlock <= width ? r : width - originX - kBlock;

  if (BlockSadWindowFn != nullptr) {
    int32_t column = -1;
    int32_t row = -1;
    const int32_t sad = BlockSadWindowFn(curBlock, refOrigin + static_cast<ptrdiff_t>(top) * width + left,
                                         right - left + 1, (bottom - top) / rowIncrement + 1, rowIncrement * width,
                                         sadStride, bestSad, sadRows, &column, &row);
    if (column >= 0) {
      *vectorX += left + column;
      *vectorY += top + row * rowIncrement;
    }
    return sad;
  }

  Search<kGrouped> search(curBlock, refOrigin, width, height, originX, originY, bestSad);
  for (int32_t t = top; t <= bottom; t += rowIncrement) {
    for (int32_t u = left; u <= right; ++u) search.Visit(u, t);
  }
  search.Finish(vectorX, vectorY);
  return search.bestSad;
}

}  // namespace

int32_t SearchBlockVector(const uint8_t* curBlock, const uint8_t* refOrigin, int32_t width, int32_t height,
                          int32_t* vectorX, int32_t* vectorY, int32_t originX, int32_t originY, int32_t bestSad,
                          int32_t rowStep) noexcept {
  if (Interior(originX, originY, width, height)) {
    return StepHalvingWithKernels<false>(curBlock, refOrigin, width, height, vectorX, vectorY, originX, originY,
                                         bestSad, rowStep);
  }
  return StepHalvingWithKernels<true>(curBlock, refOrigin, width, height, vectorX, vectorY, originX, originY, bestSad,
                                      rowStep);
}

int32_t SearchBlockVectorBounded(const uint8_t* curBlock, const uint8_t* refOrigin, int32_t width, int32_t height,
                                 int32_t* vectorX, int32_t* vectorY, int32_t originX, int32_t originY, int32_t bestSad,
                                 int32_t rowStep) noexcept {
  return StepHalvingWithKernels<true>(curBlock, refOrigin, width, height, vectorX, vectorY, originX, originY, bestSad,
                                      rowStep);
}

void SearchBlockVectors(BlockSearch* searches, int32_t count, int32_t width, int32_t height,
                        int32_t rowStep) noexcept {
  if (BlockSadBestFn == nullptr) {
    for (int32_t i = 0; i < count; ++i) {
      BlockSearch& one = searches[i];
      one.bestSad = SearchBlockVector(one.curBlock, one.refOrigin, width, height, one.vectorX, one.vectorY,
                                      one.originX, one.originY, one.bestSad, rowStep);
    }
    return;
  }
  GroupedSteps steps[kSideBySide];
  for (int32_t i = 0; i < count; ++i) {
    const BlockSearch& one = searches[i];
    steps[i] = GroupedSteps{{one.curBlock, one.refOrigin, width, height, one.originX, one.originY, one.bestSad},
                            Interior(one.originX, one.originY, width, height)};
  }
  GroupedSearches(steps, count, rowStep);
  for (int32_t i = 0; i < count; ++i) {
    *searches[i].vectorX += steps[i].bestX;
    *searches[i].vectorY += steps[i].bestY;
    searches[i].bestSad = steps[i].bestSad;
  }
}

int32_t SearchBlockFull(const uint8_t* curBlock, const uint8_t* refOrigin, int32_t width, int32_t height,
                        int32_t* vectorX, int32_t* vectorY, int32_t originX, int32_t originY, int32_t bestSad,
                        int32_t rowStep, int32_t range) noexcept {
  if (BlockSadBestFn != nullptr) {
    return FullScan<true>(curBlock, refOrigin, width, height, vectorX, vectorY, originX, originY, bestSad, rowStep,
                          range);
  }
  return FullScan<false>(curBlock, refOrigin, width, height, vectorX, vectorY, originX, originY, bestSad, rowStep,
                         range);
}

}  // namespace kalvento
