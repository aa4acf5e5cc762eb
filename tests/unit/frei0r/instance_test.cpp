// SPDX-License-Identifier: LGPL-2.1-or-later
// A plug-in instance as hosts drive it: the same bytes as the filter's own interface on the
// converted frames; frame 0 and presets that cannot run pass unchanged; instances taking
// turns at one clip's frames (MLT's parallel rendering) and strips sharing an instance
// never filter a frame against a history other than its own unbroken run's.
#include "frei0r/instance.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "frei0r/rgba_convert.h"

namespace kalvento::frei0r {
namespace {

constexpr int32_t kWidth = 48, kHeight = 32, kFrames = 8;
constexpr size_t kPixels = size_t{kWidth} * kHeight;

using Frame = std::vector<uint32_t>;

// A square moving right over a noisy background, with alpha varying.
std::vector<Frame> Clip() {
  std::mt19937 random(7);
  std::vector<Frame> clip(kFrames, Frame(kPixels));
  for (int32_t f = 0; f < kFrames; ++f) {
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        const bool square = x >= 4 + 3 * f && x < 20 + 3 * f && y >= 8 && y < 24;
        uint8_t rgba[4];
        for (int c = 0; c < 3; ++c) rgba[c] = static_cast<uint8_t>((square ? 180 : 60) + random() % 24);
        rgba[3] = static_cast<uint8_t>(x * 5);
        std::memcpy(&clip[f][size_t(y) * kWidth + x], rgba, 4);
      }
    }
  }
  return clip;
}

std::unique_ptr<Instance> MotionInstance(int32_t threads = 1) {
  auto instance = Instance::Create(kWidth, kHeight, threads);
  instance->SetDouble(kFirstTrackParameter + kLumaStrength, 0.6);
  instance->SetDouble(kFirstTrackParameter + kChromaStrength, 0.4);
  instance->SetDouble(kFirstTrackParameter + kAdaptA, 0.9);
  return instance;
}

// Frames [first, kFrames) through one instance at 25 frames a second.
std::vector<Frame> RunFrom(const std::vector<Frame>& clip, int32_t first, int32_t threads = 1) {
  auto instance = MotionInstance(threads);
  std::vector<Frame> out;
  for (int32_t f = first; f < kFrames; ++f) {
    out.emplace_back(kPixels);
    instance->Update(f / 25.0, clip[f].data(), out.back().data());
  }
  return out;
}

TEST(Frei0rInstance, GivesTheFiltersBytesOnTheConvertedFrames) {
  const std::vector<Frame> clip = Clip();
  const std::vector<Frame> out = RunFrom(clip, 0);
  KalventoFilter* filter = kalvento_create(KALVENTO_CPU_BEST, nullptr, nullptr);
  KalventoSettings settings;
  kalvento_default_settings(&settings);
  settings.lumaStrength = 60;
  settings.chromaStrength = 40;
  settings.adaptA = 90;
  kalvento_set_settings(filter, &settings);
  std::vector<KalventoPixel> pixels(kPixels);
  int32_t changed = 0;
  for (int32_t f = 0; f < kFrames; ++f) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(clip[f].data());
    RgbaToFilter(Matrix::kBt601, bytes, pixels.data(), kPixels);
    KalventoFrame frame = {pixels.data(), kWidth, kHeight, kWidth, f, 0};
    kalvento_process(filter, &frame, nullptr);
    Frame expected(kPixels);
    FilterToRgba(Matrix::kBt601, pixels.data(), bytes, reinterpret_cast<uint8_t*>(expected.data()), kPixels);
    EXPECT_EQ(out[f], expected) << "frame " << f;
    changed += out[f] != clip[f];
  }
  kalvento_destroy(filter);
  EXPECT_EQ(RunFrom(clip, 0, 3), out) << "on three threads";
  EXPECT_EQ(out[0], clip[0]);
  EXPECT_EQ(changed, kFrames - 1);
}

TEST(Frei0rInstance, PresetsThatCannotRunPassFramesUnchanged) {
  const std::vector<Frame> clip = Clip();
  for (const char* preset : {"best", "nonsense"}) {
    auto instance = MotionInstance();
    instance->SetString(kPresetParameter, preset);
    EXPECT_STREQ(instance->GetString(kPresetParameter), preset);
    for (int32_t f = 0; f < kFrames; ++f) {
      Frame out(kPixels);
      instance->Update(f / 25.0, clip[f].data(), out.data());
      EXPECT_EQ(out, clip[f]) << preset << " frame " << f;
    }
  }
}

// Frame i of `out` is the output of an unbroken run of the clip's frames ending at i.
void ExpectRuns(const std::vector<Frame>& clip, const std::vector<Frame>& out, const char* what) {
  std::vector<std::vector<Frame>> runs;
  for (int32_t k = 0; k < kFrames; ++k) runs.push_back(RunFrom(clip, k));
  for (int32_t i = 0; i < kFrames; ++i) {
    bool found = false;
    for (int32_t k = 0; k <= i && !found; ++k) found = runs[k][i - k] == out[i];
    EXPECT_TRUE(found) << what << ": frame " << i << " is no unbroken run's";
  }
}

TEST(Frei0rInstance, InstancesTakingTurnsNeverFilterAcrossTheirStride) {
  const std::vector<Frame> clip = Clip();
  // Three instances, frames dealt round: 0 1 2 to A B C, 3 4 5 to A B C, ...
  std::unique_ptr<Instance> instances[3] = {MotionInstance(), MotionInstance(), MotionInstance()};
  std::vector<Frame> out(kFrames, Frame(kPixels));
  for (int32_t f = 0; f < kFrames; ++f) instances[f % 3]->Update(f / 25.0, clip[f].data(), out[f].data());
  for (int32_t f = 0; f < kFrames; ++f) EXPECT_EQ(out[f], clip[f]) << "frame " << f;
  ExpectRuns(clip, out, "in turns");
  // Once they are gone, a new instance of the size filters again.
  for (auto& instance : instances) instance.reset();
  EXPECT_EQ(RunFrom(clip, 0), RunFrom(clip, 0));
  EXPECT_NE(RunFrom(clip, 0)[1], clip[1]);
}

TEST(Frei0rInstance, AThreadRunningAheadIsCaughtByTheFramesItSkipped) {
  // A takes frames 0 and 3 before B and C have taken 1 and 2: frame 3 is filtered against
  // frame 0, which nothing can see yet; frame 1 arriving inside that step is caught, and
  // from then on every frame passes unchanged.
  const std::vector<Frame> clip = Clip();
  // The fixed mode, which blends whatever the step (the motion mode may call it a cut).
  std::unique_ptr<Instance> instances[3] = {Instance::Create(kWidth, kHeight), Instance::Create(kWidth, kHeight),
                                            Instance::Create(kWidth, kHeight)};
  const int32_t order[] = {0, 3, 1, 6, 2, 4, 5, 7};  // A goes on to 6 before C takes 2
  std::vector<Frame> out(kFrames, Frame(kPixels));
  for (int32_t f : order) instances[f % 3]->Update(f / 25.0, clip[f].data(), out[f].data());
  EXPECT_NE(out[3], clip[3]);
  for (int32_t f : {0, 1, 2, 4, 5, 6, 7}) EXPECT_EQ(out[f], clip[f]) << "frame " << f;
}

TEST(Frei0rInstance, AnotherClipSeekingPastThisOnesTimeFiltersOn) {
  // Two clips of one size in an editor: clip A at frames 0-3; clip B shows frame 0, then
  // the editor seeks it to frame 6, past A's time, and plays on. Nothing is taken for
  // instances taking turns: both go on filtering.
  const std::vector<Frame> clip = Clip();
  const std::vector<Frame> fromZero = RunFrom(clip, 0), fromSix = RunFrom(clip, 6);
  auto a = MotionInstance(), b = MotionInstance();
  Frame out(kPixels);
  for (int32_t f = 0; f < 4; ++f) a->Update(f / 25.0, clip[f].data(), out.data());
  b->Update(0, clip[0].data(), out.data());
  b->Update(6 / 25.0, clip[6].data(), out.data());
  EXPECT_EQ(out, clip[6]) << "the seek restarts";
  b->Update(7 / 25.0, clip[7].data(), out.data());
  EXPECT_EQ(out, fromSix[1]);
  a->Update(4 / 25.0, clip[4].data(), out.data());
  EXPECT_EQ(out, fromZero[4]);
}

TEST(Frei0rInstance, StripsSharingAnInstancePassUnchanged) {
  // MLT's `threads`: each frame in two strips of half the height through one instance,
  // here from two threads at once.
  const std::vector<Frame> clip = Clip();
  auto instance = Instance::Create(kWidth, kHeight / 2);
  instance->SetDouble(kFirstTrackParameter + kAdaptA, 0.9);
  std::vector<Frame> out(kFrames, Frame(kPixels));
  const size_t half = kPixels / 2;
  for (int32_t f = 0; f < kFrames; ++f) {
    std::thread top([&] { instance->Update(f / 25.0, clip[f].data(), out[f].data()); });
    instance->Update(f / 25.0, clip[f].data() + half, out[f].data() + half);
    top.join();
    EXPECT_EQ(out[f], clip[f]) << "frame " << f;
  }
}

}  // namespace
}  // namespace kalvento::frei0r
