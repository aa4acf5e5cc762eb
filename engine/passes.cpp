// SPDX-License-Identifier: LGPL-2.1-or-later
// Parsing a chain of passes.
#include "engine/passes.h"

#include <cstring>

#include "engine/presets.h"
#include "engine/settings_table.h"

namespace kalvento::engine {

namespace {

// Always returns at least one part: empty text gives one empty string, and doubled or trailing
// separators give empty parts ("a++b" gives "a", "", "b"). An empty pass is then rejected by
// TakePass, and an empty item by TakeSetting as an unknown setting.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// Only the preset's track values are copied, over the defaults TakePass set; align, levels, the
// shift and grids keep what the pass already had.
bool TakePreset(const std::string& name, PassSettings* pass, const std::string& where, std::string* error) {
  for (size_t p = 0; p < kPresetCount; ++p) {
    if (name == kPresets[p].name) {
      std::memcpy(pass->tracks, kPresets[p].tracks, sizeof pass->tracks);
      return true;
    }
  }
  *error = "--passes: unknown preset '" + name + "' in " + where + " (a pass takes one of:";
  for (size_t p = 0; p < kPresetCount; ++p) *error += std::string(" ") + kPresets[p].name;
  *error += ")";
  return false;
}

// "luma-strength=70": one setting of a pass, in its range.
bool TakeSetting(const std::string& item, PassSettings* pass, const std::string& where, std::string* error) {
  // Without '=' the value is empty, so "align" alone fails the on/off test and a bare track name
  // fails the number test.
  const size_t equals = item.find('=');
  const std::string name = item.substr(0, equals);
  const std::string value = equals == std::string::npos ? std::string() : item.substr(equals + 1);
  if (name == "align") {
    if (value != "on" && value != "off") {
      *error = "--passes: align must be on or off, got '" + value + "' in " + where;
      return false;
    }
    pass->align = value == "on";
    return true;
  }
  if (name == "levels") {
    if (value != "on" && value != "off") {
      *error = "--passes: levels must be on or off, got '" + value + "' in " + where;
      return false;
    }
    pass->levels = value == "on";
    return true;
  }
  if (name == "grids") {
    const std::optional<int32_t> grids = ParseWholeNumber(value);
    if (!grids || (*grids != 1 && *grids != 2 && *grids != 4)) {
      *error = "--passes: grids must be 1, 2 or 4, got '" + value + "' in " + where;
      return false;
    }
    pass->grids = *grids;
    return true;
  }
  if (name == "shift") {
    // "8x8" splits at the first 'x'; "8x" or "x8" leaves one side empty, which ParseWholeNumber
    // refuses.
    const size_t by = value.find('x');
    const std::optional<int32_t> x = by == std::string::npos ? std::nullopt : ParseWholeNumber(value.substr(0, by));
    const std::optional<int32_t> y = by == std::string::npos ? std::nullopt : ParseWholeNumber(value.substr(by + 1));
    if (!x || !y || *x < 0 || *y < 0 || *x > kMaxGridShift || *y > kMaxGridShift) {
      *error = "--passes: shift must be COLUMNSxLINES, each 0.." + std::to_string(kMaxGridShift) + ", got '" + value +
               "' in " + where;
      return false;
    }
    pass->shiftX = *x;
    pass->shiftY = *y;
    return true;
  }
  // The check box's entry is skipped, so "auto-keyframe" is not a chain setting and ends in the
  // unknown-setting error.
  for (const SettingOption& setting : kSettingOptions) {
    if (setting.track == kTrackCount || name != SettingName(setting)) continue;
    const TrackBar& bar = kTrackBars[setting.track];
    const std::optional<int32_t> number = equals == std::string::npos ? std::nullopt : ParseWholeNumber(value);
    if (!number || *number < bar.minimum || *number > bar.maximum) {
      *error = "--passes: " + name + " must be " + std::to_string(bar.minimum) + ".." + std::to_string(bar.maximum) +
               ", got '" + value + "' in " + where;
      return false;
    }
    // Settings apply in the list's order over the preset's values, so "motion:luma-strength=70"
    // keeps the motion preset's other tracks and replaces only luma strength; a setting named
    // twice keeps the last.
    pass->tracks[setting.track] = *number;
    return true;
  }
  *error = "--passes: unknown setting '" + name + "' in " + where + " (settings:";
  for (const SettingOption& setting : kSettingOptions) {
    if (setting.track < kTrackCount) *error += std::string(" ") + SettingName(setting) + ",";
  }
  *error += " align, levels, shift, grids)";
  return false;
}

bool TakePass(const std::string& text, PassSettings* pass, std::string* error) {
  const std::string where = "pass '" + text + "'";
  // The defaults are set first, so a pass given only as a list ("motion=90,luma-strength=60")
  // starts from the track bars' defaults.
  for (int32_t t = 0; t < kTrackCount; ++t) pass->tracks[t] = kTrackBars[t].defaultValue;
  if (text.empty()) {
    *error = "--passes: a pass is empty (passes are joined by '+', stages by '/')";
    return false;
  }
  // With a colon, the preset name is before the first colon and the list after it. Without a colon
  // or '=', the whole text is a preset name. Otherwise it is a list alone. "motion:" leaves an
  // empty list, whose one empty item is refused.
  const size_t colon = text.find(':');
  std::string list = text;
  if (colon != std::string::npos) {
    if (!TakePreset(text.substr(0, colon), pass, where, error)) return false;
    list = text.substr(colon + 1);
  } else if (text.find('=') == std::string::npos) {
    return TakePreset(text, pass, where, error);
  }
  for (const std::string& item : Split(list, ',')) {
    if (!TakeSetting(item, pass, where, error)) return false;
  }
  // The motion mode searches its vectors from the history where it lies; moving the
  // history first gains nothing there.
  if (pass->align && pass->tracks[kAdaptA] != 0) {
    *error = "--passes: align is for passes without a motion search (motion=0), in " + where;
    return false;
  }
  return true;
}

}  // namespace

// Stages are split at '/' first, then each stage's passes at '+'. The first pass that fails ends
// the parse with its error. Empty text is one stage holding one empty pass, and so an error.
std::optional<std::vector<Stage>> ParseChain(const std::string& text, std::string* error) {
  std::vector<Stage> stages;
  for (const std::string& stageText : Split(text, '/')) {
    Stage stage;
    for (const std::string& passText : Split(stageText, '+')) {
      PassSettings pass{};
      if (!TakePass(passText, &pass, error)) return std::nullopt;
      stage.push_back(pass);
    }
    stages.push_back(std::move(stage));
  }
  return stages;
}

// Keeps the stages' order and, within each, the passes' order.
Stage AllPasses(const std::vector<Stage>& stages) {
  Stage all;
  for (const Stage& stage : stages) all.insert(all.end(), stage.begin(), stage.end());
  return all;
}

// Builds the flattened list only to take its size.
int32_t PassCount(const std::vector<Stage>& stages) { return static_cast<int32_t>(AllPasses(stages).size()); }

}  // namespace kalvento::engine
