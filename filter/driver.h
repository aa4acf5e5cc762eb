// SPDX-License-Identifier: LGPL-2.1-or-later
// The plug-in face of a filter instance: one frame job from the host's table, with every
// call to the host's services (the frame's status, the skipped-frame query, the key-frame
// mark) made here.
#pragma once

#include "abi/host_records.h"
#include "filter/instance.h"

namespace kalvento {

// Reads the job's status and the settings from the host's table once, runs the frame
// through `filter` and marks a scene cut as a key frame when the motion mode asks for it.
void RunFrame(FilterInstance& filter, FilterTable* table, FrameJob* job) noexcept;

}  // namespace kalvento
