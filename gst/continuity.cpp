// SPDX-License-Identifier: LGPL-2.1-or-later
#include "gst/continuity.h"

namespace kalvento::gst {

FramePlace Continuity::Next(uint64_t pts, uint64_t duration, bool forward) {
  Join join = Join::kRestart;
  if (!broken_ && forward == lastForward_) {
    // The frame period: forward the last frame's length (this frame starts where it ends),
    // backward this frame's own (it ends where the last one starts).
    const uint64_t first = forward ? lastDuration_ : duration;
    const uint64_t period = first != kNone ? first : (forward ? duration : lastDuration_);
    if (pts == kNone || lastPts_ == kNone || period == kNone) {
      join = skipped_ ? Join::kAfterSkip : Join::kContinues;
    } else {
      // The distance travelled in the direction of play; timestamps stay below 2^63.
      const int64_t step = forward ? static_cast<int64_t>(pts - lastPts_) : static_cast<int64_t>(lastPts_ - pts);
      const auto slack = static_cast<int64_t>(period / 2);
      auto frames = [&](int64_t count) {
        const int64_t off = step - count * static_cast<int64_t>(period);
        return off >= -slack && off <= slack;
      };
      if (frames(1)) {
        join = skipped_ ? Join::kAfterSkip : Join::kContinues;
      } else if (frames(2) && !skipped_) {
        join = Join::kAfterSkip;
      }
    }
  }
  const int32_t advance = join == Join::kContinues ? 1 : 2;
  if (join != Join::kRestart && index_ > INT32_MAX - advance) join = Join::kRestart;  // the index would wrap
  previousIndex_ = index_;
  index_ = join == Join::kRestart ? 0 : index_ + advance;
  broken_ = false;
  skipped_ = false;
  lastPts_ = pts;
  lastDuration_ = duration;
  lastForward_ = forward;
  last_ = FramePlace{join, index_};
  return last_;
}

void Continuity::Dropped() {
  if (!Droppable()) {  // dropping it would leave the filter two frames behind: start afresh
    broken_ = true;
    return;
  }
  index_ = previousIndex_;
  skipped_ = true;
  last_.join = Join::kRestart;  // not droppable twice
}

}  // namespace kalvento::gst
