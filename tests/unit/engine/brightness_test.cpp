// SPDX-License-Identifier: LGPL-2.1-or-later
// Changes of levels between frames: what the meter reads on known changes, and the chain
// presets through fades and flicker over a moving picture, against the clean original.
#include "engine/brightness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/kalvento_engine.h"
#include "engine/passes.h"
#include "run_program.h"

namespace kalvento::engine {
namespace {

// A hash of a lattice point: 0..255.
int32_t Hash(int32_t x, int32_t y, int32_t seed) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
               static_cast<uint32_t>(seed) * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return static_cast<int32_t>((h ^ (h >> 16)) & 255);
}

// Smooth random blobs of `cell` pixels: 0..255 between the lattice points' values.
int32_t Blobs(int32_t x, int32_t y, int32_t cell, int32_t seed) {
  const int32_t cx = x >= 0 ? x / cell : -((-x + cell - 1) / cell), cy = y / cell;
  const int32_t fx = x - cx * cell, fy = y - cy * cell;
  const int32_t top = Hash(cx, cy, seed) * (cell - fx) + Hash(cx + 1, cy, seed) * fx;
  const int32_t bottom = Hash(cx, cy + 1, seed) * (cell - fx) + Hash(cx + 1, cy + 1, seed) * fx;
  return (top * (cell - fy) + bottom * fy) / (cell * cell);
}

// A textured picture with nothing repeating, 8-bit levels, moved by `shift` pixels to the
// right: its value at (x, y) of plane `plane` (chroma at luma's resolution).
int32_t Picture(int plane, int32_t x, int32_t y, int32_t shift) {
  const int32_t u = x - shift;
  if (plane == 0) return 40 + Blobs(u, y, 12, 1) * 5 / 8 + Blobs(u, y, 3, 2) / 8;
  return 128 + (Blobs(u, y, 20, plane + 2) - 128) / 4 + (plane == 1 ? 10 : -12);
}

// Pixels of the picture in the filter's units, with every plane mapped by an 8-bit gain and offset.
std::vector<YcPixel> Pixels(int32_t width, int32_t height, int32_t shift, double gain, double lumaOffset) {
  std::vector<YcPixel> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const auto level = [&](int plane) {
        const double v = Picture(plane, x, y, shift);
        return plane == 0 ? static_cast<int16_t>(std::lround((v * gain + lumaOffset) * 16))
                          : static_cast<int16_t>(std::lround((v - 128) * gain * 16));
      };
      pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
          YcPixel{level(0), level(1), level(2)};
    }
  }
  return pixels;
}

TEST(LevelMeter, ReadsGainAndOffsetThroughAPanAndAMovingObject) {
  constexpr int32_t kWidth = 160, kHeight = 96;
  struct Case {
    const char* what;
    double gain, offset;  // of luma in 8-bit levels; chroma takes the gain
    bool object;          // a square moving on its own covers part of the new frame
  };
  const Case cases[] = {
      {"still", 1.0, 0.0, false},        {"flicker up", 1.0, 5.0, false},   {"flicker down", 1.0, -5.0, true},
      {"fade to black", 0.9, 1.6, true}, {"exposure up", 1.25, 0.0, false},
  };
  for (const Case& c : cases) {
    LevelMeter meter;
    const std::vector<YcPixel> before = Pixels(kWidth, kHeight, 0, 1.0, 0.0);
    meter.Next(before.data(), kWidth, kHeight, kWidth, Pan{});
    std::vector<YcPixel> now = Pixels(kWidth, kHeight, 3, c.gain, c.offset);
    if (c.object) {
      for (int32_t y = 20; y < 60; ++y) {
        for (int32_t x = 40; x < 80; ++x) now[static_cast<size_t>(y * kWidth + x)] = YcPixel{3800, 900, -700};
      }
    }
    // The picture moved 3 to the right: pixel (x, y) shows what (x - 3, y) showed.
    const LevelChange change = meter.Next(now.data(), kWidth, kHeight, kWidth, Pan{-3, 0});
    // Mapping the frame before must give the new frame's levels within a tenth of a level.
    for (const int32_t level : {40, 120, 200}) {
      EXPECT_NEAR(change.Map(0, level * 16) / 16.0, level * c.gain + c.offset, 0.1) << c.what << " at " << level;
    }
    for (const int32_t chroma : {-30, 25}) {
      EXPECT_NEAR(change.Map(1, chroma * 16) / 16.0, chroma * c.gain, 0.1) << c.what;
      EXPECT_NEAR(change.Map(2, chroma * 16) / 16.0, chroma * c.gain, 0.1) << c.what;
    }
    EXPECT_EQ(change.Moves(), c.gain != 1.0 || c.offset != 0.0) << c.what;
  }
}

TEST(LevelMeter, NoChangeWithoutAFrameToCompareAndAnyValuesMeasured) {
  LevelMeter meter;
  const std::vector<YcPixel> frame = Pixels(64, 48, 0, 1.0, 0.0);
  const std::vector<YcPixel> brighter = Pixels(64, 48, 0, 1.0, 10.0);
  const std::vector<YcPixel> wider = Pixels(80, 48, 0, 1.0, 20.0);
  EXPECT_FALSE(meter.Next(frame.data(), 64, 48, 64, Pan{}).Moves());  // the first frame
  EXPECT_TRUE(meter.Next(brighter.data(), 64, 48, 64, Pan{}).Moves());
  EXPECT_FALSE(meter.Next(wider.data(), 80, 48, 80, Pan{}).Moves());  // a new size
  meter.Reset();
  EXPECT_FALSE(meter.Next(wider.data(), 80, 48, 80, Pan{}).Moves());
  // Panned out of the picture: the blocks are compared where they stood.
  EXPECT_FALSE(meter.Next(wider.data(), 80, 48, 80, Pan{200, 0}).Moves());
  // Values far outside the conversion's span (any 16-bit value) are measured without overflow.
  const std::vector<YcPixel> lowest(64 * 48, YcPixel{INT16_MIN, INT16_MIN, INT16_MAX});
  std::vector<YcPixel> highest(64 * 48, YcPixel{INT16_MAX, INT16_MAX, INT16_MIN});
  for (size_t i = 0; i < highest.size(); i += 7) highest[i] = YcPixel{INT16_MIN, 0, 0};
  meter.Reset();
  meter.Next(lowest.data(), 64, 48, 64, Pan{});
  EXPECT_TRUE(meter.Next(highest.data(), 64, 48, 64, Pan{}).Moves());
  // Frames smaller than a block.
  LevelMeter small;
  small.Next(frame.data(), 8, 8, 64, Pan{});
  EXPECT_FALSE(small.Next(brighter.data(), 8, 8, 64, Pan{}).Moves());
}

TEST(LevelChange, MapsWithinTheSpanAndMovesOnlyWhereAValueChanges) {
  LevelChange change;
  EXPECT_FALSE(change.Moves());
  change.gain[0] = 2 * LevelChange::kOne;
  EXPECT_EQ(change.Map(0, 3000), 4095);
  EXPECT_EQ(change.Map(0, 100), 200);
  change = LevelChange{};
  change.offset[1] = -4000 * LevelChange::kOne;
  EXPECT_EQ(change.Map(1, 10), -2048);
  EXPECT_TRUE(change.Moves());
  // Less than half a unit anywhere in the span moves nothing.
  change = LevelChange{};
  change.offset[2] = LevelChange::kOne / 2 - 1;
  EXPECT_FALSE(change.Moves());
  change.offset[2] = LevelChange::kOne / 2;
  EXPECT_TRUE(change.Moves());
  change = LevelChange{};
  change.gain[0] = LevelChange::kOne + 7;  // 4095 * 7 / 65536 < 0.5
  EXPECT_FALSE(change.Moves());
  change.gain[0] = LevelChange::kOne + 9;
  EXPECT_TRUE(change.Moves());

  std::vector<YcPixel> pixels = {{100, -50, 60}, {4000, 2000, -2000}, {1, 2, 3}};
  change = LevelChange{};
  change.gain[0] = change.gain[1] = change.gain[2] = LevelChange::kOne / 2;
  change.offset[0] = 8 * LevelChange::kOne;
  ApplyLevelChange(change, pixels.data(), 2, 1, 3);  // the third pixel lies past the width
  EXPECT_EQ(pixels[0].y, 58);
  EXPECT_EQ(pixels[0].cb, -25);
  EXPECT_EQ(pixels[1].cr, -1000);
  EXPECT_EQ(pixels[2].y, 1);
}

TEST(LevelsSetting, ParsedBesideAlign) {
  std::string error;
  const auto chain = ParseChain("transform:align=on,levels=on+motion:levels=off+motion:levels=on", &error);
  ASSERT_TRUE(chain) << error;
  EXPECT_TRUE((*chain)[0][0].levels);
  EXPECT_FALSE((*chain)[0][1].levels);
  EXPECT_TRUE((*chain)[0][2].levels);
  EXPECT_FALSE(ParseChain("transform:levels=yes", &error));
  EXPECT_NE(error.find("levels must be on or off"), std::string::npos) << error;
}

// 8-bit 4:2:0 frames of a picture that pans and goes through changes of levels, run
// through the engine; the mean level of each output plane against the clean original's.
constexpr int32_t kWidth = 256, kHeight = 192;

struct Levels {
  double gain;    // the clean picture's levels: luma 16 + gain * (Y - 16), chroma 128 + gain * (C - 128)
  double offset;  // added to luma
};

struct Plane {
  int32_t width, height;
};
constexpr Plane kPlanes[3] = {{kWidth, kHeight}, {kWidth / 2, kHeight / 2}, {kWidth / 2, kHeight / 2}};

// Frame f's planes, clean and with noise of `sigma` levels (a sum of uniform values).
void MakeFrame(int32_t f, Levels levels, int32_t sigma, uint32_t* state, std::vector<uint8_t> clean[3],
               std::vector<uint8_t> noisy[3]) {
  for (int plane = 0; plane < 3; ++plane) {
    const Plane p = kPlanes[plane];
    clean[plane].resize(static_cast<size_t>(p.width * p.height));
    noisy[plane].resize(clean[plane].size());
    for (int32_t y = 0; y < p.height; ++y) {
      for (int32_t x = 0; x < p.width; ++x) {
        const int32_t scale = plane == 0 ? 1 : 2;
        const double v = Picture(plane, x * scale, y * scale, 2 * f);
        const double level = plane == 0 ? 16 + levels.gain * (v - 16) + levels.offset : 128 + levels.gain * (v - 128);
        const int32_t value = std::clamp(static_cast<int32_t>(std::lround(level)), 0, 255);
        int32_t noise = 0;
        for (int i = 0; i < 12; ++i) {
          *state = *state * 1664525u + 1013904223u;
          noise += static_cast<int32_t>(*state >> 16);
        }
        // Twelve uniform values of 0..65535: their sum less its mean, sigma 65536.
        noise = static_cast<int32_t>(std::lround((noise - 6.0 * 65535) * sigma / 65536.0));
        const size_t i = static_cast<size_t>(y * p.width + x);
        clean[plane][i] = static_cast<uint8_t>(value);
        noisy[plane][i] = static_cast<uint8_t>(std::clamp(value + noise, 0, 255));
      }
    }
  }
}

double Mean(const uint8_t* data, int32_t stride, Plane p) {
  int64_t sum = 0;
  for (int32_t y = 0; y < p.height; ++y) {
    for (int32_t x = 0; x < p.width; ++x) sum += data[y * stride + x];
  }
  return static_cast<double>(sum) / (p.width * p.height);
}

// Each output frame's mean level error per plane (output less clean original), by frame.
std::vector<std::array<double, 3>> RunThrough(const char* preset, const std::vector<Levels>& sequence, int32_t sigma) {
  KalventoEngineConfig config;
  kalvento_engine_default_config(&config);
  config.preset = preset;
  config.threads = 1;
  const KalventoEngineLayout layout = {kWidth, kHeight, 8, KALVENTO_CHROMA_420};
  char message[200];
  KalventoEngine* engine = kalvento_engine_create(&config, &layout, message, sizeof message);
  EXPECT_NE(engine, nullptr) << message;
  if (engine == nullptr) return {};
  std::vector<std::array<double, 3>> cleanMeans, errors(sequence.size());
  auto drain = [&] {
    KalventoEngineFrame out;
    while (kalvento_engine_receive(engine, &out) == KALVENTO_ENGINE_OK) {
      const size_t f = static_cast<size_t>(out.index);
      for (int plane = 0; plane < 3; ++plane) {
        errors[f][plane] = Mean(out.data[plane], out.strides[plane], kPlanes[plane]) - cleanMeans[f][plane];
      }
    }
  };
  uint32_t state = 12345;
  std::vector<uint8_t> clean[3], noisy[3];
  for (size_t f = 0; f < sequence.size(); ++f) {
    MakeFrame(static_cast<int32_t>(f), sequence[f], sigma, &state, clean, noisy);
    cleanMeans.push_back({});
    for (int plane = 0; plane < 3; ++plane) {
      cleanMeans[f][plane] = Mean(clean[plane].data(), kPlanes[plane].width, kPlanes[plane]);
    }
    const KalventoEnginePlanes planes = {{noisy[0].data(), noisy[1].data(), noisy[2].data()},
                                         {kPlanes[0].width, kPlanes[1].width, kPlanes[2].width}};
    EXPECT_EQ(kalvento_engine_push(engine, &planes), KALVENTO_ENGINE_OK) << kalvento_engine_error(engine);
    drain();
  }
  kalvento_engine_flush(engine);
  drain();
  kalvento_engine_destroy(engine);
  return errors;
}

// A fade out to near black and back in, half a second each way at 25 frames a second,
// and a flicker of +-5 levels, each after a few steady frames.
std::vector<Levels> FadeOutAndIn() {
  std::vector<Levels> sequence(4, Levels{1.0, 0.0});
  for (int32_t f = 1; f <= 13; ++f) sequence.push_back({1.0 - 0.07 * f, 0.0});
  for (int32_t f = 12; f >= 0; --f) sequence.push_back({1.0 - 0.07 * f, 0.0});
  return sequence;
}

std::vector<Levels> Flicker() {
  std::vector<Levels> sequence(4, Levels{1.0, 0.0});
  for (int32_t f = 0; f < 12; ++f) sequence.push_back({1.0, f % 2 == 0 ? 5.0 : -5.0});
  return sequence;
}

// The mean level of luma stays within a level of the clean original's through the change;
// chroma within a level of where the same preset holds it on the picture without one
// (the passes' own small offset of chroma on noisy input is not the change's doing).
TEST(Fades, ChainPresetsFollowFadesAndFlicker) {
  struct Case {
    const char* what;
    std::vector<Levels> sequence;
    int32_t sigma;
  };
  const Case cases[] = {
      {"fade, clean", FadeOutAndIn(), 0}, {"fade, sigma 12", FadeOutAndIn(), 12}, {"flicker, sigma 12", Flicker(), 12}};
  const bool verbose = std::getenv("KALVENTO_LEVELS_VERBOSE") != nullptr;
  // Under an emulator or the sanitizers: the noisy fade through live alone.
  const bool less = testing::HeavyTestsOnLess();
  for (const char* preset : {"live", "best"}) {
    for (const Case& c : cases) {
      if (less && (c.sigma == 0 || c.sequence.size() < 20 || std::string(preset) != "live")) continue;
      const auto steady = RunThrough(preset, std::vector<Levels>(c.sequence.size(), Levels{1.0, 0.0}), c.sigma);
      const auto errors = RunThrough(preset, c.sequence, c.sigma);
      ASSERT_EQ(errors.size(), steady.size());
      double luma = 0, chroma = 0;
      for (size_t f = 0; f < errors.size(); ++f) {
        luma = std::max(luma, std::abs(errors[f][0]));
        for (const int plane : {1, 2}) chroma = std::max(chroma, std::abs(errors[f][plane] - steady[f][plane]));
        if (verbose) {
          std::printf("%s, %s, frame %zu: %+.2f %+.2f %+.2f (steady %+.2f %+.2f %+.2f)\n", c.what, preset, f,
                      errors[f][0], errors[f][1], errors[f][2], steady[f][0], steady[f][1], steady[f][2]);
        }
      }
      std::printf("%s, %s: mean level error at most %.2f (luma); chroma at most %.2f from the steady picture's\n",
                  c.what, preset, luma, chroma);
      EXPECT_LE(luma, 1.0) << c.what << ", " << preset;
      EXPECT_LE(chroma, 1.0) << c.what << ", " << preset;
    }
  }
}

}  // namespace
}  // namespace kalvento::engine
