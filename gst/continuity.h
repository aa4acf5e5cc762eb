// SPDX-License-Identifier: LGPL-2.1-or-later
// Where a frame stands in the element's recursion: whether it continues the last frame,
// continues it across one frame left out, or starts afresh, judged by the frames'
// timestamps in the direction the segment plays.
//
// Forward (rate > 0) a frame continues when its timestamp is the last frame's plus the
// last frame's duration; backward (rate < 0, frames arriving in falling time order) when
// its own end (timestamp plus duration) is the last frame's timestamp. Each comparison
// allows half a frame (timestamps computed from a frame rate are rounded to
// nanoseconds). One frame period further than that, the frame follows one left out (a
// frame dropped upstream by a leaky queue or for lateness, or by the element itself): the
// filter carries its recursion across one such frame, never two. Anything else restarts.
// Where a timestamp or a duration is missing, the frames are taken to follow each other.
#pragma once

#include <cstdint>

namespace kalvento::gst {

// How the frame just seen joins the recursion.
enum class Join {
  kRestart,    // the recursion starts afresh at it
  kContinues,  // the next frame after the filter's last one
  kAfterSkip,  // the frame after the next: one frame left out between
};

struct FramePlace {
  Join join = Join::kRestart;
  int32_t index = 0;  // the filter's frame index for it (0 at a restart)
};

class Continuity {
 public:
  // A timestamp or duration that is not known (GStreamer's GST_CLOCK_TIME_NONE).
  static constexpr uint64_t kNone = UINT64_MAX;

  // The next frame restarts (a new segment, a flush, new caps, a DISCONT buffer).
  void Break() { broken_ = true; }

  // The place of the frame with timestamp `pts` lasting `duration`, in a segment played
  // forward or backward; it becomes the last frame seen.
  FramePlace Next(uint64_t pts, uint64_t duration, bool forward);

  // The frame just placed was left out by the element (it never reached the filter): the
  // next frame follows a skip where the frame was Droppable, else it restarts.
  void Dropped();

  // Whether the frame just placed may be left out with the recursion carried across it:
  // it continues directly (a frame after a skip or a restart may not be, as the next
  // would then be two frames away from the filter's last).
  bool Droppable() const { return last_.join == Join::kContinues; }

 private:
  bool broken_ = true;
  bool skipped_ = false;      // the last frame seen was left out
  uint64_t lastPts_ = kNone;  // of the last frame seen
  uint64_t lastDuration_ = kNone;
  bool lastForward_ = true;
  int32_t index_ = 0;          // the filter's index of the last frame it was given
  int32_t previousIndex_ = 0;  // and before the last frame seen
  FramePlace last_;
};

}  // namespace kalvento::gst
