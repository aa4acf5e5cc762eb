// The command line's presets, for the element's `preset` property. The element may not
// use the program's own table (cli/ is a host beside it), so the rows are repeated here;
// a unit test checks that they equal the program's, name for name and value for value.
#pragma once

#include <cstdint>

#include "abi/parameters.h"

namespace kalvento::gst {

// A preset's scene-cut level that is chosen from the frame height (SceneCutLevelForHeight).
constexpr int32_t kSceneCutByHeight = 0;

// The motion preset's scene-cut level for frames `height` lines high: the program's rule.
constexpr int32_t SceneCutLevelForHeight(int32_t height) { return height == 480 ? 2 : 4; }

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
inline constexpr int32_t kPresetCount = static_cast<int32_t>(sizeof kPresets / sizeof kPresets[0]);
// The preset whose values are the settings' defaults.
inline constexpr int32_t kDefaultPreset = 1;

}  // namespace kalvento::gst
