// SPDX-License-Identifier: LGPL-2.1-or-later
// Worker threads for every host: a pool that runs band tasks (the filter's, through its
// band runner, the pixel conversions, the host's analysis), the calling thread working too.
#pragma once

#include <cstdint>
#include <memory>

#include "api/kalvento.h"
#include "dsp/bands.h"

#if !defined(_WIN32)
#include <signal.h>
#endif

// libstdc++ built for the win32 thread model (one of mingw-w64's variants) has no
// std::thread; such a build runs everything on one thread.
#if defined(__GLIBCXX__) && !defined(_GLIBCXX_HAS_GTHREADS)
#define KALVENTO_HAVE_THREADS 0
#else
#define KALVENTO_HAVE_THREADS 1
#endif

namespace kalvento::engine {

// The most threads --threads accepts.
constexpr int32_t kMaxThreads = 256;

// The processor's logical cores (at least 1, at most kMaxThreads); 1 in a build without threads.
int32_t CoreCount();

class ThreadPool {
 public:
  // `threads` counts the thread that calls Run: threads - 1 workers start now and wait.
  // A build without threads starts none (threads() is then 1).
  explicit ThreadPool(int32_t threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int32_t threads() const;

  // Runs task over [0, count) in bands of a few items, handed out in order to whichever
  // thread is free, the caller's included; returns when every band is done. Allocates
  // nothing. Several threads may call at once (the filter's, a reader's, a writer's): the
  // workers take bands of every call in progress. Must be given a task that does not throw.
  void Run(int32_t count, BandTask task, void* context) noexcept;

  // Run for a lambda or any callable `void(int32_t begin, int32_t end)`.
  template <typename Body>
  void ForEach(int32_t count, Body& body) noexcept {
    Run(
        count, [](void* context, int32_t begin, int32_t end) noexcept { (*static_cast<Body*>(context))(begin, end); },
        &body);
  }

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

// While it lives, threads started by this thread do not take Ctrl-C and termination
// signals: those go to the main thread (or a thread reading input), where they interrupt
// a read that waits for input. Nothing on Windows, where no signal interrupts a read.
class StopSignalsBlockedForNewThreads {
 public:
  StopSignalsBlockedForNewThreads();
  ~StopSignalsBlockedForNewThreads();
  StopSignalsBlockedForNewThreads(const StopSignalsBlockedForNewThreads&) = delete;
  StopSignalsBlockedForNewThreads& operator=(const StopSignalsBlockedForNewThreads&) = delete;

 private:
#if !defined(_WIN32)
  sigset_t saved_;  // the thread's signal mask before
#endif
};

// A filter's band runner that hands its bands to `pool` (the default runner, one band on
// the calling thread, for no pool or a pool of one thread). The pool must outlive every
// filter that runs with it.
BandRunner FilterBands(ThreadPool* pool);

// The same for the in-process interface's runner (api/kalvento.h): `pool` is a ThreadPool*.
void RunKalventoBands(void* pool, int32_t count, KalventoBandTask task, void* taskContext);

}  // namespace kalvento::engine
