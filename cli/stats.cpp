// SPDX-License-Identifier: LGPL-2.1-or-later
// The per-frame statistics CSV of `kalvento denoise --stats`.
#include "cli/stats.h"

#include <cstdio>
#include <cstdlib>

namespace kalvento::cli {

double MeanLumaChange(const int16_t* lumaBefore, const YcPixel* after, size_t count) {
  if (count == 0) return 0;
  uint64_t sum = 0;
  for (size_t i = 0; i < count; ++i)
    sum += static_cast<uint64_t>(std::abs(int32_t{after[i].y} - int32_t{lumaBefore[i]}));
  return static_cast<double>(sum) / 16.0 / static_cast<double>(count);
}

std::string StatsHeader(bool noiseRows) {
  return noiseRows ? "frame,mode,restarted,scene_cut,luma_change,row\n"
                   : "frame,mode,restarted,scene_cut,luma_change\n";
}

std::string StatsLine(const StatsRow& row) {
  char line[128];
  std::snprintf(line, sizeof line, "%lld,%s,%d,%s,%.4f", static_cast<long long>(row.frame), row.mode,
                row.restarted ? 1 : 0, row.sceneCut ? (*row.sceneCut ? "1" : "0") : "", row.lumaChange);
  std::string text = line;
  if (row.noiseRow != nullptr) text += std::string(",") + row.noiseRow;
  return text + "\n";
}

}  // namespace kalvento::cli
