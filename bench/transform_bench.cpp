// The transform-domain mode on one frame: luma difference plane, block-wise clipping
// and the luma/chroma update, as the driver runs them (the plane is allocated once
// here; the driver's per-frame allocation is not timed).
//
// The frames are a smooth synthetic picture with independent Gaussian noise of about
// two 8-bit steps in the current frame and in the history, so that most coefficients
// are within their limits and some are clipped, as on real footage.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "abi/parameters.h"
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

void BM_TransformDomainMode(benchmark::State& state) {
  const auto width = static_cast<int32_t>(state.range(0));
  const auto height = static_cast<int32_t>(state.range(1));
  const NoisyPair pristine = MakeFrames(width, height, 2024);
  std::vector<YcPixel> frame = pristine.current;
  std::vector<int32_t> plane(frame.size());

  int32_t trackValues[kTrackCount];
  for (int32_t i = 0; i < kTrackCount; ++i) trackValues[i] = kTrackBars[i].defaultValue;
  trackValues[kAdaptB] = 50;
  trackValues[kChromaStrength] = static_cast<int32_t>(state.range(2));
  FilterTable table{};
  table.trackValues = trackValues;
  FrameJob job{};
  job.pixels = frame.data();
  job.width = width;
  job.height = height;
  job.pitch = width;

  for (auto _ : state) {
    state.PauseTiming();
    std::copy(pristine.current.begin(), pristine.current.end(), frame.begin());
    state.ResumeTiming();
    ComputeLumaDelta(&job, pristine.history.data(), plane.data());
    CoreDeltaTransform(plane.data(), height, width, trackValues[kAdaptB]);
    ApplyLumaDelta(&job, &table, pristine.history.data(), plane.data());
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}

double Minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Arguments: width, height, chromaStrength. With 0 the chroma blend (two divisions per
// pixel) drops out, which shows what the luma path alone costs.
BENCHMARK(BM_TransformDomainMode)
    ->ArgNames({"width", "height", "chroma"})
    ->Args({720, 480, 15})
    ->Args({1920, 1080, 15})
    ->Args({1920, 1080, 0})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", Minimum)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace kalvento
