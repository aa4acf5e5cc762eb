// SPDX-License-Identifier: LGPL-2.1-or-later
// The motion searches and the motion field at every instruction-set level and with any
// band runner give what the one-by-one scan with the table kernel gives: vectors,
// differences, the scene-cut answer and the motion total kept. Flat planes make every
// candidate tie, so the order of the scan decides every vector there.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "band_runners.h"
#include "dsp/block_sad.h"
#include "kernel_levels.h"
#include "modes/motion/motion_field.h"
#include "modes/motion/search.h"
#include "motion_fixtures.h"

namespace kalvento {
namespace {

// Level none too: the scalar kernels with any band runner.
const CpuLevel kAllLevels[] = {CpuLevel::kNone, CpuLevel::kSse2, CpuLevel::kAvx2, CpuLevel::kAvx512};

using motion_test::Position;

class SearchAtLevel : public testing::KernelLevelTest {};
INSTANTIATE_TEST_SUITE_P(Levels, SearchAtLevel, ::testing::ValuesIn(testing::kVectorLevels), testing::LevelName);
class MotionFieldAtLevel : public testing::KernelLevelTest {};
INSTANTIATE_TEST_SUITE_P(Levels, MotionFieldAtLevel, ::testing::ValuesIn(kAllLevels), testing::LevelName);

struct Planes {
  const char* name;
  int32_t width;
  int32_t height;
  std::vector<uint8_t> cur;
  std::vector<uint8_t> ref;
};

// A smooth texture, moved by (dx, dy) between the planes, with noise: what the searches
// meet in real footage.
uint8_t Texture(int32_t x, int32_t y) {
  const double v = 128 + 50 * std::sin(x / 5.0) * std::cos(y / 7.0) + 30 * std::sin((x + 2 * y) / 11.0);
  return static_cast<uint8_t>(v);
}

std::vector<Planes> TestPlanes(int32_t width, int32_t height, std::mt19937& random) {
  const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<Planes> planes;
  planes.push_back({"random", width, height, motion_test::RandomPlane(width, height, random),
                    motion_test::RandomPlane(width, height, random)});
  planes.push_back({"flat", width, height, std::vector<uint8_t>(size, 90), std::vector<uint8_t>(size, 90)});
  planes.push_back({"flat, offset", width, height, std::vector<uint8_t>(size, 0), std::vector<uint8_t>(size, 255)});
  Planes moved{"moved texture", width, height, std::vector<uint8_t>(size), std::vector<uint8_t>(size)};
  std::uniform_int_distribution<int> noise(-2, 2);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
      moved.cur[i] = static_cast<uint8_t>(Texture(x - 5, y + 4) + noise(random));
      moved.ref[i] = static_cast<uint8_t>(Texture(x, y) + noise(random));
    }
  }
  planes.push_back(std::move(moved));
  // Few distinct values: many candidates share a difference.
  Planes coarse{"coarse", width, height, std::vector<uint8_t>(size), std::vector<uint8_t>(size)};
  std::uniform_int_distribution<int> two(0, 1);
  for (size_t i = 0; i < size; ++i) {
    coarse.cur[i] = static_cast<uint8_t>(100 + two(random));
    coarse.ref[i] = static_cast<uint8_t>(100 + two(random));
  }
  planes.push_back(std::move(coarse));
  return planes;
}

struct Found {
  Position vector;
  int32_t sad;
  bool operator==(const Found&) const = default;
};

enum class Kind { kStep, kStepBounded, kFull };

Found RunSearch(const Kernels& kernels, Kind kind, const Planes& p, Position block, Position origin, int32_t rowStep,
                int32_t range) {
  const SearchContext context{&kernels, p.width * rowStep, 16 / rowStep};
  const uint8_t* curBlock = p.cur.data() + block.y * p.width + block.x;
  const uint8_t* refOrigin = p.ref.data() + origin.y * p.width + origin.x;
  const int32_t bestSad = BlockSad16(curBlock, refOrigin, context.sadStride, INT32_MAX, context.sadRows);
  Position v{origin.x - block.x, origin.y - block.y};
  int32_t sad = 0;
  switch (kind) {
    case Kind::kStep:
      sad = SearchBlockVector(context, curBlock, refOrigin, p.width, p.height, &v.x, &v.y, origin.x, origin.y, bestSad,
                              rowStep);
      break;
    case Kind::kStepBounded:
      sad = SearchBlockVectorBounded(context, curBlock, refOrigin, p.width, p.height, &v.x, &v.y, origin.x, origin.y,
                                     bestSad, rowStep);
      break;
    case Kind::kFull:
      sad = SearchBlockFull(context, curBlock, refOrigin, p.width, p.height, &v.x, &v.y, origin.x, origin.y, bestSad,
                            rowStep, range);
      break;
  }
  return {v, sad};
}

TEST_P(SearchAtLevel, FindsWhatTheOneByOneScanFinds) {
  const uint32_t seed = motion_test::TestSeed(4242);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  // Exactly as large as the searches may read (the sanitizer build checks every access).
  // Origins on and next to every edge, on both sides of where the step-halving search
  // leaves out its bounds tests (31 from an edge), and inside.
  constexpr int32_t kWidth = 83;
  constexpr int32_t kHeight = 77;
  const int32_t columns[] = {0,  1,           2,           9,           30,          31,         32,
                             40, kWidth - 48, kWidth - 47, kWidth - 46, kWidth - 17, kWidth - 16};
  const int32_t lines[] = {
      0, 1, 2, 3, 30, 31, 32, kHeight - 48, kHeight - 47, kHeight - 46, kHeight - 18, kHeight - 17, kHeight - 16};
  for (const Planes& p : TestPlanes(kWidth, kHeight, random)) {
    for (const int32_t rowStep : {1, 2}) {
      for (const int32_t oy : lines) {
        for (const int32_t ox : columns) {
          const Position origin{ox, oy};
          const Position block{(ox * 7) % (kWidth - 15), (oy * 5) % (kHeight - 15)};
          struct Search {
            Kind kind;
            int32_t range;
          };
          const Search searches[] = {{Kind::kStep, 0}, {Kind::kStepBounded, 0}, {Kind::kFull, 0}, {Kind::kFull, 1},
                                     {Kind::kFull, 5}, {Kind::kFull, 12},       {Kind::kFull, 40}};
          for (const Search& s : searches) {
            const Found expected = RunSearch(reference(), s.kind, p, block, origin, rowStep, s.range);
            const Found found = RunSearch(kernels(), s.kind, p, block, origin, rowStep, s.range);
            ASSERT_EQ(found, expected) << p.name << ", origin (" << ox << ", " << oy << "), rowStep " << rowStep
                                       << ", search " << static_cast<int>(s.kind) << " range " << s.range;
          }
        }
      }
    }
  }
}

// One estimation with the given kernels and runner.
struct Estimation {
  int32_t cut;
  int32_t total;  // the state's previousMotionTotal afterwards
  std::vector<int32_t> x;
  std::vector<int32_t> y;
};

constexpr int32_t kUnwritten = 0x7EADBEEF;

Estimation Estimate(const Planes& p, int32_t rowStep, int32_t threshold, int32_t previous, const Dsp& dsp) {
  Estimation e{0, 0, std::vector<int32_t>(static_cast<size_t>(MotionFieldEntries(p.width, p.height)), kUnwritten), {}};
  e.y = e.x;
  MotionState state{previous};
  e.cut = EstimateMotionField(dsp, &state, p.cur.data(), p.ref.data(), e.x.data(), e.y.data(), p.width, p.height,
                              threshold, rowStep, 20);
  e.total = state.previousMotionTotal;
  return e;
}

TEST_P(MotionFieldAtLevel, IsTheSameWhateverTheBands) {
  const uint32_t seed = motion_test::TestSeed(777);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  struct Size {
    int32_t width;
    int32_t height;
    int32_t rowStep;
  };
  const Size sizes[] = {{96, 96, 2}, {100, 75, 1}, {160, 144, 1}, {17, 48, 2}, {15, 15, 1}};
  const BandRunner runners[] = {{}, bands_test::kReverseOddBands, bands_test::kFourThreads};
  for (const Size& size : sizes) {
    for (const Planes& p : TestPlanes(size.width, size.height, random)) {
      for (const int32_t threshold : {0, 1500}) {
        // A previous total that no frame passes, and one that puts the cut mid-frame.
        for (const int32_t previous : {1 << 24, -(size.width * size.height / 20) + 150}) {
          SCOPED_TRACE(::testing::Message() << p.name << " " << size.width << " x " << size.height << " threshold "
                                            << threshold << " previous " << previous);
          const Estimation expected = Estimate(p, size.rowStep, threshold, previous, Dsp{reference(), {}});
          // Where the cut was declared: the entries after it are unspecified.
          size_t compared = expected.x.size();
          if (expected.cut != 0) {
            compared = 0;
            while (compared < expected.x.size() && expected.x[compared] != kUnwritten) ++compared;
          }
          for (const BandRunner runner : runners) {
            const Estimation found = Estimate(p, size.rowStep, threshold, previous, Dsp{kernels(), runner});
            ASSERT_EQ(found.cut, expected.cut);
            ASSERT_EQ(found.total, expected.total);
            for (size_t k = 0; k < compared; ++k) {
              ASSERT_EQ(found.x[k], expected.x[k]) << "entry " << k;
              ASSERT_EQ(found.y[k], expected.y[k]) << "entry " << k;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kalvento
