// SPDX-License-Identifier: LGPL-2.1-or-later
// The settings: defaults, clamping to the track bars' ranges, reading the host's values,
// and the mode they select.
#include "modes/settings.h"

#include "abi/parameters.h"

namespace kalvento {
namespace {

int32_t Clamp(int32_t value, TrackIndex index) noexcept {
  const TrackBar& bar = kTrackBars[index];
  if (value < bar.minimum) return bar.minimum;
  if (value > bar.maximum) return bar.maximum;
  return value;
}

}  // namespace

// The braced values are positional, so their order must follow the fields of Settings:
// lumaStrength, chromaStrength, threshold, adaptA, scLevel, adaptB, autoKeyFrame.
Settings DefaultSettings() noexcept {
  return Settings{kTrackBars[kLumaStrength].defaultValue,      kTrackBars[kChromaStrength].defaultValue,
                  kTrackBars[kThreshold].defaultValue,         kTrackBars[kAdaptA].defaultValue,
                  kTrackBars[kScLevel].defaultValue,           kTrackBars[kAdaptB].defaultValue,
                  kCheckBoxes[kAutoKeyFrame].defaultValue != 0};
}

// Only the six track values are clamped; autoKeyFrame passes through unchanged.
Settings ClampSettings(const Settings& s) noexcept {
  return Settings{Clamp(s.lumaStrength, kLumaStrength),
                  Clamp(s.chromaStrength, kChromaStrength),
                  Clamp(s.threshold, kThreshold),
                  Clamp(s.adaptA, kAdaptA),
                  Clamp(s.scLevel, kScLevel),
                  Clamp(s.adaptB, kAdaptB),
                  s.autoKeyFrame};
}

// The track array and the check array are checked separately, so either one can be missing while
// the other is still read; defaults are clamped too.
Settings ReadSettings(const FilterTable* table) noexcept {
  Settings s = DefaultSettings();
  if (table != nullptr && table->trackValues != nullptr) {
    const int32_t* v = table->trackValues;
    // The false here is only a placeholder; the branch below always sets autoKeyFrame.
    s = Settings{v[kLumaStrength], v[kChromaStrength], v[kThreshold], v[kAdaptA], v[kScLevel], v[kAdaptB], false};
  }
  if (table != nullptr && table->checkValues != nullptr) {
    s.autoKeyFrame = table->checkValues[kAutoKeyFrame] != 0;
  } else {
    s.autoKeyFrame = kCheckBoxes[kAutoKeyFrame].defaultValue != 0;
  }
  return ClampSettings(s);
}

// Example: with adaptA 0, adaptB 0, chromaStrength 5 and threshold 0, the result is kFixed; with
// chromaStrength 0 instead, it is kAdaptive.
Mode ModeFor(const Settings& settings) noexcept {
  if (settings.adaptA != 0) return Mode::kMotion;
  if (settings.adaptB != 0) return Mode::kTransform;
  if (settings.chromaStrength == 0 || settings.threshold != 0) return Mode::kAdaptive;
  return Mode::kFixed;
}

// kNone, and any value outside the enumerators, falls through to "none".
const char* ModeName(Mode mode) noexcept {
  switch (mode) {
    case Mode::kFixed:
      return "fixed";
    case Mode::kAdaptive:
      return "adaptive";
    case Mode::kMotion:
      return "motion";
    case Mode::kTransform:
      return "transform";
    case Mode::kNone:
      break;
  }
  return "none";
}

}  // namespace kalvento
