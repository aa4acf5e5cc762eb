// SPDX-License-Identifier: LGPL-2.1-or-later
// The engine's names (engine/) as the command line's code uses them, unqualified.
#pragma once

#include "engine/outcome.h"

namespace kalvento::cli {

using namespace kalvento::engine;
// Over the filter's own record of the same name (filter/instance.h).
using engine::FrameOutcome;

}  // namespace kalvento::cli
