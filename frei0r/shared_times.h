// SPDX-License-Identifier: LGPL-2.1-or-later
// The times every live instance of the plug-in last took, by frame size, to notice a host
// that renders one clip on several threads at once (MLT's real_time below -1 makes an
// instance per thread, each seeing every Nth frame: to it, frames 0, 3, 6 look like a clip
// of a third of the rate).
//
// A frame that would continue the recursion is interleaved when another instance of the
// same size last took a time strictly between this instance's last time and the frame's.
// That never happens to clips rendered one frame after another, however many instances
// run, as long as their times lie on one grid of frame steps (MLT's times are positions
// over the project's rate); a seek restarts and is not checked. Once it happens the size is
// marked: every instance of that size passes its frames unchanged until the last of them is
// destroyed.
//
// A frame that reaches the filter late (its thread was held up) is caught too: its time
// inside the step another instance's last frame continued over. That other frame was
// already filtered across the stride: a thread that runs ahead of the others before the
// frames between reach the filter is not seen in time, and those of its frames go out
// blended against a frame a stride back. The first frame seen interleaved ends it.
#pragma once

#include <cstdint>

namespace kalvento::frei0r {

// Registers an instance (owner) of `width` x `height`; Leave when it goes.
void JoinSharedTimes(const void* owner, int32_t width, int32_t height);
void LeaveSharedTimes(const void* owner);

// Records `owner`'s frame at `time`, which continues its recursion when `continuing` (only
// such a frame is checked: a frame that restarts is blended against nothing). True when
// frames of its size are being rendered interleaved: the frame must then pass unchanged.
// `newlyMarked` is set when this call found it.
bool TakeSharedTime(const void* owner, double time, bool continuing, bool* newlyMarked);

// The smallest frame step another live instance of `owner`'s size has learned (0: none), and
// `owner`'s own, for the others.
double KnownStep(const void* owner);
void ShareStep(const void* owner, double step);

}  // namespace kalvento::frei0r
