// SPDX-License-Identifier: LGPL-2.1-or-later
// Ctrl-C and termination requests during a long run: caught, so that the run can stop
// between frames and remove its temporary output instead of leaving it behind.
#pragma once

namespace kalvento::video {

// Catches SIGINT and SIGTERM (and SIGHUP where there is one). On POSIX systems a read
// that is waiting for input returns at once; on Windows the run stops after the frame.
void CatchStopSignals();

// The signal caught, or 0.
int StopSignal();

}  // namespace kalvento::video
