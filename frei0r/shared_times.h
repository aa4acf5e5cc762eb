// SPDX-License-Identifier: LGPL-2.1-or-later
// The times every live instance of the plug-in last took, by frame size, to notice a host
// that renders one clip on several threads at once (MLT's real_time below -1 makes an
// instance per thread, each seeing every Nth frame: to it, frames 0, 3, 6 look like a clip
// of a third of the rate).
//
// A frame is interleaved when another instance of the same size last took a time strictly
// between this instance's last time and the frame's. That never happens to clips rendered
// one frame after another, however many instances run, as long as their times lie on one
// grid of frame steps (MLT's times are positions over the project's rate). Once it happens
// the size is marked: every instance of that size passes its frames unchanged until the
// last of them is destroyed.
//
// What cannot be seen is a thread that runs ahead of the others before any of them took a
// frame: its second frame is filtered against the one a stride before it. Threads that take
// frames in turn leave at most the first round of frames exposed.
#pragma once

#include <cstdint>

namespace kalvento::frei0r {

// Registers an instance (owner) of `width` x `height`; Leave when it goes.
void JoinSharedTimes(const void* owner, int32_t width, int32_t height);
void LeaveSharedTimes(const void* owner);

// Records `owner`'s frame at `time`; true
// when frames of its size are being rendered interleaved (then the frame must pass unchanged).
// `newlyMarked` is set when this call found it.
bool TakeSharedTime(const void* owner, double time, bool* newlyMarked);

}  // namespace kalvento::frei0r
