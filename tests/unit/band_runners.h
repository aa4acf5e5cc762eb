// SPDX-License-Identifier: LGPL-2.1-or-later
// Band runners for tests: the filter's work must come out the same bytes however a host
// cuts it into bands and in whatever order they run.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

#include "dsp/bands.h"

namespace kalvento::bands_test {

// Bands of 1, 2, 3, 1, 2, 3, ... items, run last to first on the calling thread.
inline void ReverseOddBands(void*, int32_t count, BandTask task, void* context) noexcept {
  struct Band {
    int32_t begin;
    int32_t end;
  };
  Band bands[4096];
  int32_t used = 0;
  for (int32_t begin = 0, size = 1; begin < count; size = size % 3 + 1) {
    const int32_t end = count - begin < size ? count : begin + size;
    if (used == 4096) {  // a range too long to list: the rest as one band
      bands[used - 1].end = count;
      break;
    }
    bands[used++] = {begin, end};
    begin = end;
  }
  for (int32_t i = used - 1; i >= 0; --i) task(context, bands[i].begin, bands[i].end);
}

// Four bands of about equal size, each on a thread of its own, as a host with threads
// would run them.
inline void FourThreads(void*, int32_t count, BandTask task, void* context) noexcept {
  std::vector<std::thread> threads;
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t begin = static_cast<int32_t>(int64_t{count} * i / 4);
    const int32_t end = static_cast<int32_t>(int64_t{count} * (i + 1) / 4);
    if (begin < end) threads.emplace_back([=] { task(context, begin, end); });
  }
  for (auto& thread : threads) thread.join();
}

inline constexpr BandRunner kReverseOddBands{&ReverseOddBands, nullptr};
inline constexpr BandRunner kFourThreads{&FourThreads, nullptr};

}  // namespace kalvento::bands_test
