// SPDX-License-Identifier: LGPL-2.1-or-later
#include "frei0r/frame_clock.h"

#include <cmath>

namespace kalvento::frei0r {
namespace {

// Frame numbers wrap here: the filter then sees an index that does not follow and restarts.
constexpr int32_t kIndexLimit = 1 << 30;

}  // namespace

FrameClock::Tick FrameClock::Next(double time) {
  bool follows = false;
  const bool afterRepeat = repeated_;
  repeated_ = false;
  if (!std::isfinite(time)) {
    started_ = false;
    return {true, 0};
  }
  if (started_) {
    const double difference = time - last_;
    if (difference == 0) {
      repeated_ = true;
    } else if (difference > 0) {
      if (step_ == 0) {
        step_ = difference;
        follows = true;
      } else if (difference < step_ * 0.75) {
        step_ = difference;
      } else if (difference <= step_ * 1.25) {
        follows = true;
        if (difference < step_) step_ = difference;
      }
    }
  }
  started_ = true;
  last_ = time;
  if (follows && !afterRepeat && index_ + 1 < kIndexLimit) {
    ++index_;
    return {false, index_};
  }
  index_ = 0;
  return {true, 0};
}

}  // namespace kalvento::frei0r
