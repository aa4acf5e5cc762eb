// SPDX-License-Identifier: LGPL-2.1-or-later
// The options of `kalvento denoise`: the settings as options, the presets, the parsing of
// the command's words into DenoiseOptions, and its help text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "abi/parameters.h"
#include "cli/engine_names.h"
#include "cli/engine_options.h"
#include "cli/frame_range.h"
#include "engine/noise_level.h"
#include "engine/passes.h"
#include "engine/presets.h"
#include "engine/settings_table.h"

namespace kalvento::cli {

// The presets (kPresets, SceneCutLevelForHeight) are the hosts' shared table: engine/presets.h.

// A region of the frame for the preview, in luma pixels.
struct Crop {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// A denoise command line, checked: every value in its range, the options that go together.
struct DenoiseOptions {
  std::string input;
  std::string output;
  std::string plugin;
  std::optional<int> stream;
  std::string codec;
  std::optional<int> crf;
  std::optional<int64_t> bitrate;
  // Media input and output, as ffmpeg's -c:v options, -pix_fmt, -f, -y/-n, -ss, -t and
  // -start_number.
  std::vector<std::pair<std::string, std::string>> encoderOptions;
  std::string pixelFormat;
  std::string container;
  bool overwrite = false;
  bool noOverwrite = false;
  int64_t startMicroseconds = 0;
  std::optional<int64_t> durationMicroseconds;
  std::optional<int64_t> startNumber;
  bool autorotate = true;  // false: --no-autorotate

  // --frames A-B; --no-audio: the video alone, no other stream copied.
  std::optional<FrameRange> frames;
  bool noAudio = false;
  // --plan PLAN.json [--unit K]: one unit of a plan (cli/units.h), `output` its folder;
  // without --unit, K comes from the environment.
  std::string plan;
  std::optional<int64_t> unit;
  std::string preview;
  std::optional<int64_t> previewFrame;
  std::optional<Crop> previewCrop;
  std::string stats;
  std::string preset;  // its name, when one is given
  int32_t tracks[kTrackCount];
  bool sceneCutByHeight = false;  // tracks[kScLevel] is chosen from the frame height at run time
  bool autoKeyFrame = false;
  EngineOptions engine;
  // Passes (--passes or a chain preset); empty: the one pass of `tracks`. Scene-cut levels
  // may still be kSceneCutByHeight.
  std::vector<Stage> stages;
  const ChainPreset* noisePicked = nullptr;  // a chain preset: its row is chosen by the input's noise
  bool bothDirections = false;               // each shot also run time-reversed, the two averaged
  // The engine's stages after the passes for this noise (no option: a plan's unit of a
  // chain preset whose row runs them, so that it gives the whole run's bytes).
  std::optional<ShotNoise> finishNoise;
  SceneCuts sceneCuts = SceneCuts::kHost;
  bool quiet = false;
  bool help = false;  // -h or --help was given: nothing else is set
};

// The words after "denoise". nullopt with `error` set to one sentence (a usage error)
// when they do not make a run; the first fault wins, in a fixed order of the checks.
std::optional<DenoiseOptions> ParseArgs(const std::vector<std::string>& args, std::string* error);

// "90", "1.5", "1:30", "01:02:03.250", "500ms", "2s": a time as ffmpeg's -ss and -t read
// it, in microseconds; nullopt for anything else (and for negative times).
std::optional<int64_t> ParseTime(const std::string& text);

// The text of `kalvento denoise --help`.
std::string DenoiseHelp();

}  // namespace kalvento::cli
