// SPDX-License-Identifier: LGPL-2.1-or-later
// Engines (api/kalvento_engine.h) created and run on several threads at once, each with a
// pool of its own: every one gives the bytes of the same run alone. Built into the
// ThreadSanitizer test program too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "api/kalvento_engine.h"

namespace kalvento {
namespace {

// One 8-bit 4:2:0 frame is 64 * 48 * 3 / 2 = 4608 bytes.
constexpr int32_t kWidth = 64, kHeight = 48, kFrames = 6;

// 8-bit 4:2:0 frames of a moving gradient with noise, a cut at frame 3.
std::vector<std::vector<uint8_t>> Clip() {
  std::vector<std::vector<uint8_t>> frames;
  uint32_t state = 1;
  for (int32_t f = 0; f < kFrames; ++f) {
    std::vector<uint8_t> frame(kWidth * kHeight * 3 / 2);
    for (size_t i = 0; i < frame.size(); ++i) {
      state = state * 1664525u + 1013904223u;
      // `x` and `y` are taken over the whole packed buffer, chroma included, so the chroma planes
      // continue the luma pattern with `y` past 47.
      const int32_t x = static_cast<int32_t>(i % kWidth), y = static_cast<int32_t>(i / kWidth);
      // A different picture from frame 3 on makes a cut.
      const int32_t base = f < 3 ? 2 * x + y + 3 * f : 200 - 3 * y;
      frame[i] = static_cast<uint8_t>(std::clamp(base + static_cast<int32_t>(state >> 28) - 8, 0, 255));
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

// Returns the output bytes of one engine run over `clip`, or the error text if create, push or
// flush fails; the test then sees a string of the wrong size or content.
std::string RunEngine(const char* preset, int32_t threads, const std::vector<std::vector<uint8_t>>& clip) {
  KalventoEngineConfig config;
  kalvento_engine_default_config(&config);
  config.preset = preset;
  config.threads = threads;
  const KalventoEngineLayout layout = {kWidth, kHeight, 8, KALVENTO_CHROMA_420};
  char message[200];
  KalventoEngine* engine = kalvento_engine_create(&config, &layout, message, sizeof message);
  if (engine == nullptr) return std::string("create: ") + message;
  std::string out;
  auto drain = [&] {
    KalventoEngineFrame frame;
    while (kalvento_engine_receive(engine, &frame) == KALVENTO_ENGINE_OK) {
      // Each plane is appended as one run of `kWidth * kHeight` (or a quarter of it) bytes, which
      // treats the engine's output rows as lying end to end.
      out.append(reinterpret_cast<const char*>(frame.data[0]), kWidth * kHeight);
      out.append(reinterpret_cast<const char*>(frame.data[1]), kWidth * kHeight / 4);
      out.append(reinterpret_cast<const char*>(frame.data[2]), kWidth * kHeight / 4);
    }
  };
  for (const std::vector<uint8_t>& frame : clip) {
    const uint8_t* y = frame.data();
    const KalventoEnginePlanes planes = {{y, y + kWidth * kHeight, y + kWidth * kHeight * 5 / 4},
                                         {kWidth, kWidth / 2, kWidth / 2}};
    if (kalvento_engine_push(engine, &planes) != KALVENTO_ENGINE_OK) return kalvento_engine_error(engine);
    drain();
  }
  if (kalvento_engine_flush(engine) != KALVENTO_ENGINE_OK) return kalvento_engine_error(engine);
  drain();
  kalvento_engine_destroy(engine);
  return out;
}

TEST(EngineThreads, EnginesOnSeveralThreadsAtOnceGiveTheBytesOfOneAlone) {
  const std::vector<std::vector<uint8_t>> clip = Clip();
  for (const char* preset : {"best", "live"}) {
    // The reference is one engine on one thread. The size check, 6 * 4608 = 27648 bytes, shows an
    // error's text, in its first 200 characters, instead of a bare mismatch.
    const std::string alone = RunEngine(preset, 1, clip);
    ASSERT_EQ(alone.size(), size_t{kFrames} * kWidth * kHeight * 3 / 2) << alone.substr(0, 200);
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t) {
      // Threads 0..3 run pools of 1, 2, 3 and 1 threads; each writes only its own slot of
      // `results`, read after all are joined.
      threads.emplace_back([&, t] { results[t] = RunEngine(preset, static_cast<int32_t>(1 + t % 3), clip); });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < results.size(); ++t) EXPECT_TRUE(results[t] == alone) << preset << ", thread " << t;
  }
}

}  // namespace
}  // namespace kalvento
