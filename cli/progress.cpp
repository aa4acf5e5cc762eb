// SPDX-License-Identifier: LGPL-2.1-or-later
// The progress line of a long run and its closing summary.
#include "cli/progress.h"

#include <cmath>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kalvento::cli {

namespace {

// Joins the count to the singular word only for exactly one; zero takes the plural, so Plural(0,
// "frame", "frames") is "0 frames".
std::string Plural(int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Rounds through printf's %.*f, so Fixed(45.26, 1) gives "45.3" and Fixed(13.2, 2) gives "13.20".
std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Rounds to the nearest whole second first, then writes h:mm:ss from an hour up and m:ss below it,
// minutes unpadded: 3725.4 s becomes 3725, "1:02:05"; 65.6 s becomes 66, "1:06".
std::string Clock(double seconds) {
  const int64_t whole = static_cast<int64_t>(seconds + 0.5);
  char text[64];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02d:%02d", static_cast<long long>(whole / 3600),
                  static_cast<int>(whole / 60 % 60), static_cast<int>(whole % 60));
  } else {
    std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(whole / 60), static_cast<int>(whole % 60));
  }
  return text;
}

}  // namespace

bool IsTerminal(std::FILE* stream) {
#if defined(_WIN32)
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

// Every case but kNone returns; kNone breaks out to the empty string, which FormatProgress and
// FormatSummary leave out.
std::string CutText(CutCount kind, int64_t cuts) {
  switch (kind) {
    case CutCount::kMarked:
      return Plural(cuts, "scene cut", "scene cuts") + " marked";
    case CutCount::kFound:
      return Plural(cuts, "scene cut", "scene cuts") + " found";
    case CutCount::kUnchanged:
      return Plural(cuts, "frame", "frames") + " passed unfiltered (scene cuts)";
    case CutCount::kNone:
      break;
  }
  return "";
}

std::string FormatProgress(int64_t frames, std::optional<int64_t> total, double seconds, const std::string& cuts,
                           int32_t passes, const std::string& where) {
  // The rate of the work, in pass-frames; the video's frames per second are that over the passes.
  const double rate = seconds > 0 ? static_cast<double>(frames) / seconds : 0.0;
  // `total` arrives in video frames and is scaled to pass-frames, the unit `frames` counts in: 600
  // frames at 3 passes become 1800.
  if (total) *total *= passes;
  std::string text = (passes > 1 ? "pass-frame " : "frame ") + std::to_string(frames);
  // The share and the time left are shown only while `frames` has not passed the total, so a count
  // that overruns a wrong total drops them instead of showing more than 100%.
  if (total && *total > 0 && frames <= *total) {
    // Integer division truncates: 359 of 1800 is 19%.
    text += " of " + std::to_string(*total) + " (" + std::to_string(frames * 100 / *total) + "%)";
  }
  if (passes > 1) text += ", " + std::to_string(passes) + " passes";
  // `rate` counts pass-frames per second; dividing by the passes gives the video's frames: 135.9
  // over 3 passes shows "45.3 fps".
  text += ", " + Fixed(rate / passes, 1) + " fps";
  if (total && *total > 0 && frames <= *total && rate > 0) {
    // Pass-frames still to do over the pass-frame rate: (1800 - 360) / 135.9 is about 10.6 s,
    // which Clock rounds to "0:11".
    text += ", " + Clock(static_cast<double>(*total - frames) / rate) + " left";
  }
  if (!cuts.empty()) text += ", " + cuts;
  if (!where.empty()) text += "; " + where;
  return text;
}

std::string PlaceText(const ShotPlace& place) {
  std::string text = "shot " + std::to_string(place.shot);
  if (place.phase == ShotPlace::kReading) return text + ": reading, " + Plural(place.done, "frame", "frames");
  text += ", stage " + std::to_string(place.stage) + " of " + std::to_string(place.stages) + ": ";
  if (place.phase == ShotPlace::kFiltering) {
    text += "forward and backward";
  } else {
    text += place.stage == place.stages ? "averaging and writing" : "averaging";
  }
  return text + ", " + std::to_string(place.done) + " of " + Plural(place.frames, "frame", "frames");
}

// Unlike FormatProgress, `frames` here are the video's frames; the pass-frames are derived as
// frames * passes.
std::string FormatSummary(int64_t frames, const std::string& cuts, double seconds, int32_t passes) {
  const double fps = seconds > 0 ? static_cast<double>(frames) / seconds : 0.0;
  const std::string work =
      passes > 1 ? std::to_string(passes) + " passes (" + std::to_string(frames * passes) + " pass-frames), " : "";
  return Plural(frames, "frame", "frames") + ", " + work + (cuts.empty() ? "" : cuts + ", ") + Fixed(seconds, 2) +
         " s, " + Fixed(fps, 1) + " fps";
}

ProgressMeter::ProgressMeter(std::FILE* stream, bool live, std::optional<int64_t> total, int32_t passes)
    : stream_(stream),
      live_(live),
      total_(total),
      passes_(passes),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

double ProgressMeter::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ProgressMeter::Update(int64_t frames, const std::string& cuts, const std::string& where) {
  if (!live_) return;
  const auto now = std::chrono::steady_clock::now();
  // At most one redraw every 250 ms, but only once a line is up: while drawnWidth_ is zero (the
  // first call, or after EndLine or Finish) the line is drawn at once.
  if (drawnWidth_ != 0 && now - lastDraw_ < std::chrono::milliseconds(250)) return;
  lastDraw_ = now;
  std::string line = FormatProgress(frames, total_, Seconds(), cuts, passes_, where);
  const size_t width = line.size();
  // The carriage return below only moves the cursor, so a shorter line is padded with spaces to
  // wipe the tail of the previous one.
  if (width < drawnWidth_) line.append(drawnWidth_ - width, ' ');  // cover the longer line before
  std::fprintf(stream_, "\r%s", line.c_str());
  std::fflush(stream_);
  // The unpadded width is kept, so the next line pads only as far as text actually stands.
  drawnWidth_ = width;
}

void ProgressMeter::EndLine() {
  // Without a line on screen no newline is written, so a message after a silent meter does not
  // follow a blank line.
  if (!live_ || drawnWidth_ == 0) return;
  std::fputc('\n', stream_);
  std::fflush(stream_);
  drawnWidth_ = 0;
}

void ProgressMeter::Finish() {
  if (!live_ || drawnWidth_ == 0) return;
  // Overwrites the line with spaces and returns to its start, so the summary printed next begins
  // in column one with nothing left over.
  std::fprintf(stream_, "\r%s\r", std::string(drawnWidth_, ' ').c_str());
  std::fflush(stream_);
  drawnWidth_ = 0;
}

}  // namespace kalvento::cli
