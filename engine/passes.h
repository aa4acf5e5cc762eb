// SPDX-License-Identifier: LGPL-2.1-or-later
// Chains of filter passes for `kalvento denoise --passes`: each pass a filter instance of
// its own settings, the frame going through them one after the other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "abi/parameters.h"

namespace kalvento::engine {

// Where the restarts at scene cuts come from.
enum class SceneCuts {
  kHost,    // the host's detector on the input (engine/scene_cuts.h): every pass restarts there
  kFilter,  // the filter's own test of the motion-compensated mode; a pass's cut restarts the passes after it
  kOff,     // none from the host, and the passes do not pass their cuts on
};

// One pass: every track value; the scene-cut level may be kSceneCutByHeight (engine/presets.h)
// until the frame height is known. `align`: before each frame the host moves the pass's
// history with the picture's pan (engine/global_motion.h), for a pass without a motion
// search of its own. `levels`: before each frame the host brings the pass's history to
// the frame's levels (engine/brightness.h), so that the recursion follows a fade, flicker
// or an exposure change instead of lagging behind it.
//
// `shiftX`, `shiftY` (0..kMaxGridShift): the pass sees the frame moved right and down by
// that much, its top and left edges mirrored into the gap, and the result is cropped
// back: the filter's 16-pixel block grid then lies at another place on the picture.
// `grids` (1, 2 or 4): the pass runs that many instances at once, at the shift and at
// the shift plus each of kGridPlacements after the first (modulo 16), and the frame is the
// mean of their results, per pixel in the filter's own values, a half rounded to the even
// neighbour: the blocks' edges, and the errors that follow them, fall at different places
// in each and average out.
struct PassSettings {
  int32_t tracks[kTrackCount];
  bool align = false;
  bool levels = false;
  int32_t shiftX = 0;
  int32_t shiftY = 0;
  int32_t grids = 1;
};

// The largest shift of a pass's grid; 16 would be the grid itself again.
constexpr int32_t kMaxGridShift = 15;

// The placements of a pass with several grids, half a block apart: the first 1, 2 or 4.
struct GridPlacement {
  int32_t x, y;
};
inline constexpr GridPlacement kGridPlacements[4] = {{0, 0}, {8, 8}, {8, 0}, {0, 8}};

// Passes run one after the other on each frame. With both directions each stage is run
// forward and time-reversed over a shot and the two averaged before the next stage.
using Stage = std::vector<PassSettings>;

// "motion+transform", "motion+transform+motion/motion+transform",
// "motion:luma-strength=70+transform", "motion=90,luma-strength=60": stages separated by
// '/', passes by '+'; a pass is a single-pass preset's name, a list of SETTING=N (the
// setting options without their dashes, align=on|off and levels=on|off), or the name, ':' and the
// list. nullopt with `error` set to one sentence when the text is not a chain.
std::optional<std::vector<Stage>> ParseChain(const std::string& text, std::string* error);

// The passes of every stage in one list, in order: what a forward-only run goes through.
Stage AllPasses(const std::vector<Stage>& stages);

// The number of passes in all stages.
int32_t PassCount(const std::vector<Stage>& stages);

}  // namespace kalvento::engine
