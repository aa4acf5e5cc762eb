// SPDX-License-Identifier: LGPL-2.1-or-later
// The named presets of every host that offers them (the command line's --preset, the
// GStreamer element's `preset` property): one table, so the hosts cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/parameters.h"

namespace kalvento::host {

// A preset's scene-cut level that is chosen from the frame height when the run starts.
constexpr int32_t kSceneCutByHeight = 0;

// The motion preset's scene-cut level for frames `height` lines high.
//
// Measured on pans over photographs with noise of sigma 4 to 12 and on clean cartoon-like
// clips with large flat areas, each with one hard cut (scripts/motion-preset.sh). Flat
// areas decide: there the block searches tie and wander, and the cartoon clips become a
// cut on every frame from level 3 at 480 lines (searched as fields, whose blocks count
// twice) and from level 5 at other heights. One below that never storms on any clip and
// still finds the hard cut in the flat clips, the 1080-line pans and the lightly noisy
// ones; --motion 90 finds more of them at 480 lines than 50, and gains more.
constexpr int32_t SceneCutLevelForHeight(int32_t height) { return height == 480 ? 2 : 4; }

// A named starting point: every track value (kSceneCutByHeight for the scene-cut level:
// see SceneCutLevelForHeight) and the check box.
struct Preset {
  const char* name;
  const char* suits;
  int32_t tracks[kTrackCount];  // lumaStrength, chromaStrength, threshold, adaptA, scLevel, adaptB
  bool autoKeyFrame;
};

inline constexpr Preset kPresets[] = {
    {"light", "clean sources with a little grain; keeps the finest detail", {15, 8, 0, 0, 20, 0}, false},
    {"default", "the filter's own defaults: fixed weights, a moderate clean-up", {30, 15, 0, 0, 20, 0}, false},
    {"strong",
     "heavy noise on still or slow video (analogue captures); moving detail may smear",
     {60, 40, 0, 0, 20, 0},
     false},
    {"adaptive",
     "noise on moving video without a motion search: weights follow the local difference",
     {60, 30, 300, 0, 20, 0},
     false},
    {"motion",
     "pans and moving objects: motion-compensated, stronger weights, scene cuts marked",
     {60, 40, 0, 90, kSceneCutByHeight, 0},
     true},
    {"transform",
     "fine luma noise on moving video: transform-domain luma, per-pixel chroma",
     {30, 40, 0, 0, 20, 80},
     false},
};
inline constexpr size_t kPresetCount = sizeof kPresets / sizeof kPresets[0];

// The preset whose values are the settings' defaults.
inline constexpr size_t kDefaultPreset = 1;

// Presets of several passes, each pass an instance of the filter with its own settings (the
// command line's --passes syntax: passes joined by '+', stages by '/'). The noise of the
// input picks the chain: the first row whose bound lies above the noise estimated from the
// first frames, in tenths of an 8-bit level (host/noise_level.h). Hosts that run one
// instance keep to kPresets.
struct NoiseRow {
  int32_t belowTenths;
  const char* chain;
};

// Offline, each stage run forward and time-reversed over each shot and averaged.
//
// Measured on pans and a zoom over photographs with hard cuts at 480i, 576p, 720p and 1080p
// (bench/make-clips, bench/compare-quality; gains in luma PSNR, restarting at the cuts the
// host found). The recipes are sharp: each is best near its own noise level and loses much
// away from it, so the noise picks one.
//   sigma 3: one stage of motion (luma strength 60) and transform 30: +4.6 (480i) to +5.5
//     (1080p); a second stage loses 3 dB or more.
//   sigma 6: motion 100 / transform 60, then motion 60 / transform 30: +7.1 to +8.6; the
//     single-pass presets' motion, transform, motion gained +6.8 to +8.0.
//   sigma 12: three stages of motion 100 with transform 80, 80 and 60: +9.0 to +10.4 (the
//     single-pass presets' three stages: +8.9 to +10.3 with 14 passes, not 12); a fourth
//     stage (motion 60 / transform 30) adds 0.2 to 0.3 dB at a third more time.
// The motion passes keep the motion preset's search (a lower --motion loses 0.3 to 1.5 dB);
// a motion threshold loses, and the transform pass's luma strength does nothing.
inline constexpr NoiseRow kOfflineRows[] = {
    {45, "motion:luma-strength=60+transform:transform=30"},
    {90, "motion:luma-strength=100+transform:transform=60/motion:luma-strength=60+transform:transform=30"},
    {INT32_MAX,
     "motion:luma-strength=100+transform:transform=80/motion:luma-strength=100+transform:transform=80/"
     "motion:luma-strength=100+transform:transform=60"},
};

// Live, forward only: nothing waits for a later frame, and the noise is taken from the
// first frame alone. Measured as above, forward: sigma 3, motion 60 then transform 30: +3.7
// at 576p (motion alone +3.0); sigma 6, motion 100, transform 40, motion 40, transform 50:
// +4.7 (480i) to +6.4 (1080p), and +9.0 on a fade (motion 100, transform 60, motion 60:
// 0.0 to 0.2 dB less on the pans and 2 dB less on the fade, where a stronger second motion
// pass lags behind the rising level); sigma 12, motion 100, transform 100,
// motion 100, transform 80: +5.5 (a fifth pass, motion, gains 0.7 more at half the speed).
inline constexpr NoiseRow kLiveRows[] = {
    {45, "motion:luma-strength=60+transform:transform=30"},
    {90, "motion:luma-strength=100+transform:transform=40+motion:luma-strength=40+transform:transform=50"},
    {INT32_MAX,
     "motion:luma-strength=100+transform:transform=100+motion:luma-strength=100+transform:transform=80"},
};

struct ChainPreset {
  const char* name;
  const char* suits;
  const NoiseRow* rows;  // the first row whose bound lies above the input's noise
  size_t rowCount;
  bool bothDirections;   // each shot also run time-reversed and averaged (offline)
};

inline constexpr ChainPreset kChainPresets[] = {
    {"live", "live video, forward only (nothing waits for a later frame): the first frame's noise picks the passes",
     kLiveRows, sizeof kLiveRows / sizeof kLiveRows[0], false},
    {"best", "files, offline: the noise of the first frames picks the passes, run forward and backward over each shot",
     kOfflineRows, sizeof kOfflineRows / sizeof kOfflineRows[0], true},
    {"auto", "the same choice as best, by its own name: the noise of the first frames picks the passes",
     kOfflineRows, sizeof kOfflineRows / sizeof kOfflineRows[0], true},
};
inline constexpr size_t kChainPresetCount = sizeof kChainPresets / sizeof kChainPresets[0];

// The chain of `preset`'s row for noise of `tenths`.
constexpr const char* ChainForNoise(const ChainPreset& preset, int32_t tenths) {
  for (size_t r = 0; r < preset.rowCount; ++r) {
    if (tenths < preset.rows[r].belowTenths) return preset.rows[r].chain;
  }
  return preset.rows[preset.rowCount - 1].chain;
}

}  // namespace kalvento::host
