// SPDX-License-Identifier: LGPL-2.1-or-later
// Frame numbers from the times a frei0r host passes (milliseconds from ffmpeg, seconds from
// MLT; nothing says which, so nothing here depends on the unit).
//
// The frame step is learned from the times themselves (or taken from another instance,
// SeedStep): the first difference after the first frame, lowered whenever a smaller
// positive difference appears. A frame continues the
// recursion when its time follows the last one's by one step (within a quarter of it, for
// times rounded to whole milliseconds: 33, 34, 33, ... at 30000/1001); any other time (a
// seek, a cut between clips, frames dropped by ffmpeg's `select`, a time earlier than or
// equal to the last) restarts it. A difference below three quarters of the step restarts
// too and becomes the step. A time equal to the last one (the same frame again, or strips
// of one frame sharing an instance) restarts, and so does the frame after it, so that a
// strip never continues from another strip's picture.
#pragma once

#include <cstdint>

namespace kalvento::frei0r {

class FrameClock {
 public:
  struct Tick {
    bool restart;        // the recursion restarts at this frame
    int32_t frameIndex;  // 0 at a restart, then 1, 2, ... (wrapping to a restart long before int32 ends)
  };

  Tick Next(double time);

  // The next frame restarts whatever its time.
  void Reset() { started_ = false; }

  double step() const { return step_; }  // 0 until learned

  // Takes `step` (another instance's, of the same clip or project) as the step while none is
  // learned, so that a seek right after the first frame is not taken for the step.
  void SeedStep(double step) {
    if (step_ == 0 && step > 0) step_ = step;
  }

 private:
  bool started_ = false;
  bool repeated_ = false;  // the last time equalled the one before it
  double last_ = 0;
  double step_ = 0;
  int32_t index_ = 0;
};

}  // namespace kalvento::frei0r
