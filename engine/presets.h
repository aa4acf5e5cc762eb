// SPDX-License-Identifier: LGPL-2.1-or-later
// The named presets of every host that offers them (the command line's --preset, the
// GStreamer element's `preset` property): one table, so the hosts cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "abi/parameters.h"
#include "engine/passes.h"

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
// command line's --passes syntax: passes joined by '+', stages by '/'). The noise of each
// shot picks its chain: the first row whose bound lies above the luma noise measured on the
// shot's first frames, in tenths of an 8-bit level (engine/noise_level.h). Hosts that run
// one instance keep to kPresets.
//
// Below kCleanTenths nothing needs filtering: the row's chain is empty and the frames pass
// unchanged (any pass on clean video only takes detail away).
//
// `finish`: the engine's own stages run on each output frame after the passes
// (engine/finish.h: a spatial stage for the noise the passes left, chroma included, and
// the guard against removing picture).
struct NoiseRow {
  int32_t belowTenths;
  const char* chain;  // "": no passes
  const char* name;   // as the statistics and the summary name the row
  bool finish = true;
};

inline constexpr int32_t kCleanTenths = 20;

// Offline, each stage run forward and time-reversed over each shot and averaged; every
// pass follows the picture's levels (a fade, flicker). Each row is best near its own
// noise level; how each was measured and what else was tried: bench/quality.md, "Why the
// presets are what they are".
inline constexpr NoiseRow kOfflineRows[] = {
    {kCleanTenths, "", "clean"},
    {45,
     "motion:luma-strength=60,grids=2,levels=on+"
     "transform:transform=40,align=on,grids=4,levels=on",
     "light"},
    {90,
     "motion:luma-strength=100,levels=on+"
     "transform:transform=60,align=on,levels=on/"
     "motion:luma-strength=60,shift=8x8,levels=on+"
     "transform:transform=30,align=on,shift=8x8,levels=on/"
     "transform:transform=30,align=on,shift=0x8,levels=on",
     "medium"},
    {INT32_MAX,
     "motion:luma-strength=100,motion=65,levels=on+"
     "transform:transform=80,align=on,levels=on/"
     "motion:luma-strength=100,motion=80,shift=8x8,levels=on+"
     "transform:transform=80,align=on,shift=8x8,levels=on/"
     "transform:transform=70,align=on,shift=0x8,levels=on/"
     "motion:luma-strength=100,shift=8x0,levels=on+"
     "transform:transform=50,align=on,shift=8x0,levels=on/"
     "transform:transform=50,align=on,shift=4x4,levels=on",
     "heavy"},
};

// Live, forward only: nothing waits for a later frame (a pan is found from the frame
// before), and each shot's row is picked at its second frame (its first passes unchanged
// anyway). No grids: live has no time for them. Every pass follows the picture's levels.
// The measurements: bench/quality.md, "Why the presets are what they are".
inline constexpr NoiseRow kLiveRows[] = {
    {kCleanTenths, "", "clean"},
    {45,
     "motion:luma-strength=60,levels=on+"
     "transform:transform=40,align=on,shift=8x8,levels=on",
     "light"},
    {90,
     "motion:luma-strength=100,levels=on+"
     "transform:transform=40,align=on,levels=on+"
     "motion:luma-strength=40,shift=8x8,levels=on+"
     "transform:transform=50,align=on,shift=8x8,levels=on",
     "medium"},
    {INT32_MAX,
     "motion:luma-strength=100,motion=65,levels=on+"
     "transform:transform=100,align=on,levels=on+"
     "motion:luma-strength=100,shift=8x8,levels=on+"
     "transform:transform=100,align=on,shift=8x8,levels=on+"
     "transform:transform=80,align=on,shift=0x8,levels=on",
     "heavy"},
};

struct ChainPreset {
  const char* name;
  const char* suits;
  const NoiseRow* rows;  // the first row whose bound lies above the input's noise
  size_t rowCount;
  bool bothDirections;  // each shot also run time-reversed and averaged (offline)
};

inline constexpr ChainPreset kChainPresets[] = {
    {"live",
     "live video, forward only (nothing waits for a later frame): each shot's first frame's noise picks its passes",
     kLiveRows, sizeof kLiveRows / sizeof kLiveRows[0], false},
    {"best", "files, offline: each shot's first frames' noise picks its passes, run forward and backward over the shot",
     kOfflineRows, sizeof kOfflineRows / sizeof kOfflineRows[0], true},
    {"auto", "the same choice as best, by its own name: each shot's first frames' noise picks its passes", kOfflineRows,
     sizeof kOfflineRows / sizeof kOfflineRows[0], true},
};
inline constexpr size_t kChainPresetCount = sizeof kChainPresets / sizeof kChainPresets[0];

// `preset`'s row for luma noise of `tenths`.
constexpr const NoiseRow& RowForNoise(const ChainPreset& preset, int32_t tenths) {
  for (size_t r = 0; r < preset.rowCount; ++r) {
    if (tenths < preset.rows[r].belowTenths) return preset.rows[r];
  }
  return preset.rows[preset.rowCount - 1];
}

// The chain of `preset`'s row for noise of `tenths` ("": no passes).
constexpr const char* ChainForNoise(const ChainPreset& preset, int32_t tenths) {
  return RowForNoise(preset, tenths).chain;
}

// The stages of `row` (none for the clean row), scene-cut levels not yet resolved.
inline std::vector<Stage> RowStages(const NoiseRow& row) {
  if (row.chain[0] == '\0') return {};
  std::string error;
  return ParseChain(row.chain, &error).value_or(std::vector<Stage>{});
}

}  // namespace kalvento::engine
