// SPDX-License-Identifier: LGPL-2.1-or-later
// The grid of motion blocks, shared by the block-difference kernels, the motion-blend row
// kernel and the motion mode.
#pragma once

#include <cstdint>

namespace kalvento {

// A motion block is 16 pixels wide and 16 frame lines high; in field processing it holds
// the 8 lines of each field, every second frame line.
constexpr int32_t kMotionBlock = 16;

// The line step of field processing (rowStep 2); frame processing steps 1.
constexpr int32_t kFieldRowStep = 2;

}  // namespace kalvento
