// SPDX-License-Identifier: LGPL-2.1-or-later
// The named presets of every host that offers them (the command line's --preset, the
// GStreamer element's `preset` property): one table, so the hosts cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/parameters.h"

namespace kalvento::engine {

// A preset's scene-cut level that is chosen from the frame height when the run starts.
constexpr int32_t kSceneCutByHeight = 0;

// The motion preset's scene-cut level for frames `height` lines high: the highest that
// never storms on flat clips and still finds hard cuts (bench/quality.md, "Why the presets
// are what they are").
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
// first frames, in tenths of an 8-bit level (engine/noise_level.h). Hosts that run one
// instance keep to kPresets.
struct NoiseRow {
  int32_t belowTenths;
  const char* chain;
};

// Offline, each stage run forward and time-reversed over each shot and averaged; every
// pass follows the picture's levels (a fade, flicker). Each row is best near its own
// noise level; how each was measured and what else was tried: bench/quality.md, "Why the
// presets are what they are".
inline constexpr NoiseRow kOfflineRows[] = {
    {45,
     "motion:luma-strength=60,grids=2,levels=on+"
     "transform:transform=40,align=on,grids=4,levels=on"},
    {90,
     "motion:luma-strength=100,levels=on+"
     "transform:transform=60,align=on,levels=on/"
     "motion:luma-strength=60,shift=8x8,levels=on+"
     "transform:transform=30,align=on,shift=8x8,levels=on/"
     "transform:transform=30,align=on,shift=0x8,levels=on"},
    {INT32_MAX,
     "motion:luma-strength=100,motion=65,levels=on+"
     "transform:transform=80,align=on,levels=on/"
     "motion:luma-strength=100,motion=80,shift=8x8,levels=on+"
     "transform:transform=80,align=on,shift=8x8,levels=on/"
     "transform:transform=70,align=on,shift=0x8,levels=on/"
     "motion:luma-strength=100,shift=8x0,levels=on+"
     "transform:transform=50,align=on,shift=8x0,levels=on/"
     "transform:transform=50,align=on,shift=4x4,levels=on"},
};

// Live, forward only: nothing waits for a later frame (a pan is found from the frame
// before), and the noise is taken from the first frame alone. No grids: live has no time
// for them. Every pass follows the picture's levels. The measurements: bench/quality.md, "Why the presets are what they
// are".
inline constexpr NoiseRow kLiveRows[] = {
    {45,
     "motion:luma-strength=60,levels=on+"
     "transform:transform=40,align=on,shift=8x8,levels=on"},
    {90,
     "motion:luma-strength=100,levels=on+"
     "transform:transform=40,align=on,levels=on+"
     "motion:luma-strength=40,shift=8x8,levels=on+"
     "transform:transform=50,align=on,shift=8x8,levels=on"},
    {INT32_MAX,
     "motion:luma-strength=100,motion=65,levels=on+"
     "transform:transform=100,align=on,levels=on+"
     "motion:luma-strength=100,shift=8x8,levels=on+"
     "transform:transform=100,align=on,shift=8x8,levels=on+"
     "transform:transform=80,align=on,shift=0x8,levels=on"},
};

struct ChainPreset {
  const char* name;
  const char* suits;
  const NoiseRow* rows;  // the first row whose bound lies above the input's noise
  size_t rowCount;
  bool bothDirections;  // each shot also run time-reversed and averaged (offline)
};

inline constexpr ChainPreset kChainPresets[] = {
    {"live", "live video, forward only (nothing waits for a later frame): the first frame's noise picks the passes",
     kLiveRows, sizeof kLiveRows / sizeof kLiveRows[0], false},
    {"best", "files, offline: the noise of the first frames picks the passes, run forward and backward over each shot",
     kOfflineRows, sizeof kOfflineRows / sizeof kOfflineRows[0], true},
    {"auto", "the same choice as best, by its own name: the noise of the first frames picks the passes", kOfflineRows,
     sizeof kOfflineRows / sizeof kOfflineRows[0], true},
};
inline constexpr size_t kChainPresetCount = sizeof kChainPresets / sizeof kChainPresets[0];

// The chain of `preset`'s row for noise of `tenths`.
constexpr const char* ChainForNoise(const ChainPreset& preset, int32_t tenths) {
  for (size_t r = 0; r < preset.rowCount; ++r) {
    if (tenths < preset.rows[r].belowTenths) return preset.rows[r].chain;
  }
  return preset.rows[preset.rowCount - 1].chain;
}

}  // namespace kalvento::engine
