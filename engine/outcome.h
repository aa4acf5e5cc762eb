// SPDX-License-Identifier: LGPL-2.1-or-later
// What happened to a frame in the engine's passes, as the hosts report it.
#pragma once

#include <optional>
#include <string>

#include "modes/settings.h"

namespace kalvento::engine {

// What a run can tell of scene cuts: nothing in the modes that find none; the frames the
// filter marks as key frames (--motion with --auto-keyframe); the frames it hands back
// unchanged although they differ from the frame before (--motion alone); the cuts the
// host found on the input (--scene-cuts host, without --auto-keyframe).
enum class CutCount { kNone, kMarked, kUnchanged, kFound };

// The mode that filtered a frame; kNone: it passed unchanged.
using FrameMode = Mode;

// The mode as the statistics name it: "none", "fixed", "adaptive", "motion", "transform".
inline const char* FrameModeName(FrameMode mode) { return ModeName(mode); }

// What happened to one frame.
struct FrameOutcome {
  FrameMode mode = FrameMode::kNone;  // kNone when it passed unchanged at a restart
  bool restarted = false;             // the recursion restarted at it: passed unchanged, now the history
  // The motion mode found a scene cut at it (it passed unfiltered); nullopt where that
  // cannot be told: the motion mode without autoKeyFrame marks nothing.
  std::optional<bool> sceneCut;
  bool keyFrame = false;  // the filter marked it as a key frame (a scene cut, with autoKeyFrame on)
  // Where cuts are not marked (the motion mode without autoKeyFrame), a frame that comes
  // back unchanged although it differs from the output before it, taken for a cut by the
  // count and the preview but not certain enough for sceneCut; false elsewhere.
  bool passedUnchanged = false;
  // The cut as this run reports it (the count, the preview's mark): the host's cut with
  // SceneCuts::kHost, otherwise the filter's (keyFrame or passedUnchanged).
  bool cut = false;
  // A pass's own scene-cut test passed the frame unfiltered where the host found no cut:
  // what the warning about a too sensitive --scene-cut-level counts.
  bool filterCut = false;
  // The modes of the passes, "motion+transform" ("none" for a pass it went through unchanged).
  std::string modes;
};

}  // namespace kalvento::engine
