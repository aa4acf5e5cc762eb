// SPDX-License-Identifier: LGPL-2.1-or-later
// The per-frame statistics CSV of `kalvento denoise --stats`.
#include "cli/stats.h"

#include <cstdio>
#include <cstdlib>

namespace kalvento::cli {

// The sum of absolute luma differences over all luma samples, divided by their count and then by
// 2^(bits - 8) to give 8-bit steps: at 10 bits, a mean difference of 8 codes gives 2.0. Samples
// wider than a byte are read as two bytes, low byte first. A layout with no luma samples gives 0.
double MeanLumaChange(const video::SampleLayout& format, const uint8_t* before, const uint8_t* after) {
  const size_t count = static_cast<size_t>(format.LumaSamples());
  if (count == 0) return 0;
  uint64_t sum = 0;
  if (format.BytesPerSample() == 1) {
    for (size_t i = 0; i < count; ++i) sum += static_cast<uint64_t>(std::abs(int{after[i]} - int{before[i]}));
  } else {
    for (size_t i = 0; i < count; ++i) {
      const int a = after[2 * i] | after[2 * i + 1] << 8, b = before[2 * i] | before[2 * i + 1] << 8;
      sum += static_cast<uint64_t>(std::abs(a - b));
    }
  }
  return static_cast<double>(sum) / static_cast<double>(count) / static_cast<double>(1 << (format.bits - 8));
}

std::string StatsHeader(bool noiseRows) {
  return noiseRows ? "frame,mode,restarted,scene_cut,luma_change,row\n"
                   : "frame,mode,restarted,scene_cut,luma_change\n";
}

// snprintf cuts a line longer than the 128-byte buffer. The row name is appended afterwards,
// outside the buffer, and is never cut.
std::string StatsLine(const StatsRow& row) {
  char line[128];
  std::snprintf(line, sizeof line, "%lld,%s,%d,%s,%.4f", static_cast<long long>(row.frame), row.mode,
                row.restarted ? 1 : 0, row.sceneCut ? (*row.sceneCut ? "1" : "0") : "", row.lumaChange);
  std::string text = line;
  if (row.noiseRow != nullptr) text += std::string(",") + row.noiseRow;
  return text + "\n";
}

}  // namespace kalvento::cli
