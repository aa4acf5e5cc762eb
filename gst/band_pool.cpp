// SPDX-License-Identifier: LGPL-2.1-or-later
#include "gst/band_pool.h"

#include <algorithm>

namespace kalvento::gst {

int32_t CoreCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  // A count of 0 from hardware_concurrency becomes 1; more than kMaxThreads is capped.
  return std::clamp(static_cast<int32_t>(cores), int32_t{1}, kMaxThreads);
}

BandPool::BandPool(int32_t threads) {
  threads = std::clamp(threads, int32_t{1}, kMaxThreads);
  workers_.reserve(static_cast<size_t>(threads - 1));
  // Workers start at 1 because Run's caller is a thread too: threads=4 starts three workers.
  for (int32_t i = 1; i < threads; ++i) workers_.emplace_back([this] { Work(); });
}

BandPool::~BandPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

bool BandPool::RunOneBand(std::unique_lock<std::mutex>& lock) {
  if (task_ == nullptr || next_ >= count_) return false;
  const int32_t begin = next_;
  // The last band takes what is left: count 10, band 4 gives [0,4), [4,8), [8,10).
  const int32_t end = count_ - begin > band_ ? begin + band_ : count_;
  next_ = end;
  KalventoBandTask task = task_;
  void* context = context_;
  // The task runs unlocked so other threads take bands meanwhile.
  lock.unlock();
  task(context, begin, end);
  lock.lock();
  done_ += end - begin;
  // Only the thread finishing the last band wakes Run.
  if (done_ == count_) finished_.notify_all();
  return true;
}

void BandPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || (task_ != nullptr && next_ < count_); });
    if (stop_) return;
    while (RunOneBand(lock)) {
    }
  }
}

void BandPool::Run(int32_t count, KalventoBandTask task, void* context) {
  if (count <= 0) return;
  // No workers or a single item: the caller runs it all inline.
  if (workers_.empty() || count == 1) {
    task(context, 0, count);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  task_ = task;
  context_ = context;
  count_ = count;
  // A few bands per thread, so that a thread slowed by others still leaves work to share.
  band_ = std::max(int32_t{1}, count / (threads() * 4));
  next_ = 0;
  done_ = 0;
  wake_.notify_all();
  while (RunOneBand(lock)) {
  }
  // Workers may still be running bands after the caller finds none left; waiting keeps task and
  // context in use until each returns.
  finished_.wait(lock, [this] { return done_ == count_; });
  task_ = nullptr;
}

void BandPool::Runner(void* pool, int32_t count, KalventoBandTask task, void* context) {
  static_cast<BandPool*>(pool)->Run(count, task, context);
}

}  // namespace kalvento::gst
