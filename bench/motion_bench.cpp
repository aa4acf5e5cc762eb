// SPDX-License-Identifier: LGPL-2.1-or-later
// The motion-compensated mode on frame pairs with real motion: a smooth texture and a
// copy of it moved by a few pixels, both with noise. Times the block-difference kernels,
// the motion-field estimation alone and the whole mode (both luma planes, the estimation
// and the blend), each at an instruction-set level against level none (the table kernel,
// candidates one by one) in the same run.
#include <benchmark/benchmark.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "abi/host_records.h"
#include "abi/parameters.h"
#include "dsp/block_sad.h"
#include "dsp/kernels.h"
#include "dsp/luma_plane.h"
#include "level_ratio.h"
#include "modes/frame.h"
#include "modes/motion/mc_blend.h"
#include "modes/motion/motion_field.h"
#include "modes/settings.h"

namespace kalvento {
namespace {

constexpr int32_t kAdaptAValue = 50;

struct FramePair {
  int32_t width;
  int32_t height;
  int32_t pitch;
  int32_t rowStep;
  std::vector<YcPixel> history;
  std::vector<YcPixel> incoming;
};

// Texture sample at (x, y): a few crossed waves, with enough detail for the block
// matching to lock on.
int32_t Texture(double x, double y) {
  const double v = 2048.0 + 700.0 * std::sin(x / 7.0) * std::cos(y / 9.0) + 500.0 * std::sin((x + 2.0 * y) / 13.0) +
                   300.0 * std::cos((3.0 * x - y) / 17.0);
  return static_cast<int32_t>(v);
}

// The incoming frame shows the history's content moved right by 5 columns and up by 4
// lines (an even number, so that each field keeps its lines in field processing).
FramePair MakePair(int32_t width, int32_t height) {
  FramePair pair{width, height, width + 16, height == 480 ? 2 : 1, {}, {}};
  const size_t size = static_cast<size_t>(pair.pitch) * static_cast<size_t>(height);
  pair.history.assign(size, YcPixel{0, 0, 0});
  pair.incoming.assign(size, YcPixel{0, 0, 0});
  std::mt19937 random(1234);
  std::uniform_int_distribution<int32_t> noise(-40, 40);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const size_t i = static_cast<size_t>(y) * static_cast<size_t>(pair.pitch) + static_cast<size_t>(x);
      pair.history[i] = {static_cast<int16_t>(Texture(x, y) + noise(random)), static_cast<int16_t>(noise(random)),
                         static_cast<int16_t>(noise(random))};
      pair.incoming[i] = {static_cast<int16_t>(Texture(x - 5, y + 4) + noise(random)),
                          static_cast<int16_t>(noise(random)), static_cast<int16_t>(noise(random))};
    }
  }
  return pair;
}

struct Workspace {
  std::vector<uint8_t> curPlane;
  std::vector<uint8_t> refPlane;
  std::vector<int32_t> motionX;
  std::vector<int32_t> motionY;

  explicit Workspace(const FramePair& pair)
      : curPlane(static_cast<size_t>(pair.width) * static_cast<size_t>(pair.height)),
        refPlane(curPlane.size()),
        motionX(static_cast<size_t>(MotionFieldEntries(pair.width, pair.height))),
        motionY(motionX.size()) {}

  int32_t Estimate(const Dsp& dsp, const FramePair& pair, int32_t adaptA = kAdaptAValue) {
    // A previous total this large keeps every frame clear of the scene-cut limit, so
    // that each run estimates the whole frame.
    MotionState state;
    state.previousMotionTotal = 1 << 24;
    const int32_t sadThreshold = (100 - adaptA) * (100 / pair.rowStep);
    return EstimateMotionField(dsp, &state, curPlane.data(), refPlane.data(), motionX.data(), motionY.data(),
                               pair.width, pair.height, sadThreshold, pair.rowStep, kTrackBars[kScLevel].defaultValue);
  }
};

void SetPlanes(const Dsp& dsp, Workspace& work, const YcPixel* incoming, const FramePair& pair) {
  ExtractLumaPlane(dsp, incoming, work.curPlane.data(), pair.width, pair.pitch, pair.height);
  ExtractLumaPlane(dsp, pair.history.data(), work.refPlane.data(), pair.width, pair.pitch, pair.height);
}

// Candidates as the searches meet them: for blocks across a 720 x 576 frame pair, the
// eight first-step neighbours of the zero vector, measured against the block's SAD there.
struct Candidates {
  FramePair pair = MakePair(720, 576);
  Workspace work{pair};
  struct Group {
    const uint8_t* cur;
    const uint8_t* blocks[kBestOfCandidates];
    int32_t limit;
  };
  std::vector<Group> groups;

  Candidates() {
    SetPlanes(Dsp{}, work, pair.incoming.data(), pair);
    const int32_t w = pair.width;
    for (int32_t y = 16; y + 32 <= pair.height; y += 16) {
      for (int32_t x = 16; x + 32 <= w; x += 16) {
        Group g{};
        g.cur = work.curPlane.data() + y * w + x;
        const uint8_t* origin = work.refPlane.data() + y * w + x;
        g.limit = BlockSad16(g.cur, origin, w, INT32_MAX, 16);
        int32_t n = 0;
        for (int32_t t = -16; t <= 16; t += 16) {
          for (int32_t u = -16; u <= 16; u += 16) {
            if (t != 0 || u != 0) g.blocks[n++] = origin + t * w + u;
          }
        }
        groups.push_back(g);
      }
    }
  }
};

void BM_BlockSad(benchmark::State& state) {
  static const Candidates candidates;
  auto work = [&](const Dsp& dsp) {
    const BlockSadFnType sad = dsp.kernels.blockSad;
    int32_t sum = 0;
    for (const auto& g : candidates.groups) {
      for (const uint8_t* block : g.blocks) sum += sad(g.cur, block, candidates.pair.width, g.limit, 16);
    }
    benchmark::DoNotOptimize(sum);
  };
  bench::TimeAgainstLevelNone(state, bench::LevelArgument(state, 0), work);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(candidates.groups.size()) * kBestOfCandidates);
}

// The best of each group; level none's entry takes the candidates one at a time through
// the table kernel (BlockSadBest16), as the searches do there.
void BM_BlockSadBest(benchmark::State& state) {
  static const Candidates candidates;
  auto run = [&](const Dsp& dsp) {
    const BlockSadBestFnType best = dsp.kernels.blockSadBest;
    int32_t sum = 0;
    for (const auto& g : candidates.groups) {
      int32_t index = 0;
      sum += best(g.cur, g.blocks, kBestOfCandidates, candidates.pair.width, g.limit, 16, &index) + index;
    }
    benchmark::DoNotOptimize(sum);
  };
  bench::TimeAgainstLevelNone(state, bench::LevelArgument(state, 0), run);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(candidates.groups.size()));
}

// Exhaustive windows of `columns` x `columns` candidates (range 2, 4, 8, 16 and 32: the
// widths the searches use most) around the blocks of a 1920 x 1080 pair, against the AVX2
// level's window kernel in the same run. Levels: 2 avx2 (against itself), 3 avx512.
void BM_BlockSadWindow(benchmark::State& state) {
  static const FramePair pair = MakePair(1920, 1080);
  static Workspace work = [] {
    Workspace w(pair);
    SetPlanes(Dsp{}, w, pair.incoming.data(), pair);
    return w;
  }();
  const auto columns = static_cast<int32_t>(state.range(0));
  const int32_t w = pair.width;
  const int32_t range = (columns - 1) / 2;
  std::vector<const uint8_t*> blocks;
  for (int32_t y = 32; y + 16 + 32 <= pair.height; y += 16 * 4) {
    for (int32_t x = 32; x + 16 + 32 <= w; x += 16 * 4) blocks.push_back(work.curPlane.data() + y * w + x);
  }
  auto scan = [&](const Dsp& dsp) {
    int32_t sum = 0;
    for (const uint8_t* cur : blocks) {
      const uint8_t* topLeft = work.refPlane.data() + (cur - work.curPlane.data()) - range * w - range;
      int32_t column = 0;
      int32_t row = 0;
      sum +=
          dsp.kernels.blockSadWindow(cur, topLeft, columns, columns, w, w, INT32_MAX, 16, &column, &row) + column + row;
    }
    benchmark::DoNotOptimize(sum);
  };
  bench::TimeAgainst(state, bench::LevelArgument(state, 1), "avx2", scan, CpuLevel::kAvx2, scan);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(blocks.size()) * columns * columns);
}

// Arguments: width, height, adaptA (50; 90 as the command line's motion preset, whose low
// difference threshold sends more blocks on to the exhaustive search), level.
void BM_EstimateMotionField(benchmark::State& state) {
  const FramePair pair = MakePair(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  const auto adaptA = static_cast<int32_t>(state.range(2));
  Workspace work(pair);
  SetPlanes(Dsp{}, work, pair.incoming.data(), pair);
  bench::TimeAgainstLevelNone(state, bench::LevelArgument(state, 3),
                              [&](const Dsp& dsp) { benchmark::DoNotOptimize(work.Estimate(dsp, pair, adaptA)); });
  // How many blocks found the true motion: the history's content 5 columns left and 4
  // lines down.
  int64_t moving = 0;
  const size_t filled = work.motionX.size() / 2 * static_cast<size_t>(pair.rowStep);
  for (size_t k = 0; k < filled; ++k) moving += work.motionX[k] == -5 && work.motionY[k] == 4;
  state.counters["blocks_at_true_motion"] = static_cast<double>(moving);
  state.SetItemsProcessed(state.iterations());
}

void BM_MotionCompensatedMode(benchmark::State& state) {
  const FramePair pair = MakePair(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  Workspace work(pair);
  std::vector<YcPixel> frame = pair.incoming;
  Settings settings = DefaultSettings();
  settings.adaptA = kAdaptAValue;
  settings.threshold = 40;
  const FrameView view{frame.data(), pair.width, pair.height, pair.pitch};

  // Each run filters the same incoming frame (copied back in place first: the copy is
  // part of both times, and small beside the mode).
  auto mode = [&](const Dsp& dsp) {
    std::memcpy(frame.data(), pair.incoming.data(), frame.size() * sizeof(YcPixel));
    SetPlanes(dsp, work, frame.data(), pair);
    if (work.Estimate(dsp, pair) == 0) {
      BlendMotionCompensated(view, pair.history.data(), work.motionX.data(), work.motionY.data(), pair.rowStep,
                             settings, dsp);
    }
    benchmark::ClobberMemory();
  };
  bench::TimeAgainstLevelNone(state, bench::LevelArgument(state, 2), mode);
  state.SetItemsProcessed(state.iterations());
}

// Levels: 1 sse2, 2 avx2, 3 avx512 (its own window kernel and blend rows).
BENCHMARK(BM_BlockSad)->ArgName("level")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockSadBest)->ArgName("level")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockSadWindow)
    ->ArgNames({"columns", "level"})
    ->ArgsProduct({{5, 9, 17, 33, 65}, {2, 3}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EstimateMotionField)
    ->ArgNames({"width", "height", "adaptA", "level"})
    ->ArgsProduct({{720}, {480}, {50, 90}, {1, 2, 3}})
    ->ArgsProduct({{1920}, {1080}, {50, 90}, {1, 2, 3}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MotionCompensatedMode)
    ->ArgNames({"width", "height", "level"})
    ->ArgsProduct({{720}, {480}, {1, 2, 3}})
    ->ArgsProduct({{1920}, {1080}, {1, 2, 3}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kalvento
