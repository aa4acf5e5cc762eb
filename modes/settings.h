// The current settings, read once per frame from the host's track-bar and check-box
// values through the filter table.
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

// Reads the host's current values. A value outside its track bar's range is taken as
// the nearest end of that range: the host is meant to keep them in range, and every
// divisor, weight and product of the modes is sound only within it (lumaStrength and
// scLevel of 0 would divide by zero; huge strengths would overflow the blend sums).
// Missing value arrays (a host that has not filled its slots) read as the defaults.
Settings ReadSettings(const FilterTable* table) noexcept;

}  // namespace kalvento
