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

// Presets that name a chain of passes, each pass an instance of the filter with one of the
// single-pass presets above (the command line's --passes syntax: passes joined by '+',
// stages by '/'). Hosts that run one instance keep to kPresets.
struct ChainPreset {
  const char* name;
  const char* suits;
  const char* chain;    // nullptr: chosen from kNoiseRows by the input's noise
  bool bothDirections;  // each shot also run time-reversed and averaged (offline)
};

// Recipes measured by hand on pans over photographs with hard cuts, restarting at the cuts
// the host found (gains in luma PSNR): forward motion then transform, +3.1 to +5.0 dB at
// sigma 6 and +2.7 to +3.0 at sigma 12; forward and backward runs of motion, transform,
// motion averaged, +5.4 to +8.2 at sigma 6 and +5.1 to +6.1 at sigma 12; that followed by
// forward and backward motion, transform, +7.2 to +9.9 at sigma 12.
inline constexpr ChainPreset kChainPresets[] = {
    {"live", "live video, forward only (nothing waits for a later frame): motion, transform, motion",
     "motion+transform+motion", false},
    {"best", "files, offline: motion, transform, motion run forward and backward over each shot, averaged",
     "motion+transform+motion", true},
    {"auto", "files, offline: the noise of the first frames picks the passes (forward and backward)", nullptr, true},
};
inline constexpr size_t kChainPresetCount = sizeof kChainPresets / sizeof kChainPresets[0];

// --preset auto: the first row whose bound lies above the input's noise, estimated in
// tenths of an 8-bit level (host/noise_level.h).
struct NoiseRow {
  int32_t belowTenths;
  const char* chain;
};
//
// Measured on pans and a zoom over photographs with hard cuts at 480i, 576p, 720p and 1080p
// (bench/make-clips, bench/compare-quality; gains in luma PSNR): at sigma 3 one motion pass
// both ways gains +3.9 to +4.4 dB where motion, transform, motion gains +1.5 to +3.0 (more
// passes smooth away detail that low noise leaves); at sigma 6 motion, transform, motion
// gains +6.8 to +8.0 and a second stage loses 1 to 1.7 dB; at sigma 12 the first stage
// alone gains +4.0 to +4.2, with a second stage +7.0 to +7.6, with a third +8.9 (480i)
// to +10.3 (1080p); a fourth loses 0.4 dB again (480i).
inline constexpr NoiseRow kNoiseRows[] = {
    {45, "motion"},
    {90, "motion+transform+motion"},
    {INT32_MAX, "motion+transform+motion/motion+transform/motion+transform"},
};

}  // namespace kalvento::host
