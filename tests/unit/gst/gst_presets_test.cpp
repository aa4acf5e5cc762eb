// The element's presets (gst/presets.h) repeat the command line's: same names, same
// values, same scene-cut rule, in the same order.
#include <gtest/gtest.h>

#include <string>

#include "cli/denoise_options.h"
#include "gst/presets.h"

namespace kalvento {
namespace {

TEST(GstPresets, EqualTheCommandLinesRowForRow) {
  ASSERT_EQ(static_cast<size_t>(gst::kPresetCount), host::kPresetCount);
  for (int32_t p = 0; p < gst::kPresetCount; ++p) {
    const gst::Preset& element = gst::kPresets[p];
    const host::Preset& program = host::kPresets[p];
    SCOPED_TRACE(program.name);
    EXPECT_EQ(std::string(element.name), program.name);
    EXPECT_EQ(std::string(element.suits), program.suits);
    for (int32_t t = 0; t < kTrackCount; ++t) EXPECT_EQ(element.tracks[t], program.tracks[t]) << "track " << t;
    EXPECT_EQ(element.autoKeyFrame, program.autoKeyFrame);
  }
  EXPECT_EQ(gst::kSceneCutByHeight, host::kSceneCutByHeight);
}

TEST(GstPresets, SceneCutByHeightFollowsTheCommandLine) {
  for (int32_t height : {1, 240, 479, 480, 481, 576, 720, 1080, 2160}) {
    EXPECT_EQ(gst::SceneCutLevelForHeight(height), host::SceneCutLevelForHeight(height)) << height;
  }
}

TEST(GstPresets, DefaultPresetIsTheSettingsDefaults) {
  const gst::Preset& preset = gst::kPresets[gst::kDefaultPreset];
  for (int32_t t = 0; t < kTrackCount; ++t) EXPECT_EQ(preset.tracks[t], kTrackBars[t].defaultValue) << t;
  EXPECT_EQ(preset.autoKeyFrame, kCheckBoxes[kAutoKeyFrame].defaultValue != 0);
}

}  // namespace
}  // namespace kalvento
