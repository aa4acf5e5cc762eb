// SPDX-License-Identifier: LGPL-2.1-or-later
// The presets of the element's `preset` property: the hosts' one table (host/presets.h).
#pragma once

#include <cstdint>

#include "host/presets.h"

namespace kalvento::gst {

using host::kPresets;
using host::kSceneCutByHeight;
using host::Preset;
using host::SceneCutLevelForHeight;
inline constexpr int32_t kPresetCount = static_cast<int32_t>(host::kPresetCount);
inline constexpr int32_t kDefaultPreset = static_cast<int32_t>(host::kDefaultPreset);

}  // namespace kalvento::gst
