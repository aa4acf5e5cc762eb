// SPDX-License-Identifier: LGPL-2.1-or-later
// Small clips for filter instances, with one case per mode and size, and running a clip
// through one instance of the in-process interface.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "abi/host_records.h"
#include "api/kalvento.h"

namespace kalvento::instance_test {

struct ClipCase {
  const char* name;
  int32_t width;
  int32_t height;
  int32_t pitch;
  KalventoSettings settings;  // lumaStrength, chromaStrength, threshold, adaptA, scLevel, adaptB, autoKeyFrame
  int32_t mode;               // the KALVENTO_MODE_* the settings select
};

// Every mode, frame and field processing, partial blocks and cells, padding.
inline constexpr ClipCase kClipCases[] = {
    {"fixed", 64, 48, 70, {30, 15, 0, 0, 20, 0, 0}, KALVENTO_MODE_FIXED},
    {"adaptive", 48, 32, 48, {60, 30, 300, 0, 20, 0, 0}, KALVENTO_MODE_ADAPTIVE},
    {"motion", 128, 96, 130, {60, 40, 0, 90, 50, 0, 1}, KALVENTO_MODE_MOTION},
    {"motion fields", 64, 480, 64, {60, 40, 0, 50, 6, 0, 0}, KALVENTO_MODE_MOTION},
    {"transform", 80, 40, 84, {30, 40, 0, 0, 20, 80, 0}, KALVENTO_MODE_TRANSFORM},
    {"no chroma", 33, 17, 35, {45, 0, 0, 0, 20, 0, 0}, KALVENTO_MODE_ADAPTIVE},
};

struct Clip {
  std::vector<std::vector<YcPixel>> frames;  // pitch x height each
  int32_t cutAt;                             // the first frame of the second shot
};

// Eight noisy frames: a smooth texture panning 2 pixels a frame, then from frame 5 an
// unrelated fine one moving 1 pixel a frame. The padding holds a pattern of its own.
inline Clip MakeClip(const ClipCase& c) {
  auto first = [](double x, double y) {
    return 2048 + 700 * std::sin(x / 23) * std::cos(y / 19) + 400 * std::sin((x + 2 * y) / 41) +
           250 * std::cos((3 * x - y) / 11);
  };
  // A fine texture of its own: nothing in the first shot matches it, and the vectors of
  // the cut frame go astray, while its own motion is found exactly.
  auto second = [](int32_t x, int32_t y) {
    const uint32_t h = (static_cast<uint32_t>(x) * 0x9E3779B1u) ^ (static_cast<uint32_t>(y) * 0x85EBCA77u);
    return static_cast<double>(((h ^ (h >> 15)) * 0x2C1B3C6Du >> 20) & 4095);
  };
  Clip clip{{}, 5};
  std::mt19937 random(static_cast<uint32_t>(c.width * 7919 + c.height));
  std::uniform_int_distribution<int32_t> noise(-60, 60);
  for (int32_t f = 0; f < 8; ++f) {
    std::vector<YcPixel> frame(static_cast<size_t>(c.pitch) * static_cast<size_t>(c.height));
    for (int32_t y = 0; y < c.height; ++y) {
      for (int32_t x = 0; x < c.pitch; ++x) {
        YcPixel& p = frame[static_cast<size_t>(y) * c.pitch + x];
        if (x >= c.width) {
          p = YcPixel{static_cast<int16_t>(0x5A5A + f), -0x5A5B, 0x1234};
          continue;
        }
        const double v = f < clip.cutAt ? first(x - 2 * f, y) : second(x + f, y);
        p = YcPixel{static_cast<int16_t>(static_cast<int32_t>(v) + noise(random)),
                    static_cast<int16_t>(noise(random) + (f < clip.cutAt ? 100 : -200)),
                    static_cast<int16_t>(noise(random))};
      }
    }
    clip.frames.push_back(std::move(frame));
  }
  return clip;
}

inline bool SameFrames(const std::vector<YcPixel>& a, const std::vector<YcPixel>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].y != b[i].y || a[i].cb != b[i].cb || a[i].cr != b[i].cr) return false;
  }
  return true;
}

struct Outcome {
  std::vector<std::vector<YcPixel>> frames;
  std::vector<KalventoResult> results;
  std::vector<bool> keyFrames;
};

inline KalventoFilter* CreateFilter(const ClipCase& c, int32_t level = KALVENTO_CPU_BEST) {
  KalventoFilter* filter = kalvento_create(level, nullptr, nullptr);
  if (filter != nullptr) kalvento_set_settings(filter, &c.settings);
  return filter;
}

// The clip through one instance of its own, frame index by frame index.
inline Outcome RunAlone(const ClipCase& c, const Clip& clip, int32_t level = KALVENTO_CPU_BEST) {
  Outcome out;
  KalventoFilter* filter = CreateFilter(c, level);
  for (size_t i = 0; i < clip.frames.size(); ++i) {
    std::vector<YcPixel> pixels = clip.frames[i];
    KalventoFrame frame{
        reinterpret_cast<KalventoPixel*>(pixels.data()), c.width, c.height, c.pitch, static_cast<int32_t>(i), 0};
    KalventoResult result{};
    kalvento_process(filter, &frame, &result);
    out.frames.push_back(std::move(pixels));
    out.results.push_back(result);
    out.keyFrames.push_back(result.keyFrame != 0);
  }
  kalvento_destroy(filter);
  return out;
}

}  // namespace kalvento::instance_test
