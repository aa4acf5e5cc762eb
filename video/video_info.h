// SPDX-License-Identifier: LGPL-2.1-or-later
// What a video stream says about its frames beyond their samples: frame rate, sample
// aspect, field order and colour tags, as read from a Y4M header or a media file and
// written into the output. Zero means "not stated" throughout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "video/y4m.h"

namespace kalvento::video {

struct Rational {
  int64_t num = 0;
  int64_t den = 0;
  bool Known() const { return num > 0 && den > 0; }
};

enum class FieldOrder { kUnknown, kProgressive, kTopFirst, kBottomFirst, kMixed };
enum class ColourRange { kUnknown, kLimited, kFull };

// A turn of the picture that moves whole pixels, as a display matrix states it: the shown
// pixel (X, Y) is the stored pixel (Y, X) when `swap`, else (X, Y), its column counted
// from the right when `flipX` and its row from the bottom when `flipY`.
struct DisplayTurn {
  bool swap = false;  // 90 or 270 degrees, or a transpose: width and height change places
  bool flipX = false;
  bool flipY = false;
  bool Any() const { return swap || flipX || flipY; }
};

struct VideoInfo {
  Rational frameRate;     // frames per second
  Rational timeBase;      // seconds per tick of the timestamps (media files)
  Rational sampleAspect;  // pixel width : height
  FieldOrder fields = FieldOrder::kUnknown;
  ColourRange range = ColourRange::kUnknown;
  // ITU-T H.273 code points (as FFmpeg numbers them); 2 means unspecified.
  int primaries = 2;
  int transfer = 2;
  int matrix = 2;
  // 0 unspecified, 1 left, 2 centre, 3 top left, 4 top, 5 bottom left, 6 bottom (FFmpeg's
  // numbering, which is H.273's chroma_sample_loc_type + 1).
  int chromaLocation = 0;
  // Media input: what the video stream's side data says that Y4M cannot hold, one phrase a
  // kind ("display matrix (rotation 90 degrees)"), for the warning of a Y4M output.
  std::vector<std::string> sideData;
  // How the video is shown (its display matrix), where that turn moves whole pixels; the
  // frames are stored and filtered as they come.
  DisplayTurn display;
};

// The tags of a Y4M header line (with or without its newline): F, A, I, the chroma siting
// of the C tag and XCOLORRANGE.
VideoInfo Y4mVideoInfo(std::string_view headerLine);

// The C tag value for a sample layout and chroma siting: "420mpeg2", "422p10", "mono12", ...
std::string Y4mColourspace(const SampleLayout& layout, int chromaLocation);

// A header line (newline included) for frames of `format` described by `info`.
std::string Y4mHeaderLine(const SampleLayout& format, const VideoInfo& info);

}  // namespace kalvento::video
