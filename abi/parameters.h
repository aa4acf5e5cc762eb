// SPDX-License-Identifier: LGPL-2.1-or-later
// The six track bars and the check box: indices, ranges, defaults and labels.
// This is the single source of the settings panel; the filter table, the settings
// reader and the command-line options are all built from it.
#pragma once

#include <cstdint>

namespace kalvento {

enum TrackIndex : int32_t {
  kLumaStrength = 0,
  kChromaStrength = 1,
  kThreshold = 2,
  kAdaptA = 3,
  kScLevel = 4,
  kAdaptB = 5,
  kTrackCount = 6,
};
enum CheckIndex : int32_t {
  kAutoKeyFrame = 0,
  kCheckCount = 1,
};

struct TrackBar {
  const char* identifier;  // name used in scripts and code
  const char* label;       // Shift-JIS (code page 932), as the host shows it
  int32_t defaultValue;
  int32_t minimum;
  int32_t maximum;
};

// Labels are Shift-JIS bytes written as escapes so the source encoding cannot alter them.
inline constexpr TrackBar kTrackBars[kTrackCount] = {
    // 輝度強さ
    {"lumaStrength", "\x8b\x50\x93\x78\x8b\xad\x82\xb3", 30, 1, 100},
    // 色強さ
    {"chromaStrength", "\x90\x46\x8b\xad\x82\xb3", 15, 0, 100},
    // 閾値
    {"threshold", "\xe8\x87\x92\x6c", 0, 0, 300},
    // 動適応a
    {"adaptA", "\x93\xae\x93\x4b\x89\x9e\x61", 0, 0, 100},
    {"scLevel", "SC_level", 20, 1, 50},
    // 動適応b
    {"adaptB", "\x93\xae\x93\x4b\x89\x9e\x62", 0, 0, 100},
};

struct CheckBox {
  const char* identifier;
  const char* label;
  int32_t defaultValue;
};

inline constexpr CheckBox kCheckBoxes[kCheckCount] = {
    // キーフレーム自動挿入(動適応a時)
    {"autoKeyFrame",
     "\x83\x4c\x81\x5b\x83\x74\x83\x8c\x81\x5b\x83\x80\x8e\xa9\x93\xae\x91\x7d\x93\xfc\x28\x93\xae"
     "\x93\x4b\x89\x9e\x61\x8e\x9e\x29",
     0},
};

inline constexpr const char kFilterName[] = "KALVENTO";
inline constexpr const char kFilterInformation[] = "KALVENTO ver0.04b by QV";

}  // namespace kalvento
