// SPDX-License-Identifier: LGPL-2.1-or-later
// `kalvento denoise --stats FILE.csv`: one row per frame, with what a host can know about
// what the filter did to it (FrameRunner's outcome, engine/frame_runner.h) and how much the
// frame's luma changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "abi/host_records.h"

namespace kalvento::cli {

// Mean |after - before| of luma over `count` pixels, in 8-bit steps (the filter's luma
// units divided by 16).
double MeanLumaChange(const int16_t* lumaBefore, const YcPixel* after, size_t count);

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
