// SPDX-License-Identifier: LGPL-2.1-or-later
#include "frei0r/parameters.h"

#include <algorithm>
#include <cmath>

#include "engine/presets.h"

namespace kalvento::frei0r {
namespace {

// Preset names match whatever the case of their ASCII letters.
bool SameName(const std::string& given, const char* name) {
  // The loop stops at the end of either string, so the return also needs both ends reached:
  // "Light" against "light" ends with i at 5 on both and matches, while "lig" stops with name[3]
  // == 'h' and does not match "light".
  size_t i = 0;
  for (; i < given.size() && name[i] != 0; ++i) {
    // Only A to Z are folded; every other byte, non-ASCII included, must be equal as it stands.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(given[i]) != lower(name[i])) return false;
  }
  return i == given.size() && name[i] == 0;
}

}  // namespace

// Each entry's position is the index the host passes: the preset first, the tracks from
// kFirstTrackParameter in their abi order, the check box last.
const Parameter kParameters[kParameterCount] = {
    {"preset", ParameterType::kString,
     "custom (the settings below), light, default, strong, adaptive, motion, transform or live"},
    {"luma-strength", ParameterType::kDouble, "luma strength / 100 (0.01 .. 1; 0.30)"},
    {"chroma-strength", ParameterType::kDouble, "chroma strength / 100 (0 .. 1; 0.15)"},
    {"threshold", ParameterType::kDouble, "difference-adaptive threshold / 100 (0 .. 3; 0: off)"},
    {"motion", ParameterType::kDouble, "motion-compensated mode / 100 (0 .. 1; 0: off)"},
    {"scene-cut-level", ParameterType::kDouble, "scene-cut level of the motion mode / 100 (0.01 .. 0.5; 0.20)"},
    {"transform", ParameterType::kDouble, "transform-domain mode / 100 (0 .. 1; 0: off; motion 0 only)"},
    {"auto-keyframe", ParameterType::kBool, "the filter's key-frame check box (no effect on the picture)"},
};

Values::Values() {
  // Tracks start as the doubles their defaults are passed as, so "custom" with nothing set gives
  // the defaults back: a default of 30 becomes 0.30, and SettingForValue turns 0.30 back into 30.
  for (int32_t t = 0; t < kTrackCount; ++t) tracks[t] = ValueForSetting(kTrackBars[t].defaultValue);
  autoKeyFrame = kCheckBoxes[kAutoKeyFrame].defaultValue != 0;
}

double ValueForSetting(int32_t setting) { return setting / 100.0; }

int32_t SettingForValue(double value, int32_t track) {
  const TrackBar& bar = kTrackBars[track];
  // std::clamp passes a NaN through unchanged and lround of NaN has no defined result, so NaN
  // takes the default.
  if (std::isnan(value)) return bar.defaultValue;
  // Clamping before rounding keeps lround inside the range: 0.304 gives 30.4 and so 30, and a huge
  // value gives the track's maximum.
  const double scaled = std::clamp(value * 100.0, static_cast<double>(bar.minimum), static_cast<double>(bar.maximum));
  return static_cast<int32_t>(std::lround(scaled));
}

Choice Resolve(const Values& values, int32_t height) {
  Choice choice;
  KalventoSettings& s = choice.settings;
  if (SameName(values.preset, kCustomPreset)) {
    int32_t tracks[kTrackCount];
    for (int32_t t = 0; t < kTrackCount; ++t) tracks[t] = SettingForValue(values.tracks[t], t);
    // The brace list follows the field order of KalventoSettings, which puts the scene-cut level
    // before kAdaptB, not the track order.
    s = {tracks[kLumaStrength], tracks[kChromaStrength], tracks[kThreshold],         tracks[kAdaptA],
         tracks[kScLevel],      tracks[kAdaptB],         values.autoKeyFrame ? 1 : 0};
    return choice;
  }
  // "custom" is checked first, then the one-pass presets, then the chains; the first name that
  // matches wins.
  for (const engine::Preset& preset : engine::kPresets) {
    if (!SameName(values.preset, preset.name)) continue;
    const int32_t* t = preset.tracks;
    // The sentinel kSceneCutByHeight stands for the level SceneCutLevelForHeight picks for this
    // height; any other value is used as it is.
    const int32_t scLevel =
        t[kScLevel] == engine::kSceneCutByHeight ? engine::SceneCutLevelForHeight(height) : t[kScLevel];
    s = {t[kLumaStrength], t[kChromaStrength],         t[kThreshold], t[kAdaptA], scLevel,
         t[kAdaptB],       preset.autoKeyFrame ? 1 : 0};
    return choice;
  }
  // A chain returns only its kind and name; its settings stay zero.
  for (const engine::ChainPreset& chain : engine::kChainPresets) {
    if (SameName(values.preset, chain.name)) {
      choice.kind = chain.bothDirections ? Choice::Kind::kBothDirections : Choice::Kind::kForwardChain;
      choice.chain = chain.name;
      return choice;
    }
  }
  // An unmatched name leaves the settings zero and marks the choice unknown.
  choice.kind = Choice::Kind::kUnknownPreset;
  return choice;
}

std::string PresetNames() {
  std::string names = kCustomPreset;
  for (const engine::Preset& preset : engine::kPresets) names += std::string(",") + preset.name;
  for (const engine::ChainPreset& chain : engine::kChainPresets) {
    // Chains that need both directions are left out, since a frei0r filter never sees a shot's
    // later frames.
    if (!chain.bothDirections) names += std::string(",") + chain.name;
  }
  return names;
}

}  // namespace kalvento::frei0r
