// SPDX-License-Identifier: LGPL-2.1-or-later
// The plug-in's parameters as frei0r hosts show and pass them, and the filter settings
// they give.
//
//   0 preset           string  "custom" (the seven below), a preset of one pass (light,
//                              default, strong, adaptive, motion, transform), or live
//   1 luma-strength    double  setting / 100: 0.01 .. 1.00, default 0.30
//   2 chroma-strength  double  setting / 100: 0 .. 1.00, default 0.15
//   3 threshold        double  setting / 100: 0 .. 3.00, default 0
//   4 motion           double  setting / 100: 0 .. 1.00, default 0 (the motion-compensated mode)
//   5 scene-cut-level  double  setting / 100: 0.01 .. 0.50, default 0.20
//   6 transform        double  setting / 100: 0 .. 1.00, default 0 (the transform mode)
//   7 auto-keyframe    bool    the filter's check box (frei0r cannot mark key frames: it
//                              changes no pixel)
//
// frei0r passes every number as a double; a setting is the double times 100 rounded to
// the nearest integer, then clamped to its range (NaN gives the default). With a named
// preset the seven settings are the preset's and the values passed for them are ignored.
#pragma once

#include <cstdint>
#include <string>

#include "abi/parameters.h"
#include "api/kalvento.h"

namespace kalvento::frei0r {

enum class ParameterType { kString, kDouble, kBool };

struct Parameter {
  const char* name;
  ParameterType type;
  const char* explanation;
};

inline constexpr int32_t kPresetParameter = 0;
inline constexpr int32_t kFirstTrackParameter = 1;  // then the tracks in the order of abi/parameters.h
inline constexpr int32_t kAutoKeyFrameParameter = kFirstTrackParameter + kTrackCount;
inline constexpr int32_t kParameterCount = kAutoKeyFrameParameter + 1;

extern const Parameter kParameters[kParameterCount];

// The value of "preset" that uses the seven settings as given.
inline constexpr const char kCustomPreset[] = "custom";

// What the host last set.
struct Values {
  std::string preset = kCustomPreset;
  double tracks[kTrackCount];
  bool autoKeyFrame = false;
  Values();
};

// The double a setting is passed as, and the setting a passed double gives.
double ValueForSetting(int32_t setting);
int32_t SettingForValue(double value, int32_t track);

// The settings `values` select for frames `height` lines high (the motion preset's
// scene-cut level follows the height).
struct Choice {
  // kSettings: one filter instance with `settings`; kForwardChain: the engine's chain
  // preset `chain` forward (its passes picked by the first frame's noise); kBothDirections:
  // a preset that needs each shot's later frames, which a frei0r filter never has.
  enum class Kind { kSettings, kForwardChain, kUnknownPreset, kBothDirections };
  Kind kind = Kind::kSettings;
  KalventoSettings settings{};
  const char* chain = nullptr;
};
Choice Resolve(const Values& values, int32_t height);

// The preset names "preset" takes, separated by commas: custom, the presets of one pass, live.
std::string PresetNames();

}  // namespace kalvento::frei0r
