// Progress of a long run on standard error: a line rewritten in place while a terminal
// watches, and a one-line summary at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace kalvento::host {

// Whether `stream` is a terminal (a console on Windows).
bool IsTerminal(std::FILE* stream);

// "frame 120 of 600 (20%), 45.3 fps, 0:10 left, 1 scene cut marked". Without a total,
// "frame 120, 45.3 fps, 1 scene cut marked".
std::string FormatProgress(int64_t frames, std::optional<int64_t> total, double seconds, int64_t sceneCuts);

// "600 frames, 1 scene cut marked, 13.2 s, 45.3 fps".
std::string FormatSummary(int64_t frames, int64_t sceneCuts, double seconds);

class ProgressMeter {
 public:
  // Shows progress on `stream` only when `live` (a terminal watching).
  ProgressMeter(std::FILE* stream, bool live, std::optional<int64_t> total);

  // After each frame; redraws at most a few times a second.
  void Update(int64_t frames, int64_t sceneCuts);
  // The total can no longer be trusted.
  void ForgetTotal() { total_.reset(); }
  // Clears the progress line.
  void Finish();
  double Seconds() const;

 private:
  std::FILE* stream_;
  bool live_;
  std::optional<int64_t> total_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
  size_t drawnWidth_ = 0;
};

}  // namespace kalvento::host
