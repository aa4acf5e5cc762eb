// SPDX-License-Identifier: LGPL-2.1-or-later
// The settings of a frame, read once per frame (from the host's track-bar and check-box
// values through the filter table, or handed over by an in-process host), and the mode
// they select.
#pragma once

#include "abi/host_records.h"

namespace kalvento {

struct Settings {
  int32_t lumaStrength;
  int32_t chromaStrength;
  int32_t threshold;
  int32_t adaptA;
  int32_t scLevel;
  int32_t adaptB;
  bool autoKeyFrame;
};

// The track bars' and the check box's defaults.
Settings DefaultSettings() noexcept;

// Each value outside its track bar's range taken as the nearest end of that range: the
// host is meant to keep them in range, and every divisor, weight and product of the modes
// is sound only within it (lumaStrength and scLevel of 0 would divide by zero; huge
// strengths would overflow the blend sums).
Settings ClampSettings(const Settings& settings) noexcept;

// Reads the host's current values, clamped. Missing value arrays (a host that has not
// filled its slots) read as the defaults.
Settings ReadSettings(const FilterTable* table) noexcept;

// The modes, as a frame's result names them.
enum class Mode : int32_t {
  kNone = 0,  // not filtered: a restart, a scene cut, or no memory for the work
  kFixed = 1,
  kAdaptive = 2,
  kMotion = 3,
  kTransform = 4,
};

// The one statement of which mode the settings select, first match wins: motion-
// compensated (adaptA), transform-domain (adaptB), difference-adaptive (threshold, or
// chromaStrength 0), fixed.
Mode ModeFor(const Settings& settings) noexcept;

// "none", "fixed", "adaptive", "motion", "transform".
const char* ModeName(Mode mode) noexcept;

}  // namespace kalvento
