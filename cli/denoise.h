// `kalvento denoise`: a host that runs the filter over a Y4M clip, frame index by frame
// index, through the filter table and its service callbacks like any other host.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "abi/parameters.h"

namespace kalvento::host {

// A setting as a command-line option, tied to its track bar (or the check box).
struct SettingOption {
  const char* option;  // "--luma-strength"
  int32_t track;       // index into kTrackBars; kTrackCount for the check box
  const char* help;    // what it does and which mode it selects
};
constexpr int32_t kSettingOptionCount = int32_t{kTrackCount} + int32_t{kCheckCount};
extern const SettingOption kSettingOptions[kSettingOptionCount];

// A preset's scene-cut level that is chosen from the frame height when the run starts.
constexpr int32_t kSceneCutByHeight = 0;

// The motion preset's scene-cut level for frames `height` lines high.
int32_t SceneCutLevelForHeight(int32_t height);

// A named starting point: every track value (kSceneCutByHeight for the scene-cut level:
// see SceneCutLevelForHeight) and the check box.
struct Preset {
  const char* name;
  const char* suits;
  int32_t tracks[kTrackCount];
  bool autoKeyFrame;
};
extern const Preset kPresets[];
extern const size_t kPresetCount;

// The text of `kalvento denoise --help`.
std::string DenoiseHelp();

// `kalvento denoise INPUT -o OUTPUT [options]`; `args` are the words after "denoise".
// Returns the exit status: 0 done, 1 input or output error, 2 usage error.
int RunDenoise(const std::vector<std::string>& args, std::FILE* errors);

}  // namespace kalvento::host
