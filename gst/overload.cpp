// SPDX-License-Identifier: LGPL-2.1-or-later
#include "gst/overload.h"

namespace kalvento::gst {

void Overload::Reset() {
  const std::lock_guard lock(mutex_);
  earliest_ = kNone;
  lateReported_ = false;
}

void Overload::Report(int64_t diff, uint64_t timestamp) {
  const std::lock_guard lock(mutex_);
  if (timestamp == kNone) return;
  // As GstBaseTransform: a late frame pushes the earliest time by twice its lateness (the
  // next frames will be as late and the catching up takes as long again); an early one by
  // its earliness back.
  if (diff > 0) {
    earliest_ = timestamp + 2 * static_cast<uint64_t>(diff);
    lateReported_ = true;
  } else {
    const auto early = static_cast<uint64_t>(-diff);
    earliest_ = early < timestamp ? timestamp - early : 0;
  }
}

uint64_t Overload::Lateness(uint64_t running) const {
  const std::lock_guard lock(mutex_);
  if (earliest_ == kNone || running == kNone || running > earliest_) return 0;
  return earliest_ - running + 1;  // at the earliest time itself it is late already
}

void Overload::Measured(uint64_t nanoseconds) {
  const std::lock_guard lock(mutex_);
  // The first frame pays for the history's allocation and the threads' first wake: left out.
  if (++frames_ == 1) return;
  const auto time = static_cast<double>(nanoseconds);
  mean_ = measured_ ? mean_ + (time - mean_) / 16 : time;
  measured_ = true;
}

double Overload::MeanMilliseconds() const {
  const std::lock_guard lock(mutex_);
  return mean_ / 1e6;
}

bool Overload::FallingBehind(uint64_t period) {
  const std::lock_guard lock(mutex_);
  if (warned_ || !lateReported_ || frames_ < kSettle || period == kNone || period == 0) return false;
  if (mean_ <= static_cast<double>(period)) return false;
  warned_ = true;
  return true;
}

void Overload::Rearm() {
  const std::lock_guard lock(mutex_);
  warned_ = false;
  mean_ = 0;
  measured_ = false;
  frames_ = 0;
}

}  // namespace kalvento::gst
