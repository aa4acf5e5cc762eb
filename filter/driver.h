// The frame-processing driver: owns the history frame, decides whether a frame continues
// the recursion, makes every call to the host's services and dispatches to one mode.
#pragma once

#include <cstdint>

#include "abi/host_records.h"

namespace kalvento {

// Index of the frame held in the history; -10 when none is held (at load, after the
// restart message).
constexpr int32_t kNoFrame = -10;

// Filters one frame in place (or hands it back unchanged) and keeps it as the history.
void RunFrame(FilterTable* table, FrameJob* job) noexcept;

// The restart message: the next frame restarts the recursion. The storage stays.
void ForgetHistoryIndex() noexcept;

// Releases the history storage. lastFrameIndex keeps its value, but a frame arriving
// without storage always restarts.
void ReleaseHistory() noexcept;

// Read-only views of the module state, for tests and diagnostics.
int32_t LastFrameIndex() noexcept;
const YcPixel* HistoryPixels() noexcept;

}  // namespace kalvento
