// SPDX-License-Identifier: LGPL-2.1-or-later
#include "gst/video_layout.h"

#include "abi/host_records.h"

namespace kalvento::gst {
namespace {

// A table row; chroma and highBits default to separate planes and low bits, so only the
// interleaved rows set them.
struct FormatLayout {
  GstVideoFormat format;
  int bits;
  bool mono;
  int chromaShiftX;
  int chromaShiftY;
  const char* colourspace;  // the Y4M name of the same layout
  video::ChromaPlanes chroma = video::ChromaPlanes::kSeparate;
  bool highBits = false;
};

// The chroma shifts are log2 of the subsampling: 1,1 halves width and height (4:2:0), 1,0 halves
// the width (4:2:2), 2,0 quarters it (4:1:1). Several buffer formats share one Y4M colourspace,
// and the conversion sees the same sample layout for each.
constexpr FormatLayout kLayouts[] = {
    {GST_VIDEO_FORMAT_I420, 8, false, 1, 1, "420jpeg"},
    {GST_VIDEO_FORMAT_YV12, 8, false, 1, 1, "420jpeg"},
    {GST_VIDEO_FORMAT_Y42B, 8, false, 1, 0, "422"},
    {GST_VIDEO_FORMAT_Y444, 8, false, 0, 0, "444"},
    {GST_VIDEO_FORMAT_Y41B, 8, false, 2, 0, "411"},
    {GST_VIDEO_FORMAT_GRAY8, 8, true, 0, 0, "mono"},
    {GST_VIDEO_FORMAT_I420_10LE, 10, false, 1, 1, "420p10"},
    {GST_VIDEO_FORMAT_I420_12LE, 12, false, 1, 1, "420p12"},
    {GST_VIDEO_FORMAT_I422_10LE, 10, false, 1, 0, "422p10"},
    {GST_VIDEO_FORMAT_I422_12LE, 12, false, 1, 0, "422p12"},
    {GST_VIDEO_FORMAT_Y444_10LE, 10, false, 0, 0, "444p10"},
    {GST_VIDEO_FORMAT_Y444_12LE, 12, false, 0, 0, "444p12"},
    {GST_VIDEO_FORMAT_Y444_16LE, 16, false, 0, 0, "444p16"},
    {GST_VIDEO_FORMAT_GRAY16_LE, 16, true, 0, 0, "mono16"},
    // What hardware decoders give: chroma interleaved, 10-bit samples in the high bits.
    {GST_VIDEO_FORMAT_NV12, 8, false, 1, 1, "420jpeg", video::ChromaPlanes::kCbCr},
    {GST_VIDEO_FORMAT_NV21, 8, false, 1, 1, "420jpeg", video::ChromaPlanes::kCrCb},
    {GST_VIDEO_FORMAT_P010_10LE, 10, false, 1, 1, "420p10", video::ChromaPlanes::kCbCr, true},
};

}  // namespace

// Scans the whole table for the format; the first checks fail before any layout is built, and each
// failure fills `error`.
std::optional<VideoLayout> LayoutOf(GstVideoFormat format, int32_t width, int32_t height, std::string* error) {
  const FormatLayout* layout = nullptr;
  for (const FormatLayout& candidate : kLayouts) {
    if (candidate.format == format) layout = &candidate;
  }
  if (layout == nullptr) {
    *error = std::string("format ") + gst_video_format_to_string(format) + " is not one the element takes";
    return std::nullopt;
  }
  // Sizes are checked before the layout is built so the sample count below never sees zero or
  // negative dimensions.
  if (width < 1 || height < 1) {
    *error = "frames of " + std::to_string(width) + "x" + std::to_string(height) + " have no pixels";
    return std::nullopt;
  }
  video::SampleLayout y4m;
  y4m.width = width;
  y4m.height = height;
  y4m.bits = layout->bits;
  y4m.mono = layout->mono;
  y4m.chromaShiftX = layout->chromaShiftX;
  y4m.chromaShiftY = layout->chromaShiftY;
  y4m.colourspace = layout->colourspace;
  // The filter takes frames of up to 2 GiB of its pixels; the packed samples are smaller.
  if (y4m.LumaSamples() > static_cast<uint64_t>(INT32_MAX) / sizeof(YcPixel)) {
    *error = "frames of " + std::to_string(width) + "x" + std::to_string(height) +
             " are larger than the filter takes (2 GiB of its pixels, 6 bytes each)";
    // The limit keeps the filter's pixel buffer, luma samples times sizeof(YcPixel), within
    // INT32_MAX bytes.
    return std::nullopt;
  }
  // The Y4M layout plus where the buffer puts its chroma and its deeper bits, which PlanesToPacked
  // and PackedToPlanes read.
  return VideoLayout{y4m, layout->chroma, layout->highBits};
}

}  // namespace kalvento::gst
