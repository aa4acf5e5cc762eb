// SPDX-License-Identifier: LGPL-2.1-or-later
// Motion field estimation: block grid and entry order, the search policy, the running
// total and the scene-cut limit.
#include "modes/motion/motion_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "dsp/block_sad.h"
#include "dsp/luma_plane.h"
#include "modes/motion/search.h"
#include "motion_fixtures.h"

namespace kalvento {
namespace {

using motion_test::Position;
using motion_test::ScriptedKernel;

constexpr int32_t kUnwritten = 0x7EADBEEF;

// The block grid as the entries are ordered: field, block row, block column.
struct Grid {
  int32_t width;
  int32_t height;
  int32_t rowStep;

  int32_t columns() const { return width / 16; }
  int32_t rows() const { return height / 16; }
  int32_t blocks() const { return rowStep * columns() * rows(); }
  // The first pixel of the block of entry k.
  Position BlockOf(int32_t k) const {
    const int32_t perField = columns() * rows();
    const int32_t f = k / perField;
    const int32_t inField = k % perField;
    return {16 * (inField % columns()), 16 * (inField / columns()) + f};
  }
  int32_t EntryOf(Position block) const {
    const int32_t f = rowStep == 2 ? block.y % 2 : 0;
    return (f * rows() + block.y / 16) * columns() + block.x / 16;
  }
  // Whether the searches may move the block to `block + v` (they test 16 lines, in field
  // processing too).
  bool Inside(Position block, Position v) const {
    const Position p{block.x + v.x, block.y + v.y};
    return p.x >= 0 && p.x + 16 <= width && p.y >= 0 && p.y + 16 <= height;
  }
};

struct Field {
  std::vector<int32_t> x;
  std::vector<int32_t> y;
  explicit Field(int32_t width, int32_t height)
      : x(static_cast<size_t>(MotionFieldEntries(width, height)), kUnwritten),
        y(static_cast<size_t>(MotionFieldEntries(width, height)), kUnwritten) {}
  Position at(int32_t k) const { return {x[static_cast<size_t>(k)], y[static_cast<size_t>(k)]}; }
};

// Runs the estimation over a scripted kernel whose cost for block b at vector v is
// landscape(b, v).
struct Estimate {
  int32_t cut;
  int32_t misplaced;
  std::vector<ScriptedKernel::Call> calls;
};

Estimate RunEstimate(const Grid& grid, MotionState& state, Field& field, int32_t sadThreshold, int32_t scLevel,
                     const std::function<int32_t(Position block, Position v)>& landscape) {
  ScriptedKernel kernel(grid.width, grid.height, [&](Position b, Position c) {
    return landscape(b, {c.x - b.x, c.y - b.y});
  });
  const int32_t cut = EstimateMotionField(kernel.dsp(), &state, kernel.cur(), kernel.ref(), field.x.data(),
                                          field.y.data(), grid.width, grid.height, sadThreshold, grid.rowStep, scLevel);
  return {cut, kernel.misplaced(), kernel.calls()};
}

// Cost 0 at the block's target vector, growing with the distance from it: the first
// search walks straight there (separable, so each step gets as close as it can on both
// axes) and, the difference being 0, no other search follows.
int32_t TowardTarget(Position v, Position target) { return std::abs(v.x - target.x) + std::abs(v.y - target.y); }

TEST(MotionFieldTest, BlockParametersFollowTheRowStep) {
  struct Case {
    Grid grid;
    int32_t stride;
    int32_t rows;
  };
  const Case cases[] = {{{720, 480, 2}, 1440, 8}, {{720, 576, 1}, 720, 16}, {{100, 75, 1}, 100, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.grid.width << " x " << c.grid.height << " rowStep " << c.grid.rowStep);
    MotionState state;
    Field field(c.grid.width, c.grid.height);
    const Estimate e = RunEstimate(c.grid, state, field, 0, 50, [](Position, Position) { return 0; });
    ASSERT_FALSE(e.calls.empty());
    EXPECT_EQ(e.misplaced, 0);
    // Every call, the first one (the zero vector's SAD) and the searches' included.
    for (size_t i = 0; i < e.calls.size(); ++i) {
      ASSERT_EQ(e.calls[i].stride, c.stride) << "call " << i;
      ASSERT_EQ(e.calls[i].rows, c.rows) << "call " << i;
    }
  }
}

TEST(MotionFieldTest, EntriesGoFieldByFieldRowByRow) {
  // Each block is pulled to a vector of its own, a first-step neighbour chosen from its
  // column, row and field; the entries must hold them in field, row, column order. Sizes
  // that are not multiples of 16 keep the whole blocks only.
  const Grid grids[] = {{720, 480, 2}, {720, 576, 1}, {64, 48, 1}, {100, 75, 1}, {17, 480, 2}, {48, 480, 2}};
  for (const Grid& grid : grids) {
    SCOPED_TRACE(::testing::Message() << grid.width << " x " << grid.height << " rowStep " << grid.rowStep);
    const int32_t perField = grid.columns() * grid.rows();
    // The target of a block: one of the nine offsets of the first step, chosen by
    // position and field, skipping those the bounds forbid (the zero vector is always
    // allowed: it is where the search starts).
    auto target = [&](Position block) {
      const int32_t f = grid.rowStep == 2 ? block.y % 2 : 0;
      const int32_t pick = block.x / 16 + 3 * (block.y / 16) + 5 * f;
      for (int32_t i = 0; i < 9; ++i) {
        const int32_t n = (pick + i) % 9;
        const Position v{16 * (n % 3 - 1), 16 * (n / 3 - 1)};
        if ((v.x == 0 && v.y == 0) || grid.Inside(block, v)) return v;
      }
      return Position{0, 0};
    };
    Field field(grid.width, grid.height);
    MotionState state{1000000};  // no cut
    const Estimate e = RunEstimate(grid, state, field, 0, 1,
                                   [&](Position b, Position v) { return TowardTarget(v, target(b)) == 0 ? 0 : 1000; });
    ASSERT_EQ(e.cut, 0);
    EXPECT_EQ(e.misplaced, 0);
    for (int32_t k = 0; k < grid.blocks(); ++k) {
      ASSERT_EQ(field.at(k), target(grid.BlockOf(k))) << "entry " << k;
    }
    // Frame processing fills the first half only.
    for (size_t k = static_cast<size_t>(grid.blocks()); k < field.x.size(); ++k) {
      ASSERT_EQ(field.x[k], kUnwritten) << "entry " << k;
      ASSERT_EQ(field.y[k], kUnwritten) << "entry " << k;
    }
    if (grid.width == 720 && grid.height == 480) {
      EXPECT_EQ(perField, 1350);
      EXPECT_EQ(grid.BlockOf(1349), (Position{704, 464}));
      EXPECT_EQ(grid.BlockOf(1350), (Position{0, 1}));
      EXPECT_EQ(grid.BlockOf(2699), (Position{704, 465}));
    }
  }
}

// Vectors whose lengths add up to `total`, given to blocks in entry order, each block kept well inside the frame so
// that it reaches its vector freely.
std::vector<Position> VectorsTotalling(const Grid& grid, int32_t total, int32_t* lastBlock) {
  std::vector<Position> vectors(static_cast<size_t>(grid.blocks()), Position{0, 0});
  int32_t left = total;
  *lastBlock = -1;
  for (int32_t k = 0; k < grid.blocks() && left > 0; ++k) {
    const Position b = grid.BlockOf(k);
    if (b.x < 32 || b.y < 32 || b.x + 16 + 32 > grid.width || b.y + 16 + 32 > grid.height) continue;
    const int32_t length = left < 40 ? left : 40;
    const int32_t down = 2 * (length / 4);  // even, as field processing needs
    const int32_t sign = k % 2 == 0 ? 1 : -1;
    vectors[static_cast<size_t>(k)] = {sign * (length - down), -sign * down};
    left -= length;
    *lastBlock = k;
  }
  return vectors;
}

TEST(MotionFieldTest, SceneCutWhenTheTotalPassesTheLimit) {
  struct Case {
    Grid grid;
    int32_t scLevel;
    int32_t previous;
    int32_t total;  // the frame's vector lengths added up
    bool cut;
  };
  const Case cases[] = {
      // 720 x 480 / 20 - 10 = 17270
      {{720, 480, 2}, 20, -10, 17270, false},
      {{720, 480, 2}, 20, -10, 17271, true},
      // 720 x 576 / 20 + 5000 = 25736
      {{720, 576, 1}, 20, 5000, 25736, false},
      {{720, 576, 1}, 20, 5000, 25737, true},
      // scLevel 1: the area itself; 0 (below the range) counts as 1
      {{160, 160, 1}, 1, -25000, 600, false},
      {{160, 160, 1}, 1, -25000, 601, true},
      {{160, 160, 1}, 0, -25000, 601, true},
      {{160, 160, 1}, 0, -25000, 600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.grid.width << " x " << c.grid.height << " scLevel " << c.scLevel << " total "
                                      << c.total);
    int32_t lastBlock = 0;
    const std::vector<Position> vectors = VectorsTotalling(c.grid, c.total, &lastBlock);
    ASSERT_GE(lastBlock, 0);
    MotionState state{c.previous};
    Field field(c.grid.width, c.grid.height);
    const Estimate e = RunEstimate(c.grid, state, field, 0, c.scLevel, [&](Position b, Position v) {
      return TowardTarget(v, vectors[static_cast<size_t>(c.grid.EntryOf(b))]);
    });
    EXPECT_EQ(e.cut, c.cut ? 1 : 0);
    EXPECT_EQ(e.misplaced, 0);
    if (c.cut) {
      // Declared at the block whose vector passed the limit, and no total is kept. Blocks
      // are searched a few of a row at a time: none after the cut block's group is
      // searched or written.
      EXPECT_EQ(state.previousMotionTotal, c.previous);
      const int32_t column = lastBlock % c.grid.columns();
      const int32_t groupEnd = lastBlock - column % kSideBySide + kSideBySide;
      const int32_t end = std::min(groupEnd, lastBlock - column + c.grid.columns());
      EXPECT_EQ(e.calls.back().block, c.grid.BlockOf(end - 1));
      EXPECT_EQ(field.at(lastBlock), vectors[static_cast<size_t>(lastBlock)]);
      EXPECT_EQ(field.x[static_cast<size_t>(end)], kUnwritten);
    } else {
      EXPECT_EQ(state.previousMotionTotal, c.total);
      for (int32_t k = 0; k < c.grid.blocks(); ++k) {
        ASSERT_EQ(field.at(k), vectors[static_cast<size_t>(k)]) << "entry " << k;
      }
    }
  }
}

TEST(MotionFieldTest, SceneCutLimitEdges) {
  // No block at all: nothing is tested, the total is 0. A single block, however still,
  // is a cut when the area divided by scLevel is below 10 right after a restart.
  struct Case {
    Grid grid;
    int32_t scLevel;
    int32_t cut;
  };
  const Case cases[] = {
      {{15, 15, 1}, 50, 0},  // limit 4 - 10, but no block
      {{15, 480, 2}, 50, 0},
      {{16, 16, 1}, 50, 1},  // limit 5 - 10 = -5 < 0
      {{16, 16, 1}, 25, 0},  // limit 10 - 10 = 0: a total of 0 is not above it
  };
  for (const Case& c : cases) {
    MotionState state;  // as after a restart
    ASSERT_EQ(state.previousMotionTotal, -10);
    Field field(c.grid.width, c.grid.height);
    const Estimate e = RunEstimate(c.grid, state, field, 0, c.scLevel,
                                   [](Position, Position v) { return v.x == 0 && v.y == 0 ? 0 : 1000; });
    EXPECT_EQ(e.cut, c.cut) << c.grid.width << " x " << c.grid.height << " scLevel " << c.scLevel;
    EXPECT_EQ(state.previousMotionTotal, c.cut ? -10 : 0);
  }
}

// The search policy, seen on one block of a 192 x 112 frame (at 32, 32); every other
// block stays still.
class SearchPolicyTest : public ::testing::Test {
 protected:
  static constexpr Grid kGrid{192, 112, 1};
  static constexpr Position kBlock{32, 32};
  static constexpr int32_t kEntry = 2 * 12 + 2;

  Position Run(int32_t sadThreshold, const std::function<int32_t(Position v)>& landscape, int32_t rowStep = 1) {
    MotionState state{1000000};  // no cut
    Grid grid = kGrid;
    grid.rowStep = rowStep;
    Field field(grid.width, grid.height);
    const Estimate e = RunEstimate(grid, state, field, sadThreshold, 1, [&](Position b, Position v) {
      if (b == kBlock) return landscape(v);
      return v.x == 0 && v.y == 0 ? 0 : 100000;
    });
    EXPECT_EQ(e.cut, 0);
    EXPECT_EQ(e.misplaced, 0);
    return field.at(kEntry);
  }
};

TEST_F(SearchPolicyTest, SearchesAgainWhileTheDifferenceStaysAboveTheThreshold) {
  // A slope falling to the right without end: each step-halving search moves 31 pixels
  // (the difference falling by 310), the exhaustive search then 32 more (its range of
  // 2 x 93 capped at 32).
  auto slope = [](Position v) { return 10000 - 10 * v.x + 10 * std::abs(v.y); };
  struct Case {
    int32_t threshold;
    int32_t expectedX;
  };
  const Case cases[] = {
      {9690, 31},  // the first search ends exactly at the threshold: done
      {9689, 62}, {9380, 62}, {9379, 93}, {9070, 93}, {9069, 125},  // after the third search the exhaustive one
      {0, 125},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.threshold, slope), (Position{c.expectedX, 0})) << "threshold " << c.threshold;
  }
}

TEST_F(SearchPolicyTest, ExhaustiveWindowIsTwiceTheLargerComponent) {
  // A valley at (-6, 4) that the step-halving searches end in, and two pits they never
  // visit: (6, 4) at 12 columns from the valley and (7, 4) at 13. The window reaches the
  // first only.
  auto valley = [](Position v) {
    if (v == Position{6, 4}) return 100;
    if (v == Position{7, 4}) return 50;
    return 5000 + 100 * (std::abs(v.x + 6) + std::abs(v.y - 4));
  };
  EXPECT_EQ(Run(0, valley), (Position{6, 4}));
}

TEST_F(SearchPolicyTest, OnlyAFirstSearchThatFindsNoMovementEndsTheBlock) {
  // The second search returns to the zero vector (tied with (16, 0)); the third search
  // still runs and comes back to (16, 0), and the exhaustive search around it finds the
  // pit at (36, 0), out of the step-halving search's reach.
  auto landscape = [](Position v) {
    if (v == Position{0, 0} || v == Position{16, 0}) return 5000;
    if (v == Position{36, 0}) return 100;
    return 9000;
  };
  EXPECT_EQ(Run(0, landscape), (Position{36, 0}));
}

TEST_F(SearchPolicyTest, TheFirstSearchRunsWhateverTheZeroVectorsDifference) {
  // A flat landscape: every candidate ties, so each step moves to its last neighbour.
  auto flat = [](Position) { return 0; };
  EXPECT_EQ(Run(9900, flat, 1), (Position{31, 31}));
  EXPECT_EQ(Run(9900, flat, 2), (Position{31, 30}));  // the refinement's right neighbour ties too
}

// Real planes on odd sizes: every vector keeps its whole block inside the frame, and the
// entries beyond the grid are left alone. The planes and arrays are exactly as large as
// the sizes require (the sanitizer build checks every access).
TEST(MotionFieldTest, RealPlanesKeepEveryVectorInsideTheFrame) {
  const uint32_t seed = motion_test::TestSeed(99);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  const Grid grids[] = {{100, 75, 1}, {17, 480, 2}, {720, 480, 2}, {33, 47, 1}, {15, 15, 1}, {16, 480, 2}};
  for (const Grid& grid : grids) {
    SCOPED_TRACE(::testing::Message() << grid.width << " x " << grid.height);
    // A smooth pattern moving by (3, -2), with noise.
    std::vector<uint8_t> cur(static_cast<size_t>(grid.width) * static_cast<size_t>(grid.height));
    std::vector<uint8_t> ref(cur.size());
    std::uniform_int_distribution<int> noise(-3, 3);
    auto pattern = [](int32_t x, int32_t y) { return 128 + ((x * 7 + y * 5) % 64) - ((x * y) % 37); };
    for (int32_t y = 0; y < grid.height; ++y) {
      for (int32_t x = 0; x < grid.width; ++x) {
        cur[static_cast<size_t>(y * grid.width + x)] = static_cast<uint8_t>(pattern(x + 3, y - 2) + noise(random));
        ref[static_cast<size_t>(y * grid.width + x)] = static_cast<uint8_t>(pattern(x, y) + noise(random));
      }
    }
    Field field(grid.width, grid.height);
    MotionState state{1000000};
    for (const int32_t threshold : {0, 2000}) {
      ASSERT_EQ(EstimateMotionField(Dsp{}, &state, cur.data(), ref.data(), field.x.data(), field.y.data(), grid.width,
                                    grid.height, threshold, grid.rowStep, 1),
                0);
      for (int32_t k = 0; k < grid.blocks(); ++k) {
        const Position b = grid.BlockOf(k);
        const Position v = field.at(k);
        const int32_t lastLine = b.y + (grid.rowStep == 2 ? 14 : 15);
        ASSERT_TRUE(b.x + v.x >= 0 && b.x + v.x + 15 <= grid.width - 1 && b.y + v.y >= 0 &&
                    lastLine + v.y <= grid.height - 1)
            << "entry " << k << " vector (" << v.x << ", " << v.y << ")";
      }
      for (size_t k = static_cast<size_t>(grid.blocks()); k < field.x.size(); ++k) ASSERT_EQ(field.x[k], kUnwritten);
    }
  }
}

// A filter instance keeps its own MotionState, and two instances may take turns on one
// thread: the estimation must read and write only the state it is handed. Two clips of
// their own sizes and motion, each with frames the previous total lets through and frames
// it cuts, estimated frame by frame taking turns, give what each gives alone.
struct Clip {
  const char* name;
  int32_t width;
  int32_t height;
  int32_t rowStep;
  std::vector<Position> motion;  // per frame, how far the content moves from the reference
};

// Smooth content, which the searches follow to its motion; `seed` shifts the pattern.
uint8_t ClipTexture(int32_t x, int32_t y, int32_t seed) {
  const double v = 128 + 60 * std::sin((x + seed) / 6.0) * std::cos(y / 8.0) + 40 * std::sin((x + 2 * y) / 13.0);
  return static_cast<uint8_t>(v);
}

struct ClipFrame {
  int32_t cut;
  int32_t total;  // previousMotionTotal afterwards
  Field field;
};

// Frame `i` of the clip: the reference and the current plane (the reference content moved
// by the frame's motion), estimated with `state`.
ClipFrame EstimateClipFrame(const Clip& clip, int32_t i, MotionState& state) {
  const size_t size = static_cast<size_t>(clip.width) * static_cast<size_t>(clip.height);
  std::vector<uint8_t> cur(size);
  std::vector<uint8_t> ref(size);
  const Position m = clip.motion[static_cast<size_t>(i)];
  for (int32_t y = 0; y < clip.height; ++y) {
    for (int32_t x = 0; x < clip.width; ++x) {
      const size_t at = static_cast<size_t>(y) * static_cast<size_t>(clip.width) + static_cast<size_t>(x);
      ref[at] = ClipTexture(x, y, clip.width + i);
      cur[at] = ClipTexture(x - m.x, y - m.y, clip.width + i);
    }
  }
  ClipFrame frame{0, 0, Field(clip.width, clip.height)};
  frame.cut = EstimateMotionField(Dsp{}, &state, cur.data(), ref.data(), frame.field.x.data(), frame.field.y.data(),
                                  clip.width, clip.height, 0, clip.rowStep, 50);
  frame.total = state.previousMotionTotal;
  return frame;
}

void ExpectSameFrame(const ClipFrame& found, const ClipFrame& alone) {
  EXPECT_EQ(found.cut, alone.cut);
  EXPECT_EQ(found.total, alone.total);
  EXPECT_EQ(found.field.x, alone.field.x);
  EXPECT_EQ(found.field.y, alone.field.y);
}

TEST(MotionFieldTest, StatesTakingTurnsGiveWhatEachGivesAlone) {
  const Clip clips[] = {
      {"frames", 96, 96, 1, {{1, 0}, {3, 2}, {8, 6}, {5, 3}, {0, 0}, {9, -7}}},
      {"fields", 64, 96, 2, {{-2, 0}, {6, 4}, {1, 2}, {12, -8}, {4, 2}, {0, 0}}},
  };
  std::vector<ClipFrame> alone[2];
  for (int32_t c = 0; c < 2; ++c) {
    MotionState state;
    for (int32_t i = 0; i < static_cast<int32_t>(clips[c].motion.size()); ++i) {
      alone[c].push_back(EstimateClipFrame(clips[c], i, state));
    }
  }
  // The clips are only a test of the states if they need them: each has cut and uncut
  // frames, and some answer that a fresh state would change.
  for (int32_t c = 0; c < 2; ++c) {
    SCOPED_TRACE(clips[c].name);
    int32_t cuts = 0;
    bool carried = false;
    for (int32_t i = 0; i < static_cast<int32_t>(alone[c].size()); ++i) {
      cuts += alone[c][static_cast<size_t>(i)].cut;
      MotionState fresh;
      carried = carried || EstimateClipFrame(clips[c], i, fresh).cut != alone[c][static_cast<size_t>(i)].cut;
    }
    ASSERT_GT(cuts, 0);
    ASSERT_LT(cuts, static_cast<int32_t>(alone[c].size()));
    ASSERT_TRUE(carried);
  }

  MotionState states[2];
  for (size_t i = 0; i < clips[0].motion.size(); ++i) {
    for (int32_t c = 0; c < 2; ++c) {
      SCOPED_TRACE(::testing::Message() << clips[c].name << ", frame " << i);
      ExpectSameFrame(EstimateClipFrame(clips[c], static_cast<int32_t>(i), states[c]), alone[c][i]);
    }
  }

  // One state shared by both clips carries each clip's totals into the other's limits and
  // changes some answer: what keeping them apart guards against.
  MotionState shared;
  bool differs = false;
  for (size_t i = 0; i < clips[0].motion.size(); ++i) {
    for (int32_t c = 0; c < 2; ++c) {
      const ClipFrame f = EstimateClipFrame(clips[c], static_cast<int32_t>(i), shared);
      differs = differs || f.cut != alone[c][i].cut || f.total != alone[c][i].total;
    }
  }
  EXPECT_TRUE(differs);
}

}  // namespace
}  // namespace kalvento
