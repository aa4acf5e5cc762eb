// Pictures for people: a frame before and after, side by side, and a plot of PSNR per
// frame. Drawn into 8-bit RGB buffers here; encoded as PNG through FFmpeg (media.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "video/video_info.h"
#include "video/y4m.h"

namespace kalvento::host {

struct RgbImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3 bytes, row after row

  RgbImage() = default;
  RgbImage(int32_t w, int32_t h, uint8_t grey = 0)
      : width(w), height(h), rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, grey) {}
  void Set(int32_t x, int32_t y, const uint8_t colour[3]);
};

// One frame's samples (Y4M layout) as RGB, placed with its left edge at column `left` of
// `image`. The matrix follows the stream's tag (BT.709 and BT.2020 where stated; when not
// stated BT.709 above 576 lines, BT.601 otherwise), the range its range tag (limited
// unless stated full).
void DrawFrame(const Y4mFormat& format, const VideoInfo& info, const uint8_t* samples, int32_t left, RgbImage* image);

// The frame before and after filtering, side by side with a small gap.
RgbImage SideBySide(const Y4mFormat& format, const VideoInfo& info, const uint8_t* before, const uint8_t* after);

// A line plot of PSNR per frame: luma in blue and, where given, chroma in orange, over
// axes labelled in decibels and frame numbers. Infinite values (identical frames) are
// drawn at the top edge.
RgbImage PlotPsnr(const std::vector<double>& luma, const std::vector<double>& chroma);

}  // namespace kalvento::host
