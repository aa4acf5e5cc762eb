// SPDX-License-Identifier: LGPL-2.1-or-later
// The transform-domain mode: its kernels (the Hadamard clip of a block, the luma
// difference and update rows) and the whole mode on one frame as the driver runs it, each
// at an instruction-set level against level none in the same run; the whole mode also
// against the floor of copying the frame buffer twice.
//
// The frames are a smooth synthetic picture with independent Gaussian noise of about
// two 8-bit steps in the current frame and in the history, so that most coefficients
// are within their limits and some are clipped, as on real footage. The mode runs again
// and again on the same frame in place: none of its kernels branches on the values.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/kernels.h"
#include "dsp/transform_kernels.h"
#include "level_ratio.h"
#include "modes/frame.h"
#include "modes/settings.h"
#include "modes/transform.h"

namespace kalvento {
namespace {

struct NoisyPair {
  std::vector<YcPixel> current, history;
};

int16_t Sample(double value) { return static_cast<int16_t>(std::clamp(std::lround(value), -4096L, 4096L)); }

NoisyPair MakeFrames(int32_t width, int32_t height, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 32.0);  // two 8-bit steps of 16 units
  NoisyPair pair;
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  pair.current.resize(count);
  pair.history.resize(count);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const double luma = 2048 + 900 * std::sin(x * 0.013) * std::cos(y * 0.021) + 300 * std::sin((x + y) * 0.11);
      const double cb = 200 * std::sin(x * 0.007 + y * 0.003);
      const double cr = -150 * std::cos(y * 0.009);
      const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
      pair.current[i] = {Sample(luma + noise(rng)), Sample(cb + noise(rng) / 2), Sample(cr + noise(rng) / 2)};
      pair.history[i] = {Sample(luma + noise(rng)), Sample(cb + noise(rng) / 2), Sample(cr + noise(rng) / 2)};
    }
  }
  return pair;
}

constexpr int32_t kRowWidth = 1920;
constexpr int32_t kRows = 32;

// Blocks of luma differences of the noisy pair, and the limits of adaptB 50.
struct Blocks {
  std::vector<int32_t> values;
  int32_t limit[256];
  Blocks() {
    const NoisyPair pair = MakeFrames(kRowWidth, kRows, 7);
    for (size_t i = 0; i < pair.current.size(); ++i) values.push_back(pair.current[i].y - pair.history[i].y);
    for (int32_t i = 0; i < 256; ++i) limit[i] = CoefLimitTable[i] * 50 / 100;
  }
};

void BM_ClipBlock(benchmark::State& state) {
  static const Blocks blocks;
  std::vector<int32_t> work = blocks.values;
  auto clip = [&](const Dsp& dsp) {
    const ClipBlockFnType clipBlock = dsp.kernels.clipBlock;
    for (size_t b = 0; b + 256 <= work.size(); b += 256)
      clipBlock(work.data() + b, 16, work.data() + b, 16, blocks.limit);
    benchmark::ClobberMemory();
  };
  bench::TimeAgainstLevelNone(state, bench::LevelArgument(state, 0), clip);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(work.size() / 256));
}

void BM_LumaDeltaRow(benchmark::State& state) {
  static const NoisyPair pair = MakeFrames(kRowWidth, kRows, 8);
  std::vector<int32_t> delta(pair.current.size());
  auto rows = [&](const Dsp& dsp) {
    const LumaDeltaRowFnType lumaDeltaRow = dsp.kernels.lumaDeltaRow;
    for (int32_t y = 0; y < kRows; ++y) {
      const size_t start = static_cast<size_t>(y) * kRowWidth;
      lumaDeltaRow(pair.current.data() + start, pair.history.data() + start, delta.data() + start, kRowWidth);
    }
    benchmark::ClobberMemory();
  };
  bench::TimeAgainstLevelNone(state, bench::LevelArgument(state, 0), rows);
  state.SetItemsProcessed(state.iterations() * kRowWidth * kRows);
}

// Arguments: chromaStrength (0: luma only, no division), level.
void BM_ApplyDeltaRow(benchmark::State& state) {
  static const NoisyPair pair = MakeFrames(kRowWidth, kRows, 9);
  std::vector<YcPixel> frame = pair.current;
  std::vector<int32_t> delta(frame.size(), 3);
  const auto chroma = static_cast<int32_t>(state.range(0));
  auto rows = [&](const Dsp& dsp) {
    const ApplyDeltaRowFnType applyDeltaRow = dsp.kernels.applyDeltaRow;
    for (int32_t y = 0; y < kRows; ++y) {
      const size_t start = static_cast<size_t>(y) * kRowWidth;
      applyDeltaRow(frame.data() + start, pair.history.data() + start, delta.data() + start, kRowWidth, chroma);
    }
    benchmark::ClobberMemory();
  };
  bench::TimeAgainstLevelNone(state, bench::LevelArgument(state, 1), rows);
  state.SetItemsProcessed(state.iterations() * kRowWidth * kRows);
}

struct ModeRun {
  NoisyPair pair;
  std::vector<YcPixel> frame;
  std::vector<int32_t> plane;
  Settings settings = DefaultSettings();
  FrameView view;

  ModeRun(int32_t width, int32_t height, int32_t chroma)
      : pair(MakeFrames(width, height, 2024)),
        frame(pair.current),
        plane(frame.size()),
        view{frame.data(), width, height, width} {
    settings.adaptB = 50;
    settings.chromaStrength = chroma;
  }

  void Filter(const Dsp& dsp) {
    FilterTransformDomain(view, pair.history.data(), plane.data(), settings, dsp);
    benchmark::ClobberMemory();
  }
};

// Arguments: width, height, chromaStrength, level.
void BM_TransformDomainMode(benchmark::State& state) {
  ModeRun run(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)),
              static_cast<int32_t>(state.range(2)));
  bench::TimeAgainstLevelNone(state, bench::LevelArgument(state, 3), [&](const Dsp& dsp) { run.Filter(dsp); });
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(run.frame.size()));
}

// The same against copying the frame buffer twice (`x_copy_twice`: the mode's time in
// such copies).
void BM_TransformDomainModeVsCopies(benchmark::State& state) {
  ModeRun run(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)),
              static_cast<int32_t>(state.range(2)));
  std::vector<YcPixel> first(run.frame.size());
  std::vector<YcPixel> second(run.frame.size());
  const CpuLevel level = bench::LevelArgument(state, 3);
  auto copies = [&](const Dsp&) {
    std::memcpy(first.data(), run.frame.data(), run.frame.size() * sizeof(YcPixel));
    std::memcpy(second.data(), first.data(), first.size() * sizeof(YcPixel));
    benchmark::ClobberMemory();
  };
  bench::TimeAgainst(
      state, level, "copy_twice", [&](const Dsp& dsp) { run.Filter(dsp); }, level, copies);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(run.frame.size()));
}

BENCHMARK(BM_ClipBlock)->ArgName("level")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LumaDeltaRow)->ArgName("level")->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyDeltaRow)
    ->ArgNames({"chroma", "level"})
    ->ArgsProduct({{0, 15}, {1, 2, 3}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TransformDomainMode)
    ->ArgNames({"width", "height", "chroma", "level"})
    ->ArgsProduct({{720}, {480}, {15}, {1, 2, 3}})
    ->ArgsProduct({{1920}, {1080}, {0, 15}, {1, 2, 3}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransformDomainModeVsCopies)
    ->ArgNames({"width", "height", "chroma", "level"})
    ->ArgsProduct({{720}, {480}, {15}, {0, 2, 3}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kalvento
