// Splitting a frame's work into bands of rows (or block rows) that may run at once.
//
// The filter itself never starts a thread: by default a band task runs once, over the
// whole range, on the caller's thread, as a plug-in host expects. A host that owns
// threads (the command-line program) installs a runner that hands bands to them. A mode
// splits only work whose bands are independent, so the result is the same bytes
// whichever runner ran it and however it cut the range.
#pragma once

#include <cstdint>

namespace kalvento {

// Does the work of items [begin, end) of the range.
using BandTask = void (*)(void* context, int32_t begin, int32_t end) noexcept;

// Runs task over [0, count) in bands that together cover it once, and returns when all
// are done. Must not throw.
using BandRunner = void (*)(int32_t count, BandTask task, void* context) noexcept;

// nullptr restores the default (one band on the calling thread).
void SetBandRunner(BandRunner runner) noexcept;

// Runs task over [0, count) through the installed runner; count <= 0 does nothing.
void RunBands(int32_t count, BandTask task, void* context) noexcept;

// Convenience for a lambda or any callable `void(int32_t begin, int32_t end)`.
template <typename Body>
void ForEachBand(int32_t count, Body& body) noexcept {
  RunBands(
      count, [](void* context, int32_t begin, int32_t end) noexcept { (*static_cast<Body*>(context))(begin, end); },
      &body);
}

}  // namespace kalvento
