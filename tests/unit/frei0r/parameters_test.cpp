// SPDX-License-Identifier: LGPL-2.1-or-later
// The plug-in's parameters: doubles to settings as README says (times 100, rounded,
// clamped), presets by name, the motion preset's scene-cut level by height, and the
// presets that cannot run here.
#include "frei0r/parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace kalvento::frei0r {
namespace {

// Each case traces a value through times 100, rounding and the track's clamp: 0.295 gives 29.5 and
// rounds to 30; 0.0 gives 1 for luma strength but 0 for chroma strength, so each track has its own
// lower bound; 7.0 clamps to 100 and 0.6 to 50 for the scene-cut level; NaN gives 20 for that
// track.
TEST(Frei0rParameters, DoublesAreSettingsOverAHundred) {
  struct Case {
    double value;
    int32_t track;
    int32_t setting;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {0.30, kLumaStrength, 30}, {0.295, kLumaStrength, 30}, {0.0, kLumaStrength, 1}, {7.0, kLumaStrength, 100},
      {0.0, kChromaStrength, 0}, {-1.0, kChromaStrength, 0}, {3.0, kThreshold, 300},  {1.5, kThreshold, 150},
      {0.9, kAdaptA, 90},        {0.04, kScLevel, 4},        {0.6, kScLevel, 50},     {0.8, kAdaptB, 80},
      {nan, kScLevel, 20},
  };
  for (const Case& c : cases) EXPECT_EQ(SettingForValue(c.value, c.track), c.setting) << c.value;
  // Every setting on each track's bar, from its minimum to its maximum, must come back as itself
  // through ValueForSetting then SettingForValue, so the two stay inverse over the whole range.
  for (int32_t t = 0; t < kTrackCount; ++t) {
    for (int32_t s = kTrackBars[t].minimum; s <= kTrackBars[t].maximum; ++s) {
      ASSERT_EQ(SettingForValue(ValueForSetting(s), t), s) << kTrackBars[t].identifier;
    }
  }
}

TEST(Frei0rParameters, CustomTakesTheValuesAPresetItsOwn) {
  Values values;
  values.tracks[kLumaStrength] = 0.6;
  values.tracks[kAdaptA] = 0.9;
  values.autoKeyFrame = true;
  // Only luma strength and adaptA are set, so chroma strength 15 and scene-cut level 20 are what
  // the unset tracks resolve to at height 480.
  Choice custom = Resolve(values, 480);
  ASSERT_EQ(custom.kind, Choice::Kind::kSettings);
  EXPECT_EQ(custom.settings.lumaStrength, 60);
  EXPECT_EQ(custom.settings.chromaStrength, 15);
  EXPECT_EQ(custom.settings.adaptA, 90);
  EXPECT_EQ(custom.settings.scLevel, 20);
  EXPECT_EQ(custom.settings.autoKeyFrame, 1);

  // Preset names match whatever their case. Motion gives chroma strength 40 where custom gave 15,
  // yet keeps luma 60 and adaptA 90 from the values. Its scene-cut level follows the height: 2 at
  // 480, 4 at 1080.
  values.preset = "Motion";
  for (auto [height, level] : {std::pair{480, 2}, std::pair{1080, 4}}) {
    const Choice motion = Resolve(values, height);
    ASSERT_EQ(motion.kind, Choice::Kind::kSettings);
    EXPECT_EQ(motion.settings.lumaStrength, 60);
    EXPECT_EQ(motion.settings.chromaStrength, 40);
    EXPECT_EQ(motion.settings.adaptA, 90);
    EXPECT_EQ(motion.settings.scLevel, level);
  }
  values.preset = "Live";
  EXPECT_EQ(Resolve(values, 480).kind, Choice::Kind::kForwardChain);
  EXPECT_STREQ(Resolve(values, 480).chain, "live");
  // "best" is recognised but resolves to a kind the instance tests show passing frames unchanged,
  // and it is absent from PresetNames; "lighter" is no name at all.
  values.preset = "best";
  EXPECT_EQ(Resolve(values, 480).kind, Choice::Kind::kBothDirections);
  values.preset = "lighter";
  EXPECT_EQ(Resolve(values, 480).kind, Choice::Kind::kUnknownPreset);
  EXPECT_EQ(PresetNames(), "custom,light,default,strong,adaptive,motion,transform,live");
}

TEST(Frei0rParameters, DefaultsAreTheFiltersAndNamesAreUnique) {
  // Values left at their defaults, resolved at 576, must equal the filter's own defaults byte for
  // byte.
  const Choice defaults = Resolve(Values(), 576);
  KalventoSettings expected;
  kalvento_default_settings(&expected);
  EXPECT_EQ(0, std::memcmp(&defaults.settings, &expected, sizeof expected));
  // Each pair of parameter names is compared once.
  for (int32_t i = 0; i < kParameterCount; ++i) {
    for (int32_t j = i + 1; j < kParameterCount; ++j) EXPECT_STRNE(kParameters[i].name, kParameters[j].name);
  }
}

}  // namespace
}  // namespace kalvento::frei0r
