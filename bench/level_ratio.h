// SPDX-License-Identifier: LGPL-2.1-or-later
// Timing work at one instruction-set level against a reference measured in the same run,
// interleaved with it, so that a machine whose speed drifts does not skew the ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "dsp/cpu.h"
#include "dsp/kernels.h"

namespace kalvento::bench {

// The benchmark's own time is `work(dsp)` with the kernel table of `level`; after each
// timed run, outside the timing, `reference(dsp)` runs once with the table of
// `referenceLevel`. Both run their bands on the calling thread. Counters, as in the
// blend benchmarks: `ref_ms` (the reference's mean time), `vs_<name>` (reference time /
// own time: how many times faster than the reference) and `x_<name>` (own time /
// reference time: how many reference times it takes). A level the processor lacks skips
// the benchmark.
template <typename Work, typename Reference>
void TimeAgainst(benchmark::State& state, CpuLevel level, const std::string& name, Work work, CpuLevel referenceLevel,
                 Reference reference) {
  if (static_cast<int>(level) > static_cast<int>(DetectedCpuLevel())) {
    state.SkipWithError(("this processor lacks " + std::string(CpuLevelName(level))).c_str());
    return;
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration own{};
  Clock::duration other{};
  int64_t runs = 0;
  const Dsp ownDsp = MakeDsp(level);
  const Dsp referenceDsp = MakeDsp(referenceLevel);
  for (auto _ : state) {
    const auto start = Clock::now();
    work(ownDsp);
    own += Clock::now() - start;
    state.PauseTiming();
    const auto referenceStart = Clock::now();
    reference(referenceDsp);
    other += Clock::now() - referenceStart;
    state.ResumeTiming();
    ++runs;
  }
  if (runs == 0) return;
  const double ownSeconds = std::chrono::duration<double>(own).count();
  const double otherSeconds = std::chrono::duration<double>(other).count();
  state.counters["ref_ms"] = 1e3 * otherSeconds / static_cast<double>(runs);
  state.counters["vs_" + name] = ownSeconds > 0 ? otherSeconds / ownSeconds : 0.0;
  state.counters["x_" + name] = otherSeconds > 0 ? ownSeconds / otherSeconds : 0.0;
  state.SetLabel(CpuLevelName(level));
}

// The same work at level none (the scalar references) as the reference.
template <typename Work>
void TimeAgainstLevelNone(benchmark::State& state, CpuLevel level, Work work) {
  TimeAgainst(state, level, "none", work, CpuLevel::kNone, work);
}

inline CpuLevel LevelArgument(const benchmark::State& state, int index) {
  return static_cast<CpuLevel>(state.range(index));
}

}  // namespace kalvento::bench
