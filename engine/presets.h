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
// first frames, in tenths of an 8-bit level (engine/noise_level.h). Hosts that run one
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
//
// The transform passes align their history with the picture's pan (align=on): the mode
// has no motion search, and on a pan it let most of the picture through as change. That
// gains 1 to 2 dB on the pans (+1.0 at 576p sigma 6, +2.0 on its first shot) and nothing
// on a still shot, where the pan is (0, 0) and the bytes are the same. Aligning the
// motion passes too gains nothing.
//
// The filter's errors follow its 16-pixel block grid. A later stage run on a grid moved by
// half a block (shift=8x8) does not pile its errors onto the earlier stage's, for nothing:
// +0.3 to +0.4 dB at sigma 6, +0.0 to +0.2 at sigma 12. Averaging passes run on two or four
// grids (grids=2, grids=4) gains more, at twice or four times the pass's time: the time
// the sigma-3 row spends on it (as much as the sigma-6 row takes) gains +0.9 to +1.2 dB.
//   sigma 3: one stage of motion (luma strength 60) on 2 grids and transform 40 on 4: +6.2
//     (480i) to +7.6 (1080p); on 1 grid +5.2 to +6.5, on 2 and 2 0.1 dB below, on 4 and 4
//     +0.3 dB more at half again the time; a second stage loses 1.5 dB or more.
//   sigma 6: motion 100 / transform 60, then motion 60 / transform 30 on a grid moved by
//     8x8, then transform 30 alone moved by 0x8: +8.6 (480i) to +10.5 (1080p), and +17.7
//     on a fade from black to flat grey. The last stage gains +0.1 (480i) to +0.3 dB
//     (1080p) and 3 dB on the fade, for a tenth more time; with a motion pass in it, it
//     loses 1 dB. The second stage on 2 grids: +0.4 dB more at 1.4 times the time.
//   sigma 12: five stages, the strength of their transform passes falling: motion and
//     transform 80; the same moved by 8x8; transform 70 alone moved by 0x8; motion and
//     transform 50 moved by 8x0; transform 50 alone moved by 4x4: +10.5 (480i) to +12.5
//     (1080p), +19.1 on the fade. Three stages of motion and transform 80 gained 0.3 to
//     0.8 dB less (3.3 less on the fade) in 1.1 times the time, four 0.4 dB less in 1.3.
//     Stages of transform alone are cheap: a motion pass takes four times a transform
//     pass's time. A sixth stage of transform alone loses 0.1 to 0.3 dB, transform 100 in
//     those stages 0.2; grids on them gain 0.05 or less.
//     The first two motion passes search less (motion=65 and 80): on the noisy input most
//     blocks reach the widest search, and the first pass took over a third of the chain's
//     time. 65 saves a quarter of the whole for 0.07 dB (at 1080p, 90: +12.54; 70: +12.55
//     in 1.2 times the time; 60: +12.42); 80 in the second saves 5 % more for nothing (70:
//     0.1 dB less). The fourth stage's motion pass loses 0.2 dB at 80.
// The other motion passes keep the motion preset's search (a lower --motion loses 0.3 to
// 1.5 dB); a motion threshold loses, and the transform pass's luma strength does nothing.
inline constexpr NoiseRow kOfflineRows[] = {
    {45, "motion:luma-strength=60,grids=2+transform:transform=40,align=on,grids=4"},
    {90,
     "motion:luma-strength=100+transform:transform=60,align=on/"
     "motion:luma-strength=60,shift=8x8+transform:transform=30,align=on,shift=8x8/"
     "transform:transform=30,align=on,shift=0x8"},
    {INT32_MAX,
     "motion:luma-strength=100,motion=65+transform:transform=80,align=on/"
     "motion:luma-strength=100,motion=80,shift=8x8+transform:transform=80,align=on,shift=8x8/"
     "transform:transform=70,align=on,shift=0x8/"
     "motion:luma-strength=100,shift=8x0+transform:transform=50,align=on,shift=8x0/"
     "transform:transform=50,align=on,shift=4x4"},
};

// Live, forward only: nothing waits for a later frame (a pan is found from the frame
// before), and the noise is taken from the first frame alone. Measured as above, forward,
// at 576p: sigma 3, motion 60 then transform 40 on a grid moved by 8x8: +4.0 (motion alone
// +3.0, transform on the same grid 0.1 dB less), and +5.7 on a fade (transform 30: +5.2);
// sigma 6, motion 100, transform 40, then motion 40 and transform 50 moved by 8x8: +6.3
// (not moved 0.3 dB less), and +8.9 on a fade (motion 100, transform 60, motion 60: 2 dB
// less on the fade, where the stronger second motion pass lags behind the rising level);
// sigma 12, motion 100 and transform 100 twice, the second time moved, then transform 80
// moved by 0x8: +6.4 (480i 6.0, 1080p 7.0; +9.7 on the fade), the first motion pass
// searching less (motion=65: the same gain as 90 in three quarters of the time). The last
// transform pass gains +0.2 (480i) to +0.6 dB (1080p) and 1.5 on the fade, for a twentieth
// more time; at sigma 6 one like it loses 0.2 to 0.4 dB, and there motion 75 in the first
// pass 0.1 to 0.2. No grids: live has no time for them.
inline constexpr NoiseRow kLiveRows[] = {
    {45, "motion:luma-strength=60+transform:transform=40,align=on,shift=8x8"},
    {90,
     "motion:luma-strength=100+transform:transform=40,align=on+motion:luma-strength=40,shift=8x8+"
     "transform:transform=50,align=on,shift=8x8"},
    {INT32_MAX,
     "motion:luma-strength=100,motion=65+transform:transform=100,align=on+motion:luma-strength=100,shift=8x8+"
     "transform:transform=100,align=on,shift=8x8+transform:transform=80,align=on,shift=0x8"},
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
