// SPDX-License-Identifier: LGPL-2.1-or-later
// One filter: everything that changes while it runs (the history and its geometry, the
// last frame index, the motion state, the work memory) and what it runs with (its kernel
// table and its host's band runner). Instances share nothing, so a process may run any
// number of them at once, each on one thread at a time.
//
// Trivially destructible and constant-initialised, so the plug-in module can keep its one
// instance as a plain static with no start-up or exit code: call Release before an
// instance goes.
#pragma once

#include <cstdint>

#include "abi/host_records.h"
#include "dsp/kernels.h"
#include "modes/frame.h"
#include "modes/motion/motion_field.h"
#include "modes/settings.h"
#include "modes/work_memory.h"

namespace kalvento {

// Index of the frame held in the history; -10 when none is held (at the start, after a
// restart request).
constexpr int32_t kNoFrame = -10;

// How a frame stands to the one before, as its host knows it.
struct Continuity {
  // The host marks the frame as a key frame: it does not continue from the frame before
  // (one skipped frame is still carried across when skipCarried says so).
  bool keyFrame;
  // Asked only for a frame whose index is the last one's plus 2: whether the frame
  // between was left out and may be carried across. nullptr answers no.
  bool (*skipCarried)(void* context) noexcept;
  void* context;
};

// What happened to a frame.
struct FrameOutcome {
  Mode mode;          // the mode that filtered it; kNone when it passed unchanged
  bool restarted;     // the recursion restarted at it
  bool sceneCut;      // the motion mode found a scene cut
  bool markKeyFrame;  // that cut is to be marked as a key frame (autoKeyFrame)
  bool usable;        // false: impossible geometry, the frame untouched and the next restarts
};

class FilterInstance {
 public:
  constexpr FilterInstance() noexcept = default;

  // Kernels for `level` capped to what the processor has, and the host's band runner
  // (default: one band on the calling thread). Before the first call the instance runs
  // the scalar references.
  void Configure(CpuLevel level, BandRunner bands = {}) noexcept;

  // Filters one frame in place with `settings` (clamped to their ranges), or hands it
  // back unchanged, and keeps it as the history. The frame restarts the recursion when it
  // does not continue the last one (see Continuity), when no history is held, or when its
  // geometry differs from the history's.
  FrameOutcome Process(const FrameView& frame, int32_t frameIndex, const Continuity& continuity,
                       const Settings& settings) noexcept;

  // The next frame restarts the recursion; the storage stays.
  void ForgetHistoryIndex() noexcept { lastFrameIndex_ = kNoFrame; }

  // Moves the history by whole pixels, in place: pixel (x, y) takes what pixel
  // (x + dx, y + dy) held, or `fill`'s pixel (x, y) where that lies outside the picture.
  // The recursion goes on from the moved history. False, changing nothing, when no
  // history is held or `fill`'s geometry is not the history's.
  bool MoveHistory(int32_t dx, int32_t dy, const FrameView& fill) noexcept;

  // Releases the history storage, and the work buffers the memory keeps for the next
  // frame. lastFrameIndex keeps its value, but a frame arriving without storage always
  // restarts. The instance's owner calls it when done with the instance.
  void ReleaseHistory() noexcept;

  int32_t lastFrameIndex() const noexcept { return lastFrameIndex_; }
  const YcPixel* historyPixels() const noexcept { return history_.pixels; }
  // The history and its geometry, to be changed in place by the host (pixels nullptr when none is held).
  FrameView history() noexcept {
    return {history_.pixels, history_.geometry.width, history_.geometry.height, history_.geometry.pitch};
  }
  CpuLevel level() const noexcept { return level_; }
  const Dsp& dsp() const noexcept { return dsp_; }
  WorkMemory& memory() noexcept { return memory_; }

 private:
  struct Geometry {
    int32_t width = 0;
    int32_t height = 0;
    int32_t pitch = 0;
    bool operator==(const Geometry&) const = default;
  };
  struct History {
    YcPixel* pixels = nullptr;  // pitch x height pixels, or nullptr when none is held
    Geometry geometry{};
  };

  bool Continues(int32_t frameIndex, const Continuity& continuity) const noexcept;
  void Restart(const FrameView& frame, int32_t frameIndex, const Geometry& geometry) noexcept;
  Mode RunMode(const FrameView& frame, const Settings& settings, FrameOutcome* outcome, bool* kept) noexcept;

  Dsp dsp_{};
  CpuLevel level_ = CpuLevel::kNone;
  WorkMemory memory_{WorkMemory::Keep::kReleased};
  History history_{};
  int32_t lastFrameIndex_ = kNoFrame;
  MotionState motion_{};
};

}  // namespace kalvento
