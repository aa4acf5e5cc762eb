// SPDX-License-Identifier: LGPL-2.1-or-later
// Worker threads for the element: a band runner for its filter (api/kalvento.h) and for
// the sample conversion, the calling (streaming) thread working too.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "api/kalvento.h"

namespace kalvento::gst {

// The most threads the element's `threads` property accepts.
constexpr int32_t kMaxThreads = 256;

// The processor's logical cores, 1 .. kMaxThreads.
int32_t CoreCount();

class BandPool {
 public:
  // `threads` counts the caller of Run: threads - 1 workers start now and wait.
  explicit BandPool(int32_t threads);
  ~BandPool();
  BandPool(const BandPool&) = delete;
  BandPool& operator=(const BandPool&) = delete;

  int32_t threads() const { return static_cast<int32_t>(workers_.size()) + 1; }

  // Runs task over [0, count) in bands handed out in order to whichever thread is free;
  // returns when every band is done. One caller at a time.
  void Run(int32_t count, KalventoBandTask task, void* context);

  // The filter's band runner: `pool` is a BandPool*.
  static void Runner(void* pool, int32_t count, KalventoBandTask task, void* context);

  // Run for any callable `void(int32_t begin, int32_t end)`.
  template <typename Body>
  void ForEach(int32_t count, Body& body) {
    Run(
        count, [](void* context, int32_t begin, int32_t end) { (*static_cast<Body*>(context))(begin, end); }, &body);
  }

 private:
  // Takes the next band of the current job and runs it; false when none is left. Called
  // and returns with `lock` held.
  bool RunOneBand(std::unique_lock<std::mutex>& lock);
  void Work();

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  bool stop_ = false;
  // The current job, all under mutex_; task is null between jobs.
  KalventoBandTask task_ = nullptr;
  void* context_ = nullptr;
  int32_t count_ = 0, band_ = 1, next_ = 0, done_ = 0;
};

}  // namespace kalvento::gst
