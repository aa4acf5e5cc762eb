// SPDX-License-Identifier: LGPL-2.1-or-later
// The blend-row and luma-row kernels at each instruction-set level the processor has, and
// the module's per-frame work in the fixed and adaptive modes, on 720 x 480 frames, one
// thread. Ratios are against references measured in the same run: `vs_scalar` is the
// scalar kernel's time over this one's, `x_copy_twice` this time over the floor of copying
// the frame buffer twice.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "abi/host_records.h"
#include "abi/parameters.h"
#include "dsp/blend_rows.h"
#include "dsp/cpu.h"
#include "dsp/kernels.h"
#include "plugin/entry_points.h"

namespace kalvento {
namespace {

constexpr int32_t kWidth = 720, kHeight = 480;
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;

// A smooth texture with noise of about 6 in 8-bit steps, and the same moved by a pixel
// with fresh noise: what a recursive denoiser sees on a slow pan.
struct FramePair {
  std::vector<YcPixel> history, incoming;
  std::vector<int32_t> motionX, motionY;  // one vector per 16 x 16 block: a slow pan, edges still
};

int32_t Texture(double x, double y) {
  return static_cast<int32_t>(2048.0 + 700.0 * std::sin(x / 7.0) * std::cos(y / 9.0) +
                              500.0 * std::sin((x + 2.0 * y) / 13.0));
}

const FramePair& Pair() {
  static const FramePair pair = [] {
    FramePair p;
    std::mt19937 random(99);
    std::normal_distribution<double> noise(0.0, 96.0);
    auto sample = [&](int32_t v) { return static_cast<int16_t>(v + static_cast<int32_t>(noise(random))); };
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        p.history.push_back({sample(Texture(x, y)), sample(0), sample(0)});
        p.incoming.push_back({sample(Texture(x - 1, y)), sample(0), sample(0)});
      }
    }
    for (int32_t by = 0; by < kHeight / 16; ++by) {
      for (int32_t bx = 0; bx < kWidth / 16; ++bx) {
        const bool edge = bx == 0 || by == 0 || bx == kWidth / 16 - 1 || by == kHeight / 16 - 1;
        p.motionX.push_back(edge ? 0 : -1);
        p.motionY.push_back(0);
      }
    }
    return p;
  }();
  return pair;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Fastest of several timed calls: a reference for ratios measured in this run.
template <typename F>
double Fastest(F&& call) {
  double best = 1e9;
  for (int i = 0; i < 30; ++i) {
    const auto start = std::chrono::steady_clock::now();
    call();
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
  }
  return best;
}

// Runs the benchmark loop over `call` and returns its fastest iteration in seconds, the
// measure least disturbed by other work on the machine (the references are taken alike).
template <typename F>
double Loop(benchmark::State& state, F&& call) {
  double best = 1e9;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    call();
    benchmark::ClobberMemory();
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
  }
  return best;
}

double CopyTwiceSeconds() {
  static const double seconds = [] {
    std::vector<YcPixel> a(Pair().incoming), b(kPixels), c(kPixels);
    return Fastest([&] {
      std::memcpy(b.data(), a.data(), kPixels * sizeof(YcPixel));
      std::memcpy(c.data(), b.data(), kPixels * sizeof(YcPixel));
      benchmark::ClobberMemory();
    });
  }();
  return seconds;
}

void BM_CopyFrameTwice(benchmark::State& state) {
  std::vector<YcPixel> a(Pair().incoming), b(kPixels), c(kPixels);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), kPixels * sizeof(YcPixel));
    std::memcpy(c.data(), b.data(), kPixels * sizeof(YcPixel));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * static_cast<int64_t>(kPixels * sizeof(YcPixel)));
}
BENCHMARK(BM_CopyFrameTwice)->Unit(benchmark::kMicrosecond);

// --- The kernels, a whole frame row by row ---------------------------------------------

const BlendRule kAdaptiveRule{60, 30, 300};  // the adaptive preset
const BlendRule kMotionRule{60, 40, 0};      // the motion preset

// One pass of a table's kernel over the frame (blends in place against the history).
using FramePass = void (*)(const Kernels& kernels, std::vector<YcPixel>& frame, std::vector<uint8_t>& plane);

void FixedPass(const Kernels& kernels, std::vector<YcPixel>& frame, std::vector<uint8_t>&) {
  for (int32_t y = 0; y < kHeight; ++y) {
    const size_t row = static_cast<size_t>(y) * kWidth;
    kernels.blendFixedRow(frame.data() + row, Pair().history.data() + row, kWidth, 30, 15);
  }
}

void AdaptivePass(const Kernels& kernels, std::vector<YcPixel>& frame, std::vector<uint8_t>&) {
  for (int32_t y = 0; y < kHeight; ++y) {
    const size_t row = static_cast<size_t>(y) * kWidth;
    kernels.blendAdaptiveRow(frame.data() + row, Pair().history.data() + row, kWidth, kAdaptiveRule);
  }
}

void MotionPass(const Kernels& kernels, std::vector<YcPixel>& frame, std::vector<uint8_t>&) {
  const FramePair& pair = Pair();
  for (int32_t y = 0; y < kHeight; ++y) {
    const size_t row = static_cast<size_t>(y) * kWidth;
    const size_t first = static_cast<size_t>(y / 16) * (kWidth / 16);
    kernels.blendMotionRow(frame.data() + row, pair.history.data() + row, kWidth, pair.motionX.data() + first,
                           pair.motionY.data() + first, kWidth / 16, kWidth, kMotionRule);
  }
}

void LumaPass(const Kernels& kernels, std::vector<YcPixel>& frame, std::vector<uint8_t>& plane) {
  for (int32_t y = 0; y < kHeight; ++y) {
    const size_t row = static_cast<size_t>(y) * kWidth;
    kernels.extractLumaRow(frame.data() + row, plane.data() + row, kWidth);
  }
}

// Repeated passes blend a frame that is ever closer to the history; the kernels' time does
// not depend on the values within the 12-bit ranges, so the frame is not restored.
void BM_Kernel(benchmark::State& state, FramePass pass, CpuLevel level) {
  std::vector<YcPixel> frame = Pair().incoming;
  std::vector<uint8_t> plane(kPixels);
  static double scalar[4] = {};
  const int kind = pass == FixedPass ? 0 : pass == AdaptivePass ? 1 : pass == MotionPass ? 2 : 3;
  if (scalar[kind] == 0) scalar[kind] = Fastest([&] { pass(kReferenceKernels, frame, plane); });
  const Kernels kernels = KernelsFor(level);  // registered only for levels this processor has
  const double seconds = Loop(state, [&] { pass(kernels, frame, plane); });
  state.counters["vs_scalar"] = scalar[kind] / seconds;
  state.counters["x_copy_twice"] = seconds / CopyTwiceSeconds();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPixels));
}

// --- The module's per-frame work through its table -------------------------------------

// Frames through ProcessFrame with the given settings, at the best level and one thread,
// as a host calls it: each call blends the frame and copies it into the history.
void BM_ProcessFrame(benchmark::State& state, int32_t threshold) {
  FilterTable* table = GetFilterTable();
  int32_t tracks[kTrackCount];
  int32_t checks[kCheckCount] = {0};
  for (int32_t i = 0; i < kTrackCount; ++i) tracks[i] = kTrackBars[i].defaultValue;
  tracks[kThreshold] = threshold;
  table->trackValues = tracks;
  table->checkValues = checks;
  table->initFilter(table);
  const CpuLevel level = ModuleFilter().level();
  std::vector<YcPixel> frame = Pair().history;
  FrameJob job{};
  job.pixels = frame.data();
  job.width = kWidth;
  job.height = kHeight;
  job.pitch = kWidth;
  table->processFrame(table, &job);  // frame 0 starts the recursion
  std::memcpy(frame.data(), Pair().incoming.data(), kPixels * sizeof(YcPixel));
  const double seconds = Loop(state, [&] {
    ++job.frameIndex;
    table->processFrame(table, &job);
  });
  table->exitFilter(table);
  table->trackValues = nullptr;
  table->checkValues = nullptr;
  state.counters["x_copy_twice"] = seconds / CopyTwiceSeconds();
  state.SetLabel(CpuLevelName(level));
}
BENCHMARK_CAPTURE(BM_ProcessFrame, fixed_defaults, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProcessFrame, adaptive_threshold_300, 300)->Unit(benchmark::kMicrosecond);

// Kernel benchmarks for the levels this processor has.
const bool kKernelsRegistered = [] {
  const struct {
    const char* name;
    FramePass pass;
  } kernels[] = {{"fixed", FixedPass}, {"adaptive", AdaptivePass}, {"motion", MotionPass}, {"luma", LumaPass}};
  for (const auto& kernel : kernels) {
    for (int32_t l = 0; l <= static_cast<int32_t>(DetectedCpuLevel()); ++l) {
      const CpuLevel level = static_cast<CpuLevel>(l);
      const std::string name = std::string("BM_BlendRows/") + kernel.name + "/" + CpuLevelName(level);
      benchmark::RegisterBenchmark(name.c_str(), BM_Kernel, kernel.pass, level)->Unit(benchmark::kMicrosecond);
    }
  }
  return true;
}();

}  // namespace
}  // namespace kalvento
