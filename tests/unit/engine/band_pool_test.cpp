// SPDX-License-Identifier: LGPL-2.1-or-later
// The worker pool as the in-process interface's band runner (the element's): every item of a job runs exactly once,
// whatever the thread and item counts, job after job; and the filter gives the same bytes on it as alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "api/kalvento.h"
#include "engine/thread_pool.h"

namespace kalvento {
namespace {

// Checks the worker pool as a band runner: RunKalventoBands is handed CountItems as its callback
// and a Counts as the context, and each item's atomic counter is bumped by whichever thread runs
// the range holding it, so any count other than one marks a missed or repeated item. Another test
// checks the pool's thread-count clamping and the CoreCount range. A third runs one filter alone
// and one on a four-thread pool over the same frames and compares every pixel.
struct Counts {
  std::vector<std::atomic<int32_t>> items;
  explicit Counts(int32_t count) : items(static_cast<size_t>(count)) {}
};

// Counts each index of the half-open range [begin, end); atomics are needed because ranges of one
// job may run on different threads at once.
void CountItems(void* context, int32_t begin, int32_t end) {
  auto* counts = static_cast<Counts*>(context);
  ASSERT_LE(begin, end);
  for (int32_t i = begin; i < end; ++i) counts->items[static_cast<size_t>(i)].fetch_add(1);
}

TEST(KalventoBandsOnPool, RunsEveryItemOnceJobAfterJob) {
  for (int32_t threads : {1, 2, 3, 8, 17}) {
    engine::ThreadPool pool(threads);
    EXPECT_EQ(pool.threads(), threads);
    for (int32_t count : {0, 1, 2, 5, 16, 67, 1000, 4097}) {
      for (int repeat = 0; repeat < 3; ++repeat) {
        // A fresh Counts per repeat, so a count of 1 means exactly once in this job, while the
        // same pool is reused job after job; count 0 checks an empty job.
        Counts counts(count);
        engine::RunKalventoBands(&pool, count, &CountItems, &counts);
        for (int32_t i = 0; i < count; ++i) {
          ASSERT_EQ(counts.items[static_cast<size_t>(i)].load(), 1)
              << threads << " threads, " << count << " items, item " << i;
        }
      }
    }
  }
}

TEST(KalventoBandsOnPool, ThreadCountIsClampedToItsRange) {
  EXPECT_EQ(engine::ThreadPool(0).threads(), 1);
  EXPECT_EQ(engine::ThreadPool(-5).threads(), 1);
  EXPECT_GE(engine::CoreCount(), 1);
  EXPECT_LE(engine::CoreCount(), engine::kMaxThreads);
}

// A frame of noisy pixels that changes a little from frame to frame.
std::vector<KalventoPixel> NoisyFrame(int32_t width, int32_t height, int32_t index) {
  std::vector<KalventoPixel> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  // Linear congruential state seeded per frame index, so each frame differs a little but every run
  // is the same.
  uint32_t state = 12345u + static_cast<uint32_t>(index) * 7919u;
  for (size_t i = 0; i < pixels.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    // The top six bits give noise 0..63; luma spans 1000..2655 (1000 + 8 * 199 + 63), chroma
    // -32..31 and -31..32.
    const auto noise = static_cast<int16_t>((state >> 24) & 63);
    const auto x = static_cast<int32_t>(i % static_cast<size_t>(width));
    pixels[i] = {static_cast<int16_t>(1000 + 8 * ((x + index) % 200) + noise), static_cast<int16_t>(noise - 32),
                 static_cast<int16_t>(32 - noise)};
  }
  return pixels;
}

TEST(KalventoBandsOnPool, FilterGivesTheSameBytesAsOnOneThread) {
  constexpr int32_t kWidth = 96, kHeight = 64;
  for (int32_t adaptA : {0, 90}) {
    KalventoSettings settings;
    kalvento_default_settings(&settings);
    settings.adaptA = adaptA;
    engine::ThreadPool pool(4);
    KalventoFilter* alone = kalvento_create(KALVENTO_CPU_BEST, nullptr, nullptr);
    KalventoFilter* pooled = kalvento_create(KALVENTO_CPU_BEST, &engine::RunKalventoBands, &pool);
    ASSERT_NE(alone, nullptr);
    ASSERT_NE(pooled, nullptr);
    kalvento_set_settings(alone, &settings);
    kalvento_set_settings(pooled, &settings);
    // Both filters see the same frames in the same order, so any state they carry from frame to
    // frame stays alike.
    for (int32_t index = 0; index < 6; ++index) {
      std::vector<KalventoPixel> a = NoisyFrame(kWidth, kHeight, index), b = a;
      KalventoFrame frameA{a.data(), kWidth, kHeight, kWidth, index, 0};
      KalventoFrame frameB{b.data(), kWidth, kHeight, kWidth, index, 0};
      ASSERT_EQ(kalvento_process(alone, &frameA, nullptr), 0);
      ASSERT_EQ(kalvento_process(pooled, &frameB, nullptr), 0);
      for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_TRUE(a[i].y == b[i].y && a[i].cb == b[i].cb && a[i].cr == b[i].cr)
            << "motion " << adaptA << ", frame " << index << ", pixel " << i;
      }
    }
    kalvento_destroy(alone);
    kalvento_destroy(pooled);
  }
}

}  // namespace
}  // namespace kalvento
