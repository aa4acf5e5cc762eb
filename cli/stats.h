// `kalvento denoise --stats FILE.csv`: one row per frame, with what a host can know about
// what the filter did to it. The filter tells its host nothing but the key-frame bits it
// writes, so the mode comes from the settings, a restart from the host's own doing, and a
// scene cut from the key-frame bit (with --auto-keyframe only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "abi/host_records.h"
#include "abi/parameters.h"

namespace kalvento::host {

// The mode the settings select, first match wins (the name as written in the CSV):
// "motion" (adaptA), "transform" (adaptB), "adaptive" (threshold, or chromaStrength 0),
// "fixed".
const char* ModeName(const int32_t tracks[kTrackCount]);

// Mean |after - before| of luma over `count` pixels, in 8-bit steps (the filter's luma
// units divided by 16).
double MeanLumaChange(const int16_t* lumaBefore, const YcPixel* after, size_t count);

struct StatsRow {
  int64_t frame;
  const char* mode;  // "none" for a frame that restarted the recursion
  bool restarted;
  std::optional<bool> sceneCut;  // unknown: the motion mode without --auto-keyframe
  double lumaChange;
};

// "frame,mode,restarted,scene_cut,luma_change\n"
std::string StatsHeader();
// "12,motion,0,1,0.0000\n"; an unknown scene cut is an empty field.
std::string StatsLine(const StatsRow& row);

}  // namespace kalvento::host
