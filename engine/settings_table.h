// SPDX-License-Identifier: LGPL-2.1-or-later
// The settings every host offers, in one table: their names, the help of each, and with
// abi/parameters.h's track bars their ranges and defaults. The command line's options, the
// chain parser's SETTING=N and the GStreamer element's properties are all read from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "abi/parameters.h"

namespace kalvento::engine {

// A setting as a command-line option, tied to its track bar (or the check box).
struct SettingOption {
  const char* option;  // "--luma-strength"
  int32_t track;       // index into kTrackBars; kTrackCount for the check box
  const char* help;    // what it does and which mode it selects
  const char* title;   // "Luma strength": the element's property nick
};
constexpr int32_t kSettingOptionCount = int32_t{kTrackCount} + int32_t{kCheckCount};
inline constexpr SettingOption kSettingOptions[kSettingOptionCount] = {
    {"--luma-strength", kLumaStrength, "weight of the history for luma: higher smooths more", "Luma strength"},
    {"--chroma-strength", kChromaStrength,
     "weight of the history for chroma; 0 leaves chroma alone and selects the difference-adaptive mode",
     "Chroma strength"},
    {"--threshold", kThreshold,
     "non-zero: difference-adaptive mode, the weights fall as the local colour difference grows; "
     "higher filters more",
     "Threshold"},
    {"--motion", kAdaptA,
     "non-zero: motion-compensated mode (overrides the others); higher accepts block matches more readily", "Motion"},
    {"--scene-cut-level", kScLevel, "scene-cut sensitivity of the motion-compensated mode: higher finds more cuts",
     "Scene-cut level"},
    {"--transform", kAdaptB, "non-zero (with --motion 0): transform-domain mode on luma; higher removes larger changes",
     "Transform"},
    {"--auto-keyframe", kTrackCount,
     "mark the scene cuts that the motion-compensated mode finds as key frames; only marked cuts are counted",
     "Auto key frame"},
};

constexpr bool SettingsFollowTheTracks() {
  for (int32_t t = 0; t < kTrackCount; ++t) {
    if (kSettingOptions[t].track != t) return false;
  }
  return kSettingOptions[kTrackCount].track == kTrackCount;
}
static_assert(SettingsFollowTheTracks(), "kSettingOptions lists the track bars in their order, then the check box");

// The setting's help as a sentence that names settings without dashes, as a property's
// blurb: "Non-zero (with motion 0): transform-domain mode on luma; ...".
std::string SettingSentence(const SettingOption& setting);

// The setting's name without its dashes: "luma-strength" (a chain's SETTING=N, the
// element's property).
inline const char* SettingName(const SettingOption& setting) { return setting.option + 2; }

// A whole number as an option's value: an optional '-' and 1 to `maxDigits` decimal digits
// (at most 10), within int32_t; nothing else (no '+', spaces, exponent). Every integer
// option of the program is read by this one rule; the command line's ParseIntegerOption adds the range.
std::optional<int32_t> ParseWholeNumber(const std::string& text, int32_t maxDigits = 10);

}  // namespace kalvento::engine
