// SPDX-License-Identifier: LGPL-2.1-or-later
// `--frames A-B`: a part of the input counted in frames, exact whatever the timestamps,
// as the frames come out of the decoder in presentation order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "video/frame_io.h"

namespace kalvento::cli {

// Frames `first` to `last`, both counted from 0 and both included; `last` INT64_MAX: to the end.
struct FrameRange {
  int64_t first = 0;
  int64_t last = INT64_MAX;
  bool operator==(const FrameRange&) const = default;
};

// "120-239" or "120-" (to the end); nullopt for anything else, or a last frame before the first.
std::optional<FrameRange> ParseFrameRange(const std::string& text);

// "120-239", "120-".
std::string FrameRangeText(const FrameRange& range);

// `source`'s frames in `range`: the frames before it are read and passed over, and the
// source ends after its last. Frames count from the range's first in frames().
std::unique_ptr<video::FrameSource> OnlyFrames(std::unique_ptr<video::FrameSource> source, FrameRange range);

}  // namespace kalvento::cli
