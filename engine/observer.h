// SPDX-License-Identifier: LGPL-2.1-or-later
// What a host reports of each frame (its statistics, a preview picture, the count of cuts),
// told the same way whichever road the frames took: the forward run, where the host calls
// the observer itself after each frame, or both directions (engine/both_directions.h),
// which calls it as each shot's frames are written.
#pragma once

#include <cstdint>

#include "engine/frame_analysis.h"
#include "engine/outcome.h"

namespace kalvento::engine {

// One output frame, in the input's order.
struct ObservedFrame {
  int64_t index;                // in the input, counted from 0
  const uint8_t* input;         // its samples as read: nullptr unless the observer WantsSamples(index)
  const uint8_t* output;        // its samples as written: nullptr unless the observer WantsSamples(index)
  const FrameOutcome& outcome;  // what happened to it, as the run reports it
};

class FrameObserver {
 public:
  virtual ~FrameObserver() = default;

  // Each frame as read, before any filtering, with what the analysis found on it.
  virtual void Read(int64_t index, const FrameFindings& found) {
    (void)index;
    (void)found;
  }

  // Whether Written wants frame `index`'s samples. Only then are they kept, converted or read
  // back (both directions read a frame's input again from the frame store): a run without
  // statistics or pictures does no work for them.
  virtual bool WantsSamples(int64_t index) const {
    (void)index;
    return false;
  }

  // Each frame as it is written, in order.
  virtual void Written(const ObservedFrame& frame) = 0;
};

}  // namespace kalvento::engine
