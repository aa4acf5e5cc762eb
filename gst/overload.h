// SPDX-License-Identifier: LGPL-2.1-or-later
// The element under load: lateness as downstream's quality-of-service reports say it (the
// earliest running time a frame may have to be worth filtering, worked out as
// GstBaseTransform does), and the element's own time per frame, to say when it is the
// element that falls behind. Reports come on another thread than the frames.
#pragma once

#include <cstdint>
#include <mutex>

namespace kalvento::gst {

class Overload {
 public:
  static constexpr uint64_t kNone = UINT64_MAX;
  // A frame later than this (nanoseconds past the earliest time) is dropped even where the
  // recursion cannot carry across it: the lag must not grow without bound.
  static constexpr uint64_t kFarBehind = 1000000000;
  static constexpr uint32_t kSettle = 8;

  // Forgets the reports (a flush, a new segment, the start).
  void Reset();

  // A quality-of-service report: the frame at running time `timestamp` came `diff`
  // nanoseconds late (negative: early) to the sink.
  void Report(int64_t diff, uint64_t timestamp);

  // How far the frame at running time `running` is behind the earliest time worth
  // filtering: 0 where it is not late (or nothing is known).
  uint64_t Lateness(uint64_t running) const;

  // A frame filtered in `nanoseconds`: the mean follows the last 16 frames or so (the
  // first frame left out).
  void Measured(uint64_t nanoseconds);
  double MeanMilliseconds() const;

  // True once (until Rearm): downstream reported a late frame while the element's mean
  // time per frame, over kSettle frames at least, is above `period`, the time between
  // frames.
  bool FallingBehind(uint64_t period);
  void Rearm();

 private:
  mutable std::mutex mutex_;
  uint64_t earliest_ = kNone;
  bool lateReported_ = false;
  double mean_ = 0;  // nanoseconds
  bool measured_ = false;
  uint32_t frames_ = 0;
  bool warned_ = false;
};

}  // namespace kalvento::gst
