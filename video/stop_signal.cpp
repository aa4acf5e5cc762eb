// SPDX-License-Identifier: LGPL-2.1-or-later
// Catching Ctrl-C and termination so a run can stop between frames.
#include "video/stop_signal.h"

#include <csignal>

namespace kalvento::video {
namespace {

volatile std::sig_atomic_t gStopSignal = 0;

extern "C" void OnStopSignal(int signal) { gStopSignal = signal; }

}  // namespace

void CatchStopSignals() {
#if defined(_WIN32)
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
#else
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read returns with EINTR
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  // A reader that goes away (a closed pipe) makes the next write fail with EPIPE, which
  // the writer reports and stops on, instead of killing the process mid-frame.
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

int StopSignal() { return gStopSignal; }

}  // namespace kalvento::video
