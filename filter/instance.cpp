// SPDX-License-Identifier: LGPL-2.1-or-later
// One filter instance: continuity, restarts, mode dispatch and the history frame.
#include "filter/instance.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "modes/blend.h"
#include "modes/motion/motion_mode.h"
#include "modes/transform.h"

namespace kalvento {
namespace {

// The largest frame buffer accepted, in bytes. Every size the modes derive from the
// geometry (planes, motion arrays, the luma delta plane, width * height) then fits in
// signed 32-bit arithmetic.
constexpr int64_t kMaxFrameBytes = INT32_MAX;

size_t FrameBytes(int32_t pitch, int32_t height) {
  return static_cast<size_t>(pitch) * static_cast<size_t>(height) * sizeof(YcPixel);
}

// A frame the filter can work on at all: sane geometry and a buffer when there are pixels.
bool Usable(const FrameView& frame) {
  if (frame.width < 0 || frame.height < 0 || frame.pitch < frame.width) return false;
  const int64_t pixels = static_cast<int64_t>(frame.pitch) * frame.height;  // both in 0..2^31: fits
  if (pixels > kMaxFrameBytes / static_cast<int64_t>(sizeof(YcPixel))) return false;
  return pixels == 0 || frame.pixels != nullptr;
}

// Whole buffers, padding included, in bands of rows through the host's runner: a frame
// is megabytes, and a copy on one thread would leave the host's other threads waiting.
// An empty frame may come without a buffer at all.
void CopyFrame(YcPixel* to, const YcPixel* from, int32_t pitch, int32_t height, const BandRunner& bands) {
  if (FrameBytes(pitch, height) == 0) return;
  const size_t rowPixels = static_cast<size_t>(pitch);
  auto rows = [&](int32_t begin, int32_t end) {
    const size_t first = static_cast<size_t>(begin) * rowPixels;
    std::memcpy(to + first, from + first, FrameBytes(pitch, end - begin));
  };
  ForEachBand(bands, height, rows);
}

}  // namespace

bool FilterInstance::MoveHistory(int32_t dx, int32_t dy, const FrameView& fill) noexcept {
  const Geometry geometry{fill.width, fill.height, fill.pitch};
  if (history_.pixels == nullptr || !Usable(fill) || !(geometry == history_.geometry)) return false;
  const int32_t width = geometry.width, height = geometry.height;
  if (width == 0 || height == 0) return true;
  dx = std::clamp(dx, -width, width);  // further is all `fill` alike
  dy = std::clamp(dy, -height, height);
  YcPixel* const history = history_.pixels;
  const size_t pitch = static_cast<size_t>(geometry.pitch);
  // Columns [begin, end) of a row come from the history dx to the side, the rest from `fill`.
  const int32_t begin = dx < 0 ? std::min(-dx, width) : 0;
  const int32_t end = dx > 0 ? std::max(width - dx, begin) : width;
  auto moveRow = [&](int32_t y) {
    YcPixel* to = history + static_cast<size_t>(y) * pitch;
    const YcPixel* own = fill.pixels + static_cast<size_t>(y) * pitch;
    const int32_t from = y + dy;
    if (from < 0 || from >= height || begin >= end) {
      std::memcpy(to, own, static_cast<size_t>(width) * sizeof(YcPixel));
      return;
    }
    std::memmove(to + begin, history + static_cast<size_t>(from) * pitch + begin + dx,
                 static_cast<size_t>(end - begin) * sizeof(YcPixel));
    std::memcpy(to, own, static_cast<size_t>(begin) * sizeof(YcPixel));
    std::memcpy(to + end, own + end, static_cast<size_t>(width - end) * sizeof(YcPixel));
  };
  // A row reads the row dy below it before that row is moved itself: the rows of one
  // residue of y modulo |dy| form a chain, walked away from where it reads; chains are
  // independent, and with dy 0 every row is a chain of its own.
  const int32_t chains = dy == 0 ? height : std::min(dy < 0 ? -dy : dy, height);
  auto walk = [&](int32_t first, int32_t last) {
    for (int32_t chain = first; chain < last; ++chain) {
      if (dy == 0) {
        moveRow(chain);
      } else if (dy > 0) {
        for (int32_t y = chain; y < height; y += dy) moveRow(y);
      } else {
        int32_t y = chain + ((height - 1 - chain) / -dy) * -dy;
        for (; y >= 0; y += dy) moveRow(y);
      }
    }
  };
  ForEachBand(dsp_.bands, chains, walk);
  return true;
}

void FilterInstance::Configure(CpuLevel level, BandRunner bands) noexcept {
  level_ = UsableCpuLevel(level);
  dsp_ = Dsp{KernelsFor(level_), bands};
}

bool FilterInstance::Continues(int32_t frameIndex, const Continuity& continuity) const noexcept {
  const int64_t f = frameIndex;
  const int64_t last = lastFrameIndex_;
  if (!continuity.keyFrame && f == last + 1) return true;
  if (f != last + 2 || continuity.skipCarried == nullptr) return false;
  return continuity.skipCarried(continuity.context);
}

void FilterInstance::Restart(const FrameView& frame, int32_t frameIndex, const Geometry& geometry) noexcept {
  ReleaseHistory();
  motion_.previousMotionTotal = MotionState::kNoTotal;
  void* storage = memory_.Allocate(FrameBytes(geometry.pitch, geometry.height));
  if (storage == nullptr) {
    // No history can be held: the next frame restarts again.
    lastFrameIndex_ = kNoFrame;
    return;
  }
  CopyFrame(static_cast<YcPixel*>(storage), frame.pixels, geometry.pitch, geometry.height, dsp_.bands);
  history_.pixels = static_cast<YcPixel*>(storage);
  history_.geometry = geometry;
  lastFrameIndex_ = frameIndex;
}

// Runs the mode the settings select; returns it when it filtered the frame, kNone when it
// could not (no memory for its work, or a scene cut). *kept: the frame is already the
// history too.
Mode FilterInstance::RunMode(const FrameView& frame, const Settings& settings, FrameOutcome* outcome,
                             bool* kept) noexcept {
  const YcPixel* history = history_.pixels;
  const Mode mode = ModeFor(settings);
  switch (mode) {
    case Mode::kMotion: {
      const MotionOutcome motion = RunMotionCompensated(frame, history, settings, &motion_, memory_, dsp_);
      outcome->sceneCut = motion.sceneCut;
      outcome->markKeyFrame = motion.markKeyFrame;
      return motion.filtered ? mode : Mode::kNone;
    }
    case Mode::kTransform:
      return RunTransformDomain(frame, history, settings, memory_, dsp_) ? mode : Mode::kNone;
    case Mode::kAdaptive:
    case Mode::kFixed: {
      // The blend copies each row into the history as it goes (a row's history is read by
      // that row alone), sparing the copy its own pass over memory; a frame without image
      // rows leaves its copy (of the padding) to the caller.
      YcPixel* keep = frame.width > 0 && frame.height > 0 ? history_.pixels : nullptr;
      if (mode == Mode::kFixed) {
        BlendFixed(frame, history, settings, dsp_, keep);
      } else {
        BlendAdaptive(frame, history, settings, dsp_, keep);
      }
      *kept = keep != nullptr;
      return mode;
    }
    case Mode::kNone:
      break;
  }
  return Mode::kNone;
}

FrameOutcome FilterInstance::Process(const FrameView& frame, int32_t frameIndex, const Continuity& continuity,
                                     const Settings& settings) noexcept {
  FrameOutcome outcome{Mode::kNone, false, false, false, true};
  if (!Usable(frame)) {
    // Nothing can be filtered or kept; the frame goes back as it came.
    ReleaseHistory();
    lastFrameIndex_ = kNoFrame;
    outcome.usable = false;
    return outcome;
  }
  const Geometry geometry{frame.width, frame.height, frame.pitch};
  const bool continues = Continues(frameIndex, continuity);
  if (!continues || history_.pixels == nullptr || !(history_.geometry == geometry)) {
    Restart(frame, frameIndex, geometry);
    outcome.restarted = true;
    return outcome;
  }

  bool kept = false;
  outcome.mode = RunMode(frame, ClampSettings(settings), &outcome, &kept);
  if (!kept) CopyFrame(history_.pixels, frame.pixels, geometry.pitch, geometry.height, dsp_.bands);
  lastFrameIndex_ = frameIndex;
  return outcome;
}

void FilterInstance::ReleaseHistory() noexcept {
  memory_.Release(history_.pixels);
  memory_.Trim();
  history_ = History{};
}

}  // namespace kalvento
