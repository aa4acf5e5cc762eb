// SPDX-License-Identifier: LGPL-2.1-or-later
// The step-halving and exhaustive block searches.
//
// Most cases play a scripted kernel over a cost landscape chosen so that one particular
// misreading (neighbour order, a centre that moves within a step, ties, bounds, the field
// refinement, the window edges) changes the vector found.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "dsp/block_sad.h"
#include "dsp/kernels.h"
#include "modes/motion/search.h"
#include "motion_fixtures.h"

namespace kalvento {
namespace {

using motion_test::Position;
using motion_test::ScriptedKernel;

using SearchFn = int32_t (*)(const SearchContext&, const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t*, int32_t*,
                             int32_t, int32_t, int32_t, int32_t) noexcept;

// Cost of a candidate by its offset (u, t) from the search origin.
using Landscape = std::function<int32_t(int32_t u, int32_t t)>;

struct Outcome {
  Position vector;
  int32_t sad;
  int32_t misplaced;  // kernel calls reaching outside the plane or with the wrong stride / rows
};

// A plane of width x height, the current block at `block` with `vector` on entry, so the
// origin is block + vector.
struct Geometry {
  int32_t width;
  int32_t height;
  Position block;
  Position vector;
  int32_t rowStep;
};

Position Origin(const Geometry& g) { return {g.block.x + g.vector.x, g.block.y + g.vector.y}; }

// The context of the searches on real planes: the scalar kernels, blocks of a `width`-byte
// plane.
SearchContext ReferenceContext(int32_t width, int32_t rowStep) {
  return SearchContext{&kReferenceKernels, width * rowStep, 16 / rowStep};
}

// The kernel's misplaced calls, and those whose stride or row count is not the context's.
int32_t Misplaced(const ScriptedKernel& kernel, const SearchContext& context) {
  int32_t misplaced = kernel.misplaced();
  for (const ScriptedKernel::Call& call : kernel.calls()) {
    if (call.stride != context.sadStride || call.rows != context.sadRows) ++misplaced;
  }
  return misplaced;
}

ScriptedKernel::Cost AroundOrigin(const Geometry& g, Landscape landscape) {
  const Position origin = Origin(g);
  return [origin, landscape](Position, Position c) { return landscape(c.x - origin.x, c.y - origin.y); };
}

Outcome RunStepSearch(SearchFn search, const Geometry& g, const Landscape& landscape,
                      std::vector<ScriptedKernel::Call>* calls = nullptr) {
  ScriptedKernel kernel(g.width, g.height, AroundOrigin(g, landscape));
  const SearchContext context = kernel.Context(g.rowStep);
  const Position origin = Origin(g);
  Position v = g.vector;
  const int32_t sad = search(context, kernel.Cur(g.block), kernel.Ref(origin), g.width, g.height, &v.x, &v.y, origin.x,
                             origin.y, landscape(0, 0), g.rowStep);
  if (calls != nullptr) *calls = kernel.calls();
  return {v, sad, Misplaced(kernel, context)};
}

Outcome RunFullSearch(const Geometry& g, int32_t range, const Landscape& landscape,
                      std::vector<ScriptedKernel::Call>* calls = nullptr) {
  ScriptedKernel kernel(g.width, g.height, AroundOrigin(g, landscape));
  const SearchContext context = kernel.Context(g.rowStep);
  const Position origin = Origin(g);
  Position v = g.vector;
  const int32_t sad = SearchBlockFull(context, kernel.Cur(g.block), kernel.Ref(origin), g.width, g.height, &v.x, &v.y,
                                      origin.x, origin.y, landscape(0, 0), g.rowStep, range);
  if (calls != nullptr) *calls = kernel.calls();
  return {v, sad, Misplaced(kernel, context)};
}

// Chosen costs at a few offsets, `elsewhere` at every other.
Landscape Spots(int32_t origin, std::vector<std::pair<Position, int32_t>> spots, int32_t elsewhere = 1000) {
  return [=](int32_t u, int32_t t) {
    if (u == 0 && t == 0) return origin;
    for (const auto& [p, cost] : spots) {
      if (p.x == u && p.y == t) return cost;
    }
    return elsewhere;
  };
}

// A bowl with its unique bottom at offset `target`, separable, so each step of the
// step-halving search gets as close as the step allows on both axes.
Landscape Bowl(Position target) {
  return [=](int32_t u, int32_t t) { return 5 + 10 * (std::abs(u - target.x) + std::abs(t - target.y)); };
}

// The step-halving search is run both with the interior shortcut (where the origin
// allows it) and fully bounds-tested: the two must agree everywhere.
class StepSearchTest : public ::testing::TestWithParam<SearchFn> {};

INSTANTIATE_TEST_SUITE_P(BothPaths, StepSearchTest, ::testing::Values(&SearchBlockVector, &SearchBlockVectorBounded));

// The eight neighbours of a step, in the order they are visited (unit step).
const Position kNeighbours[8] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};

// An interior origin: every candidate of the search lies inside the plane.
constexpr Geometry kInterior{112, 112, {48, 48}, {0, 0}, 1};

TEST_P(StepSearchTest, VisitsNeighboursRowByRowAndTiesGoToTheLaterOne) {
  // Two neighbours of the first step equally good and better than the origin: the one
  // visited later wins. Every pair is tried, which pins the whole order.
  for (int i = 0; i < 8; ++i) {
    for (int j = i + 1; j < 8; ++j) {
      const Position a{16 * kNeighbours[i].x, 16 * kNeighbours[i].y};
      const Position b{16 * kNeighbours[j].x, 16 * kNeighbours[j].y};
      for (const int32_t rowStep : {1, 2}) {
        Geometry g = kInterior;
        g.rowStep = rowStep;
        const Outcome out = RunStepSearch(GetParam(), g, Spots(100, {{a, 10}, {b, 10}}));
        EXPECT_EQ(out.vector, b) << "neighbours " << i << " and " << j << ", rowStep " << rowStep;
        EXPECT_EQ(out.sad, 10);
      }
    }
  }
}

TEST_P(StepSearchTest, ACandidateAsGoodAsTheBestReplacesIt) {
  struct Case {
    int32_t neighbourCost;
    Position expected;
    int32_t sad;
  };
  const Case cases[] = {
      {100, {0, 16}, 100},  // as good as the origin: accepted
      {101, {0, 0}, 100},   // worse: the vector stays and bestSad comes back
  };
  for (const Case& c : cases) {
    const Outcome out = RunStepSearch(GetParam(), kInterior, Spots(100, {{{0, 16}, c.neighbourCost}}));
    EXPECT_EQ(out.vector, c.expected) << "cost " << c.neighbourCost;
    EXPECT_EQ(out.sad, c.sad);
  }
}

TEST_P(StepSearchTest, TheCentreStaysFixedWithinAStep) {
  // Each accepted neighbour, taken as a new centre, would bring a much better lure into
  // the same step; with the centre fixed the lure is never visited at all.
  struct Case {
    Position accepted;
    Position lure;
  };
  const Case cases[] = {
      {{-16, -16}, {-16, -32}},  // would be the next neighbour of the upper row
      {{0, -16}, {16, -32}},
      {{-16, 0}, {-32, 16}},  // would start the lower row
      {{16, 0}, {32, 16}},    // would end the lower row
  };
  for (const Case& c : cases) {
    const Outcome out = RunStepSearch(GetParam(), kInterior, Spots(100, {{c.accepted, 50}, {c.lure, 10}}));
    EXPECT_EQ(out.vector, c.accepted) << "accepted (" << c.accepted.x << ", " << c.accepted.y << ")";
    EXPECT_EQ(out.sad, 50);
  }
}

TEST_P(StepSearchTest, WalksDownToTheBottomOfABowl) {
  struct Case {
    int32_t rowStep;
    Position start;   // the vector on entry
    Position target;  // offset of the bowl's bottom from the origin
    Position expected;
  };
  const Case cases[] = {
      {1, {0, 0}, {13, -7}, {13, -7}},
      {1, {0, 0}, {-31, 31}, {-31, 31}},
      {1, {0, 0}, {31, -31}, {31, -31}},
      {1, {0, 0}, {1, -1}, {1, -1}},
      {1, {0, 0}, {-8, 24}, {-8, 24}},
      {1, {3, -2}, {-5, 9}, {-2, 7}},     // the offset is added to the vector on entry
      {1, {0, 0}, {40, -45}, {31, -31}},  // beyond reach: as far as the steps go
      {2, {0, 0}, {13, -6}, {13, -6}},    // odd horizontal: only through the refinement
      {2, {0, 0}, {-31, 30}, {-31, 30}},
      {2, {0, 0}, {31, -30}, {31, -30}},
      {2, {0, 0}, {-1, 2}, {-1, 2}},
      {2, {0, 0}, {40, 40}, {31, 30}},  // field reach: 30 vertically, 30 + 1 horizontally
      {2, {1, 2}, {6, -4}, {7, -2}},
  };
  for (const Case& c : cases) {
    Geometry g = kInterior;
    g.rowStep = c.rowStep;
    g.vector = c.start;
    const Outcome out = RunStepSearch(GetParam(), g, Bowl(c.target));
    EXPECT_EQ(out.vector, c.expected) << "rowStep " << c.rowStep << " target (" << c.target.x << ", " << c.target.y
                                      << ")";
    EXPECT_EQ(out.misplaced, 0);
  }
}

TEST_P(StepSearchTest, FieldProcessingMovesVerticallyInWholeFieldLines) {
  // The bottom of the bowl on an odd line offset cannot be reached in field processing:
  // the search stops on a line of the same field next to it.
  for (const int32_t target : {5, -3, 1, 17}) {
    Geometry g = kInterior;
    g.rowStep = 2;
    const Outcome out = RunStepSearch(GetParam(), g, Bowl({0, target}));
    EXPECT_EQ(out.vector.x, 0);
    EXPECT_EQ(out.vector.y % 2, 0) << "target " << target;
    EXPECT_EQ(std::abs(out.vector.y - target), 1) << "target " << target;
  }
  // Step 1 exists only in frame processing.
  for (const int32_t rowStep : {1, 2}) {
    Geometry g = kInterior;
    g.rowStep = rowStep;
    const Outcome out = RunStepSearch(GetParam(), g, Spots(100, {{{0, 1}, 10}, {{0, -1}, 10}}));
    EXPECT_EQ(out.vector, (rowStep == 1 ? Position{0, 1} : Position{0, 0})) << "rowStep " << rowStep;
  }
}

TEST_P(StepSearchTest, FieldRefinementIsPlacedAroundTheColumnTheStepsEndedWith) {
  struct Case {
    const char* what;
    Landscape landscape;
    Position expected;
  };
  const Case cases[] = {
      // The steps end at (16, 0); both neighbours equally good: the second one, taken
      // around 16 and not around the accepted 15, wins the tie.
      {"tie", Spots(100, {{{16, 0}, 50}, {{15, 0}, 40}, {{17, 0}, 40}}), {17, 0}},
      {"left only", Spots(100, {{{16, 0}, 50}, {{15, 0}, 40}, {{17, 0}, 41}}), {15, 0}},
      {"right only", Spots(100, {{{16, 0}, 50}, {{15, 0}, 51}, {{17, 0}, 50}}), {17, 0}},
      // On the row the steps ended on, not the origin's.
      {"row", Spots(100, {{{16, 16}, 50}, {{15, 16}, 40}, {{15, 0}, 1}, {{17, 0}, 1}}), {15, 16}},
      // Around the origin when no step moved.
      {"origin", Spots(100, {{{-1, 0}, 99}}), {-1, 0}},
  };
  for (const Case& c : cases) {
    Geometry g = kInterior;
    g.rowStep = 2;
    const Outcome out = RunStepSearch(GetParam(), g, c.landscape);
    EXPECT_EQ(out.vector, c.expected) << c.what;
  }
}

TEST_P(StepSearchTest, KeepsEveryCandidateInsideThePlane) {
  // A bowl whose bottom lies beyond an edge pulls the search onto that edge: the last
  // column or line a block fits in is reached, the one beyond it is never read. Field
  // blocks are tested against 16 lines although they compare only 15 of them.
  struct Case {
    Geometry g;
    Position target;    // absolute position of the bowl's bottom
    Position expected;  // absolute position the search ends at
  };
  const Case cases[] = {
      {{64, 48, {20, 10}, {0, 0}, 1}, {-9, -9}, {0, 0}},    // left and top edges
      {{64, 48, {20, 10}, {0, 0}, 1}, {70, 60}, {48, 32}},  // right and bottom edges
      {{64, 48, {17, 1}, {0, 0}, 1}, {48, 32}, {48, 32}},   // exactly on the last position
      {{64, 48, {20, 10}, {0, 0}, 2}, {-9, -9}, {0, 0}},    // field: top edge at an even offset
      {{64, 48, {20, 1}, {0, 0}, 2}, {-9, -9}, {0, 1}},     // field 1 cannot reach line 0
      {{64, 48, {20, 1}, {0, 0}, 2}, {70, 60}, {48, 31}},   // 31 + 16 <= 48 < 33 + 16
      {{64, 48, {20, 10}, {0, 0}, 2}, {70, 60}, {48, 32}},
      {{20, 30, {2, 7}, {0, 0}, 1}, {9, 30}, {4, 14}},  // a narrow plane
  };
  for (const Case& c : cases) {
    const Position origin = Origin(c.g);
    const Landscape bowl = Bowl({c.target.x - origin.x, c.target.y - origin.y});
    const Outcome out = RunStepSearch(GetParam(), c.g, bowl);
    EXPECT_EQ(out.misplaced, 0);
    EXPECT_EQ((Position{c.g.block.x + out.vector.x, c.g.block.y + out.vector.y}), c.expected)
        << "target (" << c.target.x << ", " << c.target.y << "), rowStep " << c.g.rowStep;
  }
}

TEST_P(StepSearchTest, FieldRefinementSkipsColumnsOutsideThePlane) {
  struct Case {
    Geometry g;
    Landscape landscape;
    Position expected;
  };
  const Case cases[] = {
      // At the left edge only the right neighbour can be read.
      {{48, 48, {0, 16}, {0, 0}, 2}, Spots(100, {{{1, 0}, 100}}), {1, 0}},
      // At the right edge only the left one.
      {{48, 48, {32, 16}, {0, 0}, 2}, Spots(100, {{{-1, 0}, 100}}), {-1, 0}},
  };
  for (const Case& c : cases) {
    const Outcome out = RunStepSearch(GetParam(), c.g, c.landscape);
    EXPECT_EQ(out.misplaced, 0);
    EXPECT_EQ(out.vector, c.expected);
  }
}

TEST_P(StepSearchTest, APlaneSmallerThanABlockReadsNothing) {
  struct Case {
    int32_t width;
    int32_t height;
    int32_t rowStep;
  };
  // A field plane of 15 lines is left out: its origin block (lines 0, 2, ..., 14) is
  // readable, and the refinement, which tests columns only, compares its neighbours.
  const Case cases[] = {{15, 40, 1}, {15, 40, 2}, {40, 15, 1}, {15, 15, 1}, {15, 15, 2}};
  for (const Case& c : cases) {
    std::vector<ScriptedKernel::Call> calls;
    const Outcome out =
        RunStepSearch(GetParam(), {c.width, c.height, {0, 0}, {0, 0}, c.rowStep}, Spots(77, {}, 0), &calls);
    EXPECT_TRUE(calls.empty()) << c.width << " x " << c.height << " rowStep " << c.rowStep;
    EXPECT_EQ(out.vector, (Position{0, 0}));
    EXPECT_EQ(out.sad, 77);
  }
}

TEST_P(StepSearchTest, FirstStepVisitsOnlyNeighboursInsideThePlane) {
  // Nothing better than the origin: the first step's calls are its neighbours inside the
  // plane, in visiting order, each with the origin's SAD as the limit.
  struct Case {
    Position origin;
    std::vector<Position> first;
  };
  const Case cases[] = {
      {{0, 0}, {{16, 0}, {0, 16}, {16, 16}}},
      {{32, 0}, {{-16, 0}, {-16, 16}, {0, 16}}},
      {{0, 32}, {{0, -16}, {16, -16}, {16, 0}}},
      {{32, 32}, {{-16, -16}, {0, -16}, {-16, 0}}},
      {{16, 16}, {{-16, -16}, {0, -16}, {16, -16}, {-16, 0}, {16, 0}, {-16, 16}, {0, 16}, {16, 16}}},
      {{15, 16}, {{0, -16}, {16, -16}, {16, 0}, {0, 16}, {16, 16}}},
  };
  for (const Case& c : cases) {
    std::vector<ScriptedKernel::Call> calls;
    const Geometry g{48, 48, c.origin, {0, 0}, 1};
    RunStepSearch(GetParam(), g, Spots(100, {}), &calls);
    ASSERT_GE(calls.size(), c.first.size());
    for (size_t i = 0; i < c.first.size(); ++i) {
      const Position offset{calls[i].candidate.x - c.origin.x, calls[i].candidate.y - c.origin.y};
      EXPECT_EQ(offset, c.first[i]) << "origin (" << c.origin.x << ", " << c.origin.y << "), call " << i;
      EXPECT_EQ(calls[i].limit, 100);
    }
    // The next call belongs to step 8.
    if (calls.size() > c.first.size()) {
      const auto& next = calls[c.first.size()].candidate;
      EXPECT_LE(std::abs(next.x - c.origin.x), 8);
      EXPECT_LE(std::abs(next.y - c.origin.y), 8);
    }
  }
}

TEST_P(StepSearchTest, PassesTheBestSadSoFarAsTheLimit) {
  std::vector<ScriptedKernel::Call> calls;
  RunStepSearch(GetParam(), kInterior, Spots(100, {{{0, -16}, 70}, {{16, 0}, 40}, {{0, 16}, 90}}), &calls);
  ASSERT_GE(calls.size(), 8u);
  const int32_t limits[8] = {100, 100, 70, 70, 70, 40, 40, 40};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(calls[i].limit, limits[i]) << "call " << i;
}

// The interior shortcut leaves out the bounds tests; it must give what the bounds-tested
// search gives, from every origin, including the first and last origins it covers. The
// planes are exactly as large as the searches may read (the sanitizer build checks that).
TEST(StepSearchShortcutTest, MatchesTheBoundsTestedSearchOnRealPlanes) {
  const uint32_t seed = motion_test::TestSeed(20240611);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  constexpr int32_t kWidth = 96;
  constexpr int32_t kHeight = 82;

  // Random texture, and ramps falling toward each corner (a constant block then slides
  // as far as it can toward that corner, to the edge of the shortcut's range).
  std::vector<std::vector<uint8_t>> planes;
  planes.push_back(motion_test::RandomPlane(kWidth, kHeight, random));
  for (int corner = 0; corner < 4; ++corner) {
    std::vector<uint8_t> ramp(kWidth * kHeight);
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        const int32_t dx = (corner & 1) != 0 ? kWidth - 1 - x : x;
        const int32_t dy = (corner & 2) != 0 ? kHeight - 1 - y : y;
        ramp[static_cast<size_t>(y * kWidth + x)] = static_cast<uint8_t>(dx + dy);
      }
    }
    planes.push_back(ramp);
  }
  const std::vector<uint8_t> constant(kWidth * kHeight, 0);
  const std::vector<uint8_t> texture = motion_test::RandomPlane(kWidth, kHeight, random);

  for (const int32_t rowStep : {1, 2}) {
    const SearchContext context = ReferenceContext(kWidth, rowStep);
    for (size_t p = 0; p < planes.size(); ++p) {
      const std::vector<uint8_t>& ref = planes[p];
      const std::vector<uint8_t>& cur = p == 0 ? texture : constant;
      for (int32_t oy = 0; oy + 16 <= kHeight; ++oy) {
        for (int32_t ox = 0; ox + 16 <= kWidth; ++ox) {
          const uint8_t* curBlock = cur.data() + 40 * kWidth + 40;
          const uint8_t* refOrigin = ref.data() + oy * kWidth + ox;
          const int32_t bestSad = BlockSad16(curBlock, refOrigin, context.sadStride, INT32_MAX, context.sadRows);
          Position fast{0, 0};
          Position checked{0, 0};
          const int32_t fastSad = SearchBlockVector(context, curBlock, refOrigin, kWidth, kHeight, &fast.x, &fast.y, ox,
                                                    oy, bestSad, rowStep);
          const int32_t checkedSad = SearchBlockVectorBounded(context, curBlock, refOrigin, kWidth, kHeight, &checked.x,
                                                              &checked.y, ox, oy, bestSad, rowStep);
          ASSERT_EQ(fast, checked) << "plane " << p << " origin (" << ox << ", " << oy << ") rowStep " << rowStep;
          ASSERT_EQ(fastSad, checkedSad);
        }
      }
    }
  }
}

TEST(StepSearchShortcutTest, StaysInsideThePlaneAtTheEdgesOfItsRange) {
  // Bowls beyond each corner pull the search as far out as it goes. From the first and
  // last origins the shortcut covers, that is 31 pixels, exactly onto the plane's edges;
  // from the origins one pixel further out the search must stop at the edge instead.
  constexpr int32_t kWidth = 80;
  constexpr int32_t kHeight = 79;
  constexpr Position kLow{31, 31};
  constexpr Position kHigh{kWidth - 47, kHeight - 47};
  const Position origins[] = {
      kLow, kHigh, {kLow.x - 1, kLow.y}, {kLow.x, kLow.y - 1}, {kHigh.x + 1, kHigh.y}, {kHigh.x, kHigh.y + 1}};
  for (const int32_t rowStep : {1, 2}) {
    for (const Position origin : origins) {
      for (const Position pull : {Position{-40, -40}, Position{40, 40}, Position{-40, 40}, Position{40, -40}}) {
        SCOPED_TRACE(::testing::Message() << "origin (" << origin.x << ", " << origin.y << ") pull (" << pull.x << ", "
                                          << pull.y << ") rowStep " << rowStep);
        const Geometry g{kWidth, kHeight, origin, {0, 0}, rowStep};
        const Outcome out = RunStepSearch(&SearchBlockVector, g, Bowl(pull));
        const Outcome checked = RunStepSearch(&SearchBlockVectorBounded, g, Bowl(pull));
        EXPECT_EQ(out.misplaced, 0);
        EXPECT_EQ(out.vector, checked.vector);
        if (origin == kLow || origin == kHigh) {
          EXPECT_EQ(std::abs(out.vector.x), 31);
          EXPECT_EQ(std::abs(out.vector.y), rowStep == 1 ? 31 : 30);
        }
      }
    }
  }
}

// The exhaustive search.

TEST(FullSearchTest, FindsTheBestCandidateOfTheWindowOnly) {
  struct Case {
    int32_t range;
    Position spot;
    Position expected;
  };
  const Case cases[] = {
      {32, {32, 32}, {32, 32}},   {32, {-32, -32}, {-32, -32}},
      {32, {32, -32}, {32, -32}}, {32, {33, 0}, {0, 0}},  // outside the window
      {40, {32, 0}, {32, 0}},                             // ranges above 32 count as 32
      {40, {36, 0}, {0, 0}},      {12, {-12, 12}, {-12, 12}},
      {12, {13, 0}, {0, 0}},      {0, {1, 0}, {0, 0}},  // range 0: the origin alone
      {-5, {1, 0}, {0, 0}},                             // a negative range scans the origin alone too
  };
  for (const Case& c : cases) {
    const Geometry g{160, 160, {56, 60}, {4, -4}, 1};
    const Outcome out = RunFullSearch(g, c.range, Spots(100, {{c.spot, 10}}));
    EXPECT_EQ(out.vector, (Position{4 + c.expected.x, -4 + c.expected.y}))
        << "range " << c.range << " spot (" << c.spot.x << ", " << c.spot.y << ")";
    EXPECT_EQ(out.sad, (c.expected == Position{0, 0} ? 100 : 10));
    EXPECT_EQ(out.misplaced, 0);
  }
}

TEST(FullSearchTest, TiesGoToTheCandidateScannedLater) {
  struct Case {
    Position first;
    Position second;
    Position expected;
  };
  const Case cases[] = {
      {{-5, -3}, {5, -3}, {5, -3}},  // same row: further right
      {{5, -3}, {-5, 4}, {-5, 4}},   // lower row, although further left
      {{0, 0}, {-1, 0}, {0, 0}},     // the origin itself, scanned after (-1, 0)
  };
  for (const Case& c : cases) {
    const Geometry g{160, 160, {64, 64}, {0, 0}, 1};
    const Outcome out =
        RunFullSearch(g, 8, Spots(c.first == Position{0, 0} ? 10 : 100, {{c.first, 10}, {c.second, 10}}));
    EXPECT_EQ(out.vector, c.expected);
  }
}

TEST(FullSearchTest, ClipsTheWindowToThePlane) {
  // A bowl beyond the plane: the search ends on the last position of the clipped window.
  struct Case {
    Geometry g;
    int32_t range;
    Position target;    // absolute
    Position expected;  // absolute
  };
  const Case cases[] = {
      {{64, 48, {10, 5}, {0, 0}, 1}, 32, {-20, -20}, {0, 0}},
      {{64, 48, {10, 5}, {0, 0}, 1}, 32, {90, 90}, {42, 32}},  // window right edge 32, plane bottom
      {{64, 48, {40, 20}, {0, 0}, 1}, 32, {90, 90}, {48, 32}},
      {{64, 48, {40, 20}, {0, 0}, 2}, 32, {90, 90}, {48, 32}},  // even from the even top edge
      {{64, 47, {40, 20}, {0, 0}, 2}, 32, {90, 90}, {48, 30}},  // bottom edge 11 is not on the grid
      {{64, 48, {40, 21}, {0, 0}, 2}, 32, {90, 90}, {48, 32}},  // top edge -21: odd offsets
      {{64, 48, {40, 21}, {0, 0}, 2}, 32, {-9, -9}, {8, 0}},
      {{15, 48, {0, 0}, {0, 0}, 1}, 32, {0, 0}, {0, 0}},  // no column fits: nothing scanned
  };
  for (const Case& c : cases) {
    const Position origin = Origin(c.g);
    const Outcome out = RunFullSearch(c.g, c.range, Bowl({c.target.x - origin.x, c.target.y - origin.y}));
    EXPECT_EQ(out.misplaced, 0);
    EXPECT_EQ((Position{origin.x + out.vector.x, origin.y + out.vector.y}), c.expected)
        << "origin (" << origin.x << ", " << origin.y << ") rowStep " << c.g.rowStep;
  }
}

TEST(FullSearchTest, ScansLinesInRowStepsFromTheTopEdge) {
  struct Case {
    int32_t originY;
    int32_t range;
    int32_t rowStep;
    int32_t height;
    std::vector<int32_t> lines;  // vertical offsets scanned, top to bottom
  };
  const Case cases[] = {
      {1, 10, 2, 64, {-1, 1, 3, 5, 7, 9}},  // field 1 near the top: odd offsets, origin not scanned
      {0, 10, 2, 64, {0, 2, 4, 6, 8, 10}},        {12, 10, 2, 64, {-10, -8, -6, -4, -2, 0, 2, 4, 6, 8, 10}},
      {3, 4, 1, 64, {-3, -2, -1, 0, 1, 2, 3, 4}}, {1, 10, 2, 24, {-1, 1, 3, 5, 7}},  // bottom edge 7: 1 + 7 + 16 = 24
      {9, 10, 2, 24, {-9, -7, -5, -3, -1}},                                          // bottom edge -1
  };
  for (const Case& c : cases) {
    std::vector<ScriptedKernel::Call> calls;
    const Geometry g{48, c.height, {16, c.originY}, {0, 0}, c.rowStep};
    RunFullSearch(g, c.range, Spots(100, {}), &calls);
    std::vector<int32_t> lines;
    for (const auto& call : calls) {
      const int32_t t = call.candidate.y - c.originY;
      if (lines.empty() || lines.back() != t) lines.push_back(t);
    }
    EXPECT_EQ(lines, c.lines) << "originY " << c.originY << " rowStep " << c.rowStep;
  }
}

TEST(FullSearchTest, RealPlanesFindTheCopiedBlock) {
  const uint32_t seed = motion_test::TestSeed(7);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  constexpr int32_t kWidth = 100;
  constexpr int32_t kHeight = 90;
  struct Case {
    int32_t rowStep;
    Position origin;
    Position copyAt;  // absolute position of the block's exact copy in the reference
  };
  const Case cases[] = {
      {1, {40, 40}, {72, 8}},  {1, {40, 40}, {8, 72}}, {1, {0, 0}, {30, 17}},
      {2, {40, 40}, {70, 10}}, {2, {50, 1}, {21, 0}},  // odd top edge reaches line 0
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> cur = motion_test::RandomPlane(kWidth, kHeight, random);
    std::vector<uint8_t> ref = motion_test::RandomPlane(kWidth, kHeight, random);
    const uint8_t* curBlock = cur.data() + 30 * kWidth + 30;
    for (int32_t y = 0; y < 16; ++y) {
      for (int32_t x = 0; x < 16; ++x) {
        ref[static_cast<size_t>((c.copyAt.y + y) * kWidth + c.copyAt.x + x)] = curBlock[y * kWidth + x];
      }
    }
    const SearchContext context = ReferenceContext(kWidth, c.rowStep);
    const uint8_t* refOrigin = ref.data() + c.origin.y * kWidth + c.origin.x;
    const int32_t bestSad = BlockSad16(curBlock, refOrigin, context.sadStride, INT32_MAX, context.sadRows);
    Position v{0, 0};
    const int32_t sad = SearchBlockFull(context, curBlock, refOrigin, kWidth, kHeight, &v.x, &v.y, c.origin.x,
                                        c.origin.y, bestSad, c.rowStep, 32);
    EXPECT_EQ(sad, 0);
    EXPECT_EQ(v, (Position{c.copyAt.x - c.origin.x, c.copyAt.y - c.origin.y}));
  }
}

}  // namespace
}  // namespace kalvento
