// SPDX-License-Identifier: LGPL-2.1-or-later
// The element's presets: the hosts' one table, whose default preset is the settings' defaults.
#include <gtest/gtest.h>

#include "abi/parameters.h"
#include "gst/presets.h"

namespace kalvento {
namespace {

TEST(GstPresets, DefaultPresetIsTheSettingsDefaults) {
  const gst::Preset& preset = gst::kPresets[gst::kDefaultPreset];
  for (int32_t t = 0; t < kTrackCount; ++t) EXPECT_EQ(preset.tracks[t], kTrackBars[t].defaultValue) << t;
  EXPECT_EQ(preset.autoKeyFrame, kCheckBoxes[kAutoKeyFrame].defaultValue != 0);
}

}  // namespace
}  // namespace kalvento
