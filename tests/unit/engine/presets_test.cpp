// SPDX-License-Identifier: LGPL-2.1-or-later
// The hosts' presets: the default preset is the settings' defaults.
#include "engine/presets.h"

#include <gtest/gtest.h>

#include "abi/parameters.h"

namespace kalvento {
namespace {

TEST(Presets, DefaultPresetIsTheSettingsDefaults) {
  const engine::Preset& preset = engine::kPresets[engine::kDefaultPreset];
  for (int32_t t = 0; t < kTrackCount; ++t) EXPECT_EQ(preset.tracks[t], kTrackBars[t].defaultValue) << t;
  EXPECT_EQ(preset.autoKeyFrame, kCheckBoxes[kAutoKeyFrame].defaultValue != 0);
}

}  // namespace
}  // namespace kalvento
