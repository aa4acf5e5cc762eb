// SPDX-License-Identifier: LGPL-2.1-or-later
// Splitting a frame's work into bands of rows (or block rows) that may run at once.
//
// The filter itself never starts a thread. Each filter instance carries the runner its
// host gave it: by default none, and a band task then runs once, over the whole range, on
// the caller's thread, as a plug-in host expects. A host that owns threads hands bands to
// them through its runner, with a context of its own (its pool), so two instances may run
// on two pools. A mode splits only work whose bands are independent, so the result is the
// same bytes whichever runner ran it and however it cut the range.
#pragma once

#include <cstdint>

namespace kalvento {

// Does the work of items [begin, end) of the range.
using BandTask = void (*)(void* taskContext, int32_t begin, int32_t end) noexcept;

// Runs task over [0, count) in bands that together cover it once, and returns when all
// are done. Must not throw.
using BandRunFn = void (*)(void* runnerContext, int32_t count, BandTask task, void* taskContext) noexcept;

// A host's runner and its context; run == nullptr runs every task as one band on the
// calling thread.
struct BandRunner {
  BandRunFn run = nullptr;
  void* context = nullptr;
};

// Runs task over [0, count) through `runner`; count <= 0 does nothing.
inline void RunBands(const BandRunner& runner, int32_t count, BandTask task, void* taskContext) noexcept {
  if (count <= 0) return;
  if (runner.run == nullptr) {
    task(taskContext, 0, count);
  } else {
    runner.run(runner.context, count, task, taskContext);
  }
}

// Convenience for a lambda or any callable `void(int32_t begin, int32_t end)`.
template <typename Body>
void ForEachBand(const BandRunner& runner, int32_t count, Body& body) noexcept {
  RunBands(
      runner, count,
      [](void* context, int32_t begin, int32_t end) noexcept { (*static_cast<Body*>(context))(begin, end); }, &body);
}

}  // namespace kalvento
