// SPDX-License-Identifier: LGPL-2.1-or-later
// The worker pool and the --threads/--cpu options: every item runs exactly once, on any
// number of threads, also when two threads use the pool at once.
#include "engine/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cli/engine_options.h"
#include "dsp/bands.h"
#include "plugin/entry_points.h"

namespace kalvento::cli {
namespace {

// Counts how often each item of [0, count) was run.
struct Tally {
  explicit Tally(int32_t count) : hits(static_cast<size_t>(count)) {}
  void operator()(int32_t begin, int32_t end) {
    EXPECT_LT(begin, end);
    for (int32_t i = begin; i < end; ++i) hits[static_cast<size_t>(i)].fetch_add(1);
  }
  bool EachOnce() const {
    for (const auto& hit : hits) {
      if (hit.load() != 1) return false;
    }
    return true;
  }
  std::vector<std::atomic<int32_t>> hits;
};

TEST(ThreadPool, RunsEveryItemOnceWhateverTheThreadsAndCount) {
  for (const int32_t threads : {1, 2, 3, 8}) {
    ThreadPool pool(threads);
    EXPECT_EQ(pool.threads(), KALVENTO_HAVE_THREADS ? threads : 1);
    for (const int32_t count : {0, 1, 2, 7, 31, 32, 33, 1080}) {
      for (int repeat = 0; repeat < 3; ++repeat) {  // the same workers, job after job
        Tally tally(count);
        pool.ForEach(count, tally);
        EXPECT_TRUE(tally.EachOnce()) << threads << " threads, " << count << " items";
      }
    }
  }
}

// Callers at once, as the filter's thread, a reader and a writer call it; more of them
// than the pool keeps jobs for (the rest work alone).
TEST(ThreadPool, CallersAtOnceEachGetTheirWholeRangeDone) {
  if (!KALVENTO_HAVE_THREADS) GTEST_SKIP() << "this build has no threads";
  ThreadPool pool(4);
  std::atomic<bool> failed{false};
  auto caller = [&](int32_t count) {
    for (int i = 0; i < 200; ++i) {
      Tally tally(count);
      pool.ForEach(count, tally);
      if (!tally.EachOnce()) failed = true;
    }
  };
  std::vector<std::thread> others;
  for (const int32_t count : {97, 3, 1080, 64, 45}) others.emplace_back(caller, count);
  caller(64);
  for (std::thread& other : others) other.join();
  EXPECT_FALSE(failed.load());
}

TEST(ThreadPool, AsAFiltersBandRunner) {
  ThreadPool pool(3);
  Tally tally(500);
  ForEachBand(FilterBands(&pool), 500, tally);
  EXPECT_TRUE(tally.EachOnce());
  // One thread, or no pool: the default runner, one band on this thread.
  ThreadPool alone(1);
  for (const BandRunner runner : {FilterBands(&alone), FilterBands(nullptr)}) {
    EXPECT_EQ(runner.run, nullptr);
    std::atomic<int32_t> calls{0};
    auto body = [&](int32_t, int32_t) { calls.fetch_add(1); };
    ForEachBand(runner, 500, body);
    EXPECT_EQ(calls.load(), 1);
  }
}

TEST(EngineOptions, TakenOutOfTheWordsWithoutTouchingOtherOptionsValues) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> rest;  // empty with `fails`
    int32_t threads;                // 0: not given
    bool fails;
  };
  const Case cases[] = {
      {{"a.script", "--threads", "3", "--in", "x"}, {"a.script", "--in", "x"}, 3, false},
      {{"--threads=1", "--cpu=none", "s"}, {"s"}, 1, false},
      {{"--log", "--threads", "s"}, {"--log", "--threads", "s"}, 0, false},  // a file named --threads
      {{"s", "--threads", "0"}, {}, 0, true},
      {{"s", "--threads", "257"}, {}, 0, true},
      {{"s", "--threads", "2x"}, {}, 0, true},
      {{"s", "--cpu", "avx3"}, {}, 0, true},
      {{"s", "--cpu"}, {}, 0, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = c.words;
    EngineOptions options;
    std::string error;
    const bool ok = ExtractEngineOptions(&words, {"--in", "--out", "--log", "--plugin"}, &options, &error);
    std::string context;
    for (const std::string& word : c.words) context += word + " ";
    EXPECT_EQ(ok, !c.fails) << context << error;
    if (!ok) {
      EXPECT_FALSE(error.empty()) << context;
      continue;
    }
    EXPECT_EQ(words, c.rest) << context;
    EXPECT_EQ(options.threads.value_or(0), c.threads) << context;
  }
}

// A level above the processor's is capped to it; the built-in module's instance is given
// the level (and the pool) only while the engine lives.
TEST(EngineOptions, CpuLevelIsCappedToTheProcessorAndPutBack) {
  const CpuLevel detected = DetectedCpuLevel();
  {
    EngineOptions options;
    options.cpu = CpuLevel::kAvx512;
    const Engine engine(options, true, "test", nullptr);
    EXPECT_EQ(engine.level(), detected);
    InitFilter(GetFilterTable());
    EXPECT_EQ(ModuleFilter().level(), detected);
  }
  {
    EngineOptions options;
    options.cpu = CpuLevel::kNone;
    options.threads = 2;
    const Engine engine(options, true, "test", nullptr);
    EXPECT_EQ(engine.level(), CpuLevel::kNone);
    InitFilter(GetFilterTable());
    EXPECT_EQ(ModuleFilter().level(), CpuLevel::kNone);
    EXPECT_NE(ModuleFilter().dsp().bands.run, nullptr);
  }
  InitFilter(GetFilterTable());
  EXPECT_EQ(ModuleFilter().level(), detected);
  EXPECT_EQ(ModuleFilter().dsp().bands.run, nullptr);
  ExitFilter(GetFilterTable());
}

}  // namespace
}  // namespace kalvento::cli
