// SPDX-License-Identifier: LGPL-2.1-or-later
// Stream properties (rate, aspect, fields, colour) from Y4M tags and back.
#include "video/video_info.h"

namespace kalvento::video {
namespace {

// "30000:1001" -> 30000/1001; nothing for anything else.
std::optional<Rational> ParseRatio(std::string_view text) {
  // Splits at the first colon, and each side must be 1 to 10 decimal digits with no sign or space:
  // "1:2:3", ":1" and "-1:2" give nothing, while "0:0" parses and is left for Known() to reject.
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view digits) -> std::optional<int64_t> {
    // Ten digits keep the value below 10^10, far inside int64_t, so the loop cannot overflow.
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    int64_t value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    return value;
  };
  const auto num = number(text.substr(0, colon));
  const auto den = number(text.substr(colon + 1));
  if (!num || !den) return std::nullopt;
  return Rational{*num, *den};
}

}  // namespace

// Reads each space-separated word by its first letter. Unknown letters (the YUV4MPEG2 magic, W,
// H), unrecognised values and one-letter words leave the defaults, and a later valid tag replaces
// an earlier one of its kind.
VideoInfo Y4mVideoInfo(std::string_view line) {
  VideoInfo info;
  // Without this the last tag would keep its newline, and "Ip\n" would not match "p".
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    const size_t start = pos;
    while (pos < line.size() && line[pos] != ' ') ++pos;
    const std::string_view tag = line.substr(start, pos - start);
    // An empty word occurs only at the end of the line, where pos has reached size, so continue
    // never loops without progress.
    if (tag.size() < 2) continue;
    const std::string_view value = tag.substr(1);
    switch (tag.front()) {
      case 'F':
        // A rate or aspect with a zero side, such as "F0:0", is skipped and the field stays 0:0,
        // not stated.
        if (const auto rate = ParseRatio(value); rate && rate->Known()) info.frameRate = *rate;
        break;
      case 'A':
        if (const auto aspect = ParseRatio(value); aspect && aspect->Known()) info.sampleAspect = *aspect;
        break;
      case 'I':
        if (value == "p")
          info.fields = FieldOrder::kProgressive;
        else if (value == "t")
          info.fields = FieldOrder::kTopFirst;
        else if (value == "b")
          info.fields = FieldOrder::kBottomFirst;
        else if (value == "m")
          info.fields = FieldOrder::kMixed;
        break;
      // Only 4:2:0 sitings are mapped, in VideoInfo's numbering: jpeg centre (2), mpeg2 left (1),
      // paldv top left (3). Others such as "422p10" leave 0.
      case 'C':
        if (value == "420jpeg")
          info.chromaLocation = 2;
        else if (value == "420mpeg2")
          info.chromaLocation = 1;
        else if (value == "420paldv")
          info.chromaLocation = 3;
        break;
      case 'X':
        if (value == "COLORRANGE=FULL")
          info.range = ColourRange::kFull;
        else if (value == "COLORRANGE=LIMITED")
          info.range = ColourRange::kLimited;
        break;
      default:
        break;
    }
  }
  return info;
}

// A depth suffix appears only above 8 bits, and the siting only for 8-bit 4:2:0. So 10-bit 4:2:0
// gives "420p10", location 1 gives "420mpeg2", and any location but 1 or 3 gives "420jpeg"; 4:1:1
// is "411" at any depth.
std::string Y4mColourspace(const SampleLayout& layout, int chromaLocation) {
  const std::string depth = layout.bits > 8 ? std::to_string(layout.bits) : "";
  if (layout.mono) return "mono" + depth;
  if (layout.chromaShiftX == 2) return "411";
  if (layout.chromaShiftX == 0) return depth.empty() ? "444" : "444p" + depth;
  if (layout.chromaShiftY == 0) return depth.empty() ? "422" : "422p" + depth;
  if (!depth.empty()) return "420p" + depth;
  if (chromaLocation == 1) return "420mpeg2";
  if (chromaLocation == 3) return "420paldv";
  return "420jpeg";
}

std::string Y4mHeaderLine(const SampleLayout& format, const VideoInfo& info) {
  std::string line = "YUV4MPEG2 W" + std::to_string(format.width) + " H" + std::to_string(format.height);
  if (info.frameRate.Known()) {
    line += " F" + std::to_string(info.frameRate.num) + ":" + std::to_string(info.frameRate.den);
  }
  switch (info.fields) {
    case FieldOrder::kProgressive:
      line += " Ip";
      break;
    case FieldOrder::kTopFirst:
      line += " It";
      break;
    case FieldOrder::kBottomFirst:
      line += " Ib";
      break;
    case FieldOrder::kMixed:
      line += " Im";
      break;
    case FieldOrder::kUnknown:
      break;
  }
  if (info.sampleAspect.Known()) {
    line += " A" + std::to_string(info.sampleAspect.num) + ":" + std::to_string(info.sampleAspect.den);
  }
  line += " C" + format.colourspace;
  if (info.range == ColourRange::kFull) line += " XCOLORRANGE=FULL";
  if (info.range == ColourRange::kLimited) line += " XCOLORRANGE=LIMITED";
  return line + "\n";
}

}  // namespace kalvento::video
