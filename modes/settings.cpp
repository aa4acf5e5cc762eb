// Reading the current settings from the host's values, clamped to their ranges.
#include "modes/settings.h"

#include "abi/parameters.h"

namespace kalvento {
namespace {

int32_t TrackValue(const FilterTable* table, TrackIndex index) noexcept {
  const TrackBar& bar = kTrackBars[index];
  if (table == nullptr || table->trackValues == nullptr) return bar.defaultValue;
  const int32_t value = table->trackValues[index];
  if (value < bar.minimum) return bar.minimum;
  if (value > bar.maximum) return bar.maximum;
  return value;
}

}  // namespace

Settings ReadSettings(const FilterTable* table) noexcept {
  Settings s{};
  s.lumaStrength = TrackValue(table, kLumaStrength);
  s.chromaStrength = TrackValue(table, kChromaStrength);
  s.threshold = TrackValue(table, kThreshold);
  s.adaptA = TrackValue(table, kAdaptA);
  s.scLevel = TrackValue(table, kScLevel);
  s.adaptB = TrackValue(table, kAdaptB);
  const bool haveChecks = table != nullptr && table->checkValues != nullptr;
  s.autoKeyFrame = haveChecks ? table->checkValues[kAutoKeyFrame] != 0 : kCheckBoxes[kAutoKeyFrame].defaultValue != 0;
  return s;
}

}  // namespace kalvento
