// SPDX-License-Identifier: LGPL-2.1-or-later
// The worker pool: persistent threads that take bands of every job in progress, each job's
// bands handed out through its own counter.
#include "engine/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#endif

#if KALVENTO_HAVE_THREADS
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#endif

namespace kalvento::engine {

int32_t CoreCount() {
#if KALVENTO_HAVE_THREADS
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(static_cast<int32_t>(cores == 0 ? 1 : std::min(cores, 1u << 16)), 1, kMaxThreads);
#else
  return 1;
#endif
}

namespace {

// Splits [0, count) into about this many bands per thread: small enough that a thread
// slowed by the machine's other work does not hold the rest up, large enough that
// handing them out costs nothing next to the work.
constexpr int32_t kBandsPerThread = 4;

// Callers whose jobs may be in the pool at once (the filter's thread, a reader and a
// writer, one more); a further caller works alone.
constexpr int kJobSlots = 4;

// One caller's range, handed out in bands to whichever thread takes them.
struct Job {
  BandTask task = nullptr;
  void* context = nullptr;
  int32_t count = 0;
  int32_t bandSize = 1;
  std::atomic<int32_t> next{0};  // the first item not yet handed out
  std::atomic<int32_t> done{0};  // items whose band has finished
  int32_t users = 0;             // workers inside Work; guarded by the pool's mutex
  bool active = false;           // taken by a caller; guarded by the pool's mutex

  // Takes bands until none is left.
  void Work() noexcept {
    for (;;) {
      const int32_t begin = next.fetch_add(bandSize, std::memory_order_relaxed);
      if (begin >= count) return;
      const int32_t end = std::min(count, begin + bandSize);
      task(context, begin, end);
      done.fetch_add(end - begin, std::memory_order_release);
    }
  }
};

}  // namespace

#if KALVENTO_HAVE_THREADS

struct ThreadPool::Shared {
  std::mutex mutex;
  std::condition_variable wake;      // workers: a job with bands to take, or stop
  std::condition_variable finished;  // callers: a worker left a job
  std::vector<std::thread> workers;
  bool stopping = false;  // guarded by mutex
  Job jobs[kJobSlots];

  // A job with bands left to take; nullptr when none. Called with the mutex held.
  Job* Takeable() {
    for (Job& job : jobs) {
      if (job.active && job.next.load(std::memory_order_relaxed) < job.count) return &job;
    }
    return nullptr;
  }

  void Worker() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      Job* job = nullptr;
      wake.wait(lock, [&] { return stopping || (job = Takeable()) != nullptr; });
      if (stopping) return;
      ++job->users;
      lock.unlock();
      job->Work();
      lock.lock();
      if (--job->users == 0) finished.notify_all();
    }
  }
};

ThreadPool::ThreadPool(int32_t threads) : shared_(std::make_unique<Shared>()) {
  const int32_t workers = std::clamp(threads, 1, kMaxThreads) - 1;
  const StopSignalsBlockedForNewThreads blocked;
  shared_->workers.reserve(static_cast<size_t>(workers));
  for (int32_t i = 0; i < workers; ++i) {
    try {
      shared_->workers.emplace_back([shared = shared_.get()] { shared->Worker(); });
    } catch (const std::system_error&) {
      break;  // no thread can start (no memory for its stack): the pool works with those it has
    }
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  for (std::thread& worker : shared_->workers) worker.join();
}

int32_t ThreadPool::threads() const { return static_cast<int32_t>(shared_->workers.size()) + 1; }

void ThreadPool::Run(int32_t count, BandTask task, void* context) noexcept {
  if (count <= 0) return;
  Shared& shared = *shared_;
  if (shared.workers.empty() || count == 1) {
    task(context, 0, count);
    return;
  }
  const int32_t bands = threads() * kBandsPerThread;
  Job* job = nullptr;
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    for (Job& candidate : shared.jobs) {
      if (!candidate.active) {
        job = &candidate;
        break;
      }
    }
    if (job != nullptr) {
      job->task = task;
      job->context = context;
      job->count = count;
      job->bandSize = std::max<int32_t>(1, static_cast<int32_t>((int64_t{count} + bands - 1) / bands));
      job->next.store(0, std::memory_order_relaxed);
      job->done.store(0, std::memory_order_relaxed);
      job->active = true;
    }
  }
  if (job == nullptr) {
    task(context, 0, count);
    return;
  }
  shared.wake.notify_all();
  job->Work();
  // Every band done, and every worker out of the job, before its slot may be taken again.
  std::unique_lock<std::mutex> lock(shared.mutex);
  shared.finished.wait(lock, [&] { return job->done.load(std::memory_order_acquire) == count && job->users == 0; });
  job->active = false;
}

#else  // no threads in this build: the caller does everything

struct ThreadPool::Shared {};

ThreadPool::ThreadPool(int32_t) : shared_(std::make_unique<Shared>()) {}
ThreadPool::~ThreadPool() = default;
int32_t ThreadPool::threads() const { return 1; }
void ThreadPool::Run(int32_t count, BandTask task, void* context) noexcept {
  if (count > 0) task(context, 0, count);
}

#endif

#if !defined(_WIN32)
StopSignalsBlockedForNewThreads::StopSignalsBlockedForNewThreads() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stops, &saved_);
}

StopSignalsBlockedForNewThreads::~StopSignalsBlockedForNewThreads() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
#else
StopSignalsBlockedForNewThreads::StopSignalsBlockedForNewThreads() = default;
StopSignalsBlockedForNewThreads::~StopSignalsBlockedForNewThreads() = default;
#endif

namespace {

void RunOnPool(void* pool, int32_t count, BandTask task, void* context) noexcept {
  static_cast<ThreadPool*>(pool)->Run(count, task, context);
}

}  // namespace

BandRunner FilterBands(ThreadPool* pool) {
  if (pool == nullptr || pool->threads() == 1) return BandRunner{};
  return BandRunner{&RunOnPool, pool};
}

void RunKalventoBands(void* pool, int32_t count, KalventoBandTask task, void* taskContext) {
  struct Wrapped {
    KalventoBandTask task;
    void* context;
  } wrapped{task, taskContext};
  auto body = [&wrapped](int32_t begin, int32_t end) { wrapped.task(wrapped.context, begin, end); };
  static_cast<ThreadPool*>(pool)->ForEach(count, body);
}

}  // namespace kalvento::engine
