// SPDX-License-Identifier: LGPL-2.1-or-later
// Progress of a long run on standard error: a line rewritten in place while a terminal
// watches, and a one-line summary at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/engine_names.h"
#include "engine/both_directions.h"
#include "engine/outcome.h"

namespace kalvento::cli {

// Whether `stream` is a terminal (a console on Windows).
bool IsTerminal(std::FILE* stream);

// "1 scene cut marked", "3 frames passed unfiltered (scene cuts)", "2 scene cuts found";
// "" for kNone.
std::string CutText(CutCount kind, int64_t cuts);

// "frame 120 of 600 (20%), 45.3 fps, 0:10 left, 1 scene cut marked". Without a total,
// "frame 120, 45.3 fps, 1 scene cut marked". `cuts` is CutText's, left out when empty.
// With more than one pass a frame the work counts frames through passes, and fps the
// frames of the video: "pass-frame 360 of 1800 (20%), 3 passes, 45.3 fps, 0:10 left".
// `where`, when not empty, follows after a semicolon (PlaceText's).
std::string FormatProgress(int64_t frames, std::optional<int64_t> total, double seconds, const std::string& cuts,
                           int32_t passes = 1, const std::string& where = "");

// Where a both-directions run stands: "shot 3: reading, 40 frames", "shot 3, stage 2 of 3:
// forward and backward, 40 of 120 frames", "shot 3, stage 2 of 3: averaging, 40 of 120
// frames" ("averaging and writing" at the last stage).
std::string PlaceText(const ShotPlace& place);

// "600 frames, 1 scene cut marked, 13.2 s, 45.3 fps"; with passes,
// "600 frames, 6 passes (3600 pass-frames), 1 scene cut found, 13.2 s, 45.3 fps".
std::string FormatSummary(int64_t frames, const std::string& cuts, double seconds, int32_t passes = 1);

class ProgressMeter {
 public:
  // Shows progress on `stream` only when `live` (a terminal watching). `total` frames of
  // the video, each going through `passes` passes.
  ProgressMeter(std::FILE* stream, bool live, std::optional<int64_t> total, int32_t passes = 1);

  // After each frame (with passes: each frame through a pass), `frames` being the
  // pass-frames done; redraws at most a few times a second.
  void Update(int64_t frames, const std::string& cuts, const std::string& where = "");
  // Pass-frames per frame, when known only after the start.
  void SetPasses(int32_t passes) { passes_ = passes; }
  // The total can no longer be trusted.
  void ForgetTotal() { total_.reset(); }
  // Ends the progress line (a newline after it) so that a message can follow; the next
  // Update starts a new line. Call it before anything else is printed on the stream.
  void EndLine();
  // Clears the progress line at the end of a run, for the summary to take its place.
  void Finish();
  double Seconds() const;

 private:
  std::FILE* stream_;
  bool live_;
  std::optional<int64_t> total_;
  int32_t passes_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
  size_t drawnWidth_ = 0;
};

}  // namespace kalvento::cli
