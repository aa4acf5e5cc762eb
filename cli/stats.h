// SPDX-License-Identifier: LGPL-2.1-or-later
// `kalvento denoise --stats FILE.csv`: one row per frame, with what a host can know about
// what the filter did to it (the engine's outcome, engine/outcome.h) and how much the
// frame's luma changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "video/y4m.h"

namespace kalvento::cli {

// Mean |after - before| of the luma samples of two frames of `format`, in 8-bit steps:
// the frame as read against the frame as written.
double MeanLumaChange(const video::SampleLayout& format, const uint8_t* before, const uint8_t* after);

struct StatsRow {
  int64_t frame;
  const char* mode;  // "none" for a frame that restarted the recursion
  bool restarted;
  std::optional<bool> sceneCut;  // unknown: the motion mode without --auto-keyframe
  double lumaChange;
  // The chain preset's row that the frame's shot ran (engine/presets.h), where the noise
  // of each shot picks one (--preset live, best, auto); nullptr elsewhere.
  const char* noiseRow = nullptr;
};

// "frame,mode,restarted,scene_cut,luma_change\n", and ",row" before the newline where the
// noise of each shot picks a row.
std::string StatsHeader(bool noiseRows = false);
// "12,motion,0,1,0.0000\n"; an unknown scene cut is an empty field; ",light" before the
// newline where the row is given.
std::string StatsLine(const StatsRow& row);

}  // namespace kalvento::cli
