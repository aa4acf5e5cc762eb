// SPDX-License-Identifier: LGPL-2.1-or-later
// Filter instances through the in-process interface: the same bytes as the plug-in module
// through its table, and instances that never meet, interleaved or on threads of their own.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "abi/parameters.h"
#include "api/kalvento.h"
#include "host/host_session.h"
#include "instance_clips.h"
#include "plugin/entry_points.h"

namespace kalvento {
namespace {

using instance_test::Clip;
using instance_test::ClipCase;
using instance_test::kClipCases;
using instance_test::MakeClip;
using instance_test::Outcome;
using instance_test::RunAlone;

// The same clip through the module's table, as a host drives it: the output frames and the
// frames the filter marked as key frames.
Outcome RunThroughModule(const ClipCase& c, const Clip& clip) {
  Outcome out;
  host::HostSession session(GetFilterTable());
  session.Init();
  const int32_t values[kTrackCount] = {c.settings.lumaStrength, c.settings.chromaStrength, c.settings.threshold,
                                       c.settings.adaptA,       c.settings.scLevel,        c.settings.adaptB};
  for (int32_t t = 0; t < kTrackCount; ++t) session.SetTrackValue(t, values[t]);
  session.SetCheckValue(0, c.settings.autoKeyFrame);
  for (size_t i = 0; i < clip.frames.size(); ++i) {
    std::vector<YcPixel> pixels = clip.frames[i];
    FrameJob job{};
    job.pixels = pixels.data();
    job.width = c.width;
    job.height = c.height;
    job.pitch = c.pitch;
    job.frameIndex = static_cast<int32_t>(i);
    session.Process(job);
    out.frames.push_back(pixels);
    out.keyFrames.push_back((session.StoredStatus(job.frameIndex).flags & kKeyFrameBit) != 0);
  }
  session.Exit();
  return out;
}

TEST(FilterInstances, GiveTheModulesBytesAndSayWhatHappened) {
  for (const ClipCase& c : kClipCases) {
    SCOPED_TRACE(c.name);
    const Clip clip = MakeClip(c);
    const Outcome alone = RunAlone(c, clip);
    const Outcome module = RunThroughModule(c, clip);
    ASSERT_EQ(alone.frames.size(), module.frames.size());
    for (size_t i = 0; i < alone.frames.size(); ++i) {
      EXPECT_TRUE(instance_test::SameFrames(alone.frames[i], module.frames[i])) << "frame " << i;
      EXPECT_EQ(alone.keyFrames[i], module.keyFrames[i]) << "frame " << i;
    }
    // What the results say: frame 0 restarts; the motion mode's cut at the clip's cut
    // frame passes unfiltered; every other frame is filtered by the settings' mode.
    for (size_t i = 0; i < alone.results.size(); ++i) {
      const KalventoResult& r = alone.results[i];
      const bool cut = c.settings.adaptA != 0 && static_cast<int32_t>(i) == clip.cutAt;
      EXPECT_EQ(r.restarted, i == 0 ? 1 : 0) << "frame " << i;
      EXPECT_EQ(r.sceneCut, cut ? 1 : 0) << "frame " << i;
      EXPECT_EQ(r.keyFrame, cut && c.settings.autoKeyFrame ? 1 : 0) << "frame " << i;
      EXPECT_EQ(r.mode, i == 0 || cut ? KALVENTO_MODE_NONE : c.mode) << "frame " << i;
      if (r.mode == KALVENTO_MODE_NONE) {
        EXPECT_TRUE(instance_test::SameFrames(alone.frames[i], clip.frames[i])) << "frame " << i << " passes unchanged";
      }
    }
  }
}

// Every case's frames handed round-robin to its own instance, all alive at once.
TEST(FilterInstances, InterleavedFramesGiveWhatEachGivesAlone) {
  std::vector<Clip> clips;
  std::vector<Outcome> alone;
  std::vector<KalventoFilter*> filters;
  for (const ClipCase& c : kClipCases) {
    clips.push_back(MakeClip(c));
    alone.push_back(RunAlone(c, clips.back()));
    filters.push_back(instance_test::CreateFilter(c));
  }
  size_t longest = 0;
  for (const Clip& clip : clips) longest = std::max(longest, clip.frames.size());
  for (size_t i = 0; i < longest; ++i) {
    for (size_t k = 0; k < clips.size(); ++k) {
      if (i >= clips[k].frames.size()) continue;
      const ClipCase& c = kClipCases[k];
      std::vector<YcPixel> pixels = clips[k].frames[i];
      KalventoFrame frame{
          reinterpret_cast<KalventoPixel*>(pixels.data()), c.width, c.height, c.pitch, static_cast<int32_t>(i), 0};
      KalventoResult result{};
      ASSERT_EQ(kalvento_process(filters[k], &frame, &result), 0);
      EXPECT_TRUE(instance_test::SameFrames(pixels, alone[k].frames[i])) << c.name << " frame " << i;
      EXPECT_EQ(0, std::memcmp(&result, &alone[k].results[i], sizeof result)) << c.name << " frame " << i;
    }
  }
  for (KalventoFilter* filter : filters) kalvento_destroy(filter);
}

// One instance per case, each on a thread of its own, all at once (run under
// ThreadSanitizer too).
TEST(FilterInstances, InstancesOnThreadsOfTheirOwnGiveWhatEachGivesAlone) {
  std::vector<Clip> clips;
  std::vector<Outcome> alone;
  for (const ClipCase& c : kClipCases) {
    clips.push_back(MakeClip(c));
    alone.push_back(RunAlone(c, clips.back()));
  }
  std::vector<Outcome> threaded(clips.size());
  std::vector<std::thread> threads;
  for (size_t k = 0; k < clips.size(); ++k) {
    threads.emplace_back([&, k] { threaded[k] = RunAlone(kClipCases[k], clips[k]); });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t k = 0; k < clips.size(); ++k) {
    SCOPED_TRACE(kClipCases[k].name);
    ASSERT_EQ(threaded[k].frames.size(), alone[k].frames.size());
    for (size_t i = 0; i < alone[k].frames.size(); ++i) {
      EXPECT_TRUE(instance_test::SameFrames(threaded[k].frames[i], alone[k].frames[i])) << "frame " << i;
    }
  }
}

// The host's continuity as flags: a key frame and a restart request start afresh, one
// skipped frame is carried across only when the host says so, an unusable frame is
// refused and the next one restarts.
TEST(FilterInstances, ContinuityFollowsTheHostsFlags) {
  const ClipCase& c = kClipCases[0];
  const Clip clip = MakeClip(c);
  KalventoFilter* filter = instance_test::CreateFilter(c);
  struct Step {
    int32_t index;
    uint32_t flags;
    int32_t restarted;
  };
  const Step steps[] = {
      {0, 0, 1},
      {1, 0, 0},
      {3, 0, 1},                          // a gap the host did not vouch for
      {5, KALVENTO_FRAME_AFTER_SKIP, 0},  // one skipped frame, carried across
      {6, KALVENTO_FRAME_KEY, 1},
      {7, KALVENTO_FRAME_RESTART, 1},
      {8, KALVENTO_FRAME_KEY | KALVENTO_FRAME_AFTER_SKIP, 1},
      {10, KALVENTO_FRAME_AFTER_SKIP, 0},
  };
  for (const Step& step : steps) {
    std::vector<YcPixel> pixels = clip.frames[static_cast<size_t>(step.index) % clip.frames.size()];
    KalventoFrame frame{
        reinterpret_cast<KalventoPixel*>(pixels.data()), c.width, c.height, c.pitch, step.index, step.flags};
    KalventoResult result{};
    ASSERT_EQ(kalvento_process(filter, &frame, &result), 0);
    EXPECT_EQ(result.restarted, step.restarted) << "frame " << step.index;
  }
  kalvento_restart(filter);
  std::vector<YcPixel> pixels = clip.frames[0];
  KalventoFrame next{reinterpret_cast<KalventoPixel*>(pixels.data()), c.width, c.height, c.pitch, 11, 0};
  KalventoResult result{};
  ASSERT_EQ(kalvento_process(filter, &next, &result), 0);
  EXPECT_EQ(result.restarted, 1) << "after kalvento_restart";

  KalventoFrame bad{reinterpret_cast<KalventoPixel*>(pixels.data()), c.width, c.height, c.width - 1, 12, 0};
  EXPECT_EQ(kalvento_process(filter, &bad, &result), -1) << "pitch below width";
  EXPECT_EQ(result.mode, KALVENTO_MODE_NONE);
  next.frameIndex = 13;
  ASSERT_EQ(kalvento_process(filter, &next, &result), 0);
  EXPECT_EQ(result.restarted, 1) << "after an unusable frame";
  EXPECT_EQ(kalvento_process(nullptr, &next, &result), -1);
  EXPECT_EQ(kalvento_process(filter, nullptr, nullptr), -1);
  kalvento_destroy(filter);
  kalvento_destroy(nullptr);
}

// Settings outside their ranges act as the nearest end; a level above the processor's is
// lowered to it; a host's band runner is used and gives the same bytes.
TEST(FilterInstances, SettingsLevelsAndRunners) {
  const ClipCase& c = kClipCases[2];  // motion
  const Clip clip = MakeClip(c);
  const Outcome alone = RunAlone(c, clip);

  KalventoFilter* wide = kalvento_create(KALVENTO_CPU_AVX512 + 7, nullptr, nullptr);
  EXPECT_LE(kalvento_cpu_level(wide), KALVENTO_CPU_AVX512);
  kalvento_destroy(wide);
  KalventoFilter* scalar = kalvento_create(KALVENTO_CPU_NONE, nullptr, nullptr);
  EXPECT_EQ(kalvento_cpu_level(scalar), KALVENTO_CPU_NONE);
  kalvento_destroy(scalar);

  struct Runner {
    int32_t calls = 0;
    static void Run(void* context, int32_t count, KalventoBandTask task, void* taskContext) {
      ++static_cast<Runner*>(context)->calls;
      for (int32_t i = count; i > 0; --i) task(taskContext, i - 1, i);  // bands of one, last first
    }
  } runner;
  for (const int32_t level : {KALVENTO_CPU_NONE, KALVENTO_CPU_BEST}) {
    KalventoFilter* filter = kalvento_create(level, &Runner::Run, &runner);
    KalventoSettings settings;
    kalvento_default_settings(&settings);
    settings = c.settings;
    settings.lumaStrength += 1000;  // acts as 100
    settings.scLevel = -5;          // acts as 1
    kalvento_set_settings(filter, &settings);
    settings = c.settings;
    settings.lumaStrength = 100;
    settings.scLevel = 1;
    KalventoFilter* clamped = kalvento_create(level, nullptr, nullptr);
    kalvento_set_settings(clamped, &settings);
    for (size_t i = 0; i < clip.frames.size(); ++i) {
      std::vector<YcPixel> a = clip.frames[i];
      std::vector<YcPixel> b = clip.frames[i];
      KalventoFrame fa{
          reinterpret_cast<KalventoPixel*>(a.data()), c.width, c.height, c.pitch, static_cast<int32_t>(i), 0};
      KalventoFrame fb = fa;
      fb.pixels = reinterpret_cast<KalventoPixel*>(b.data());
      kalvento_process(filter, &fa, nullptr);
      kalvento_process(clamped, &fb, nullptr);
      EXPECT_TRUE(instance_test::SameFrames(a, b)) << "level " << level << " frame " << i;
    }
    kalvento_destroy(filter);
    kalvento_destroy(clamped);
  }
  EXPECT_GT(runner.calls, 0);
}

// A host that follows the picture's pan moves the history: the next frame then gives what
// it gives after a restart on the moved frame, for moves in every direction, past the
// picture's edges and to the ends of int32, with a band runner or without; a frame's
// padding is never read or written. Without a history, or for another geometry, nothing moves.
TEST(FilterInstances, MovedHistoryActsAsARestartOnTheMovedFrame) {
  constexpr int32_t kWidth = 40, kHeight = 24, kPitch = 44;
  std::mt19937 random(9);
  auto frame = [&] {
    std::vector<YcPixel> pixels(kPitch * kHeight);
    for (YcPixel& p : pixels) {
      p = {static_cast<int16_t>(random() % 4096), static_cast<int16_t>(static_cast<int32_t>(random() % 2048) - 1024),
           static_cast<int16_t>(static_cast<int32_t>(random() % 2048) - 1024)};
    }
    return pixels;
  };
  const std::vector<YcPixel> first = frame(), next = frame(), fill = frame();
  KalventoSettings settings;
  kalvento_default_settings(&settings);
  settings.adaptB = 60;  // the transform mode: no motion search of its own
  struct Runner {
    static void Run(void*, int32_t count, KalventoBandTask task, void* taskContext) {
      for (int32_t i = count; i > 0; --i) task(taskContext, i - 1, i);  // bands of one, last first
    }
  };
  const std::pair<int32_t, int32_t> moves[] = {{0, 0},   {3, -2},  {-5, 7},    {0, 1},         {-1, 0},
                                               {40, 0},  {0, -24}, {-100, 50}, {INT32_MIN, 3}, {2, INT32_MAX}};
  for (const auto& [dx, dy] : moves) {
    for (const bool bands : {false, true}) {
      KalventoFilter* moved = kalvento_create(KALVENTO_CPU_BEST, bands ? &Runner::Run : nullptr, nullptr);
      KalventoFilter* restarted = kalvento_create(KALVENTO_CPU_BEST, nullptr, nullptr);
      kalvento_set_settings(moved, &settings);
      kalvento_set_settings(restarted, &settings);
      std::vector<YcPixel> a = first, b = next, f = fill;
      KalventoFrame fa{reinterpret_cast<KalventoPixel*>(a.data()), kWidth, kHeight, kPitch, 0, 0};
      KalventoFrame ff{reinterpret_cast<KalventoPixel*>(f.data()), kWidth, kHeight, kPitch, 0, 0};
      EXPECT_EQ(kalvento_move_history(moved, dx, dy, &ff), -1);  // nothing held yet
      kalvento_process(moved, &fa, nullptr);
      ASSERT_EQ(kalvento_move_history(moved, dx, dy, &ff), 0);
      EXPECT_TRUE(instance_test::SameFrames(f, fill));
      // The moved frame by hand: the first frame's pixel (x + dx, y + dy), else the fill's.
      std::vector<YcPixel> m = fill;
      for (int64_t y = 0; y < kHeight; ++y) {
        for (int64_t x = 0; x < kWidth; ++x) {
          const int64_t sx = x + dx, sy = y + dy;
          if (sx >= 0 && sx < kWidth && sy >= 0 && sy < kHeight) m[y * kPitch + x] = first[sy * kPitch + sx];
        }
      }
      KalventoFrame fm{reinterpret_cast<KalventoPixel*>(m.data()), kWidth, kHeight, kPitch, 0, KALVENTO_FRAME_KEY};
      kalvento_process(restarted, &fm, nullptr);
      std::vector<YcPixel> b2 = next;
      KalventoFrame fb{reinterpret_cast<KalventoPixel*>(b.data()), kWidth, kHeight, kPitch, 1, 0};
      KalventoFrame fb2{reinterpret_cast<KalventoPixel*>(b2.data()), kWidth, kHeight, kPitch, 1, 0};
      KalventoResult result{};
      kalvento_process(moved, &fb, &result);
      EXPECT_EQ(result.mode, KALVENTO_MODE_TRANSFORM);
      kalvento_process(restarted, &fb2, nullptr);
      EXPECT_TRUE(instance_test::SameFrames(b, b2)) << dx << ", " << dy << (bands ? " in bands" : "");
      // Another geometry, or no frame: refused.
      KalventoFrame narrow = ff;
      narrow.pitch = kWidth;
      EXPECT_EQ(kalvento_move_history(moved, 1, 1, &narrow), -1);
      EXPECT_EQ(kalvento_move_history(moved, 1, 1, nullptr), -1);
      EXPECT_EQ(kalvento_move_history(nullptr, 1, 1, &ff), -1);
      kalvento_destroy(moved);
      kalvento_destroy(restarted);
    }
  }
}

}  // namespace
}  // namespace kalvento
