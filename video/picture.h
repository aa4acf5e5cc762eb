// SPDX-License-Identifier: LGPL-2.1-or-later
// Pictures for people: a frame before and after, side by side, and a plot of PSNR per
// frame. Drawn into 8-bit RGB buffers here; encoded as PNG through FFmpeg (media.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "video/video_info.h"
#include "video/y4m.h"

namespace kalvento::video {

struct RgbImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3 bytes, row after row

  RgbImage() = default;
  RgbImage(int32_t w, int32_t h, uint8_t grey = 0)
      : width(w), height(h), rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, grey) {}
  void Set(int32_t x, int32_t y, const uint8_t colour[3]);
};

// A rectangle of the frame, in luma pixels.
struct Region {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// One frame's samples (Y4M layout) as RGB: `region` of it, placed with its top-left
// corner at (`left`, `top`) of `image`. The matrix follows the stream's tag (BT.709 and
// BT.2020 where stated; when not stated BT.709 above 576 lines, BT.601 otherwise), the
// range its range tag (limited unless stated full).
void DrawFrame(const SampleLayout& format, const VideoInfo& info, const uint8_t* samples, const Region& region,
               int32_t left, int32_t top, RgbImage* image);

// The `width` x `height` window (cut to the frame) with the most detail: the largest sum
// of the luma variances of its 16 x 16 blocks, on a grid of 16 pixels.
Region DetailedRegion(const SampleLayout& format, const uint8_t* samples, int32_t width, int32_t height);

// What the before/after picture says above its halves.
struct PreviewText {
  int64_t frame = 0;
  std::string settings;   // "preset motion", "fixed mode"
  bool sceneCut = false;  // the frame passed unfiltered as a scene cut
  bool crop = false;      // `region` is a crop shown at 100 %
};

// `region` of the frame before and after filtering, side by side with a small gap,
// under a band that labels them: "before, frame 20" (and where the crop lies) on the left,
// "after, preset motion" (and "scene cut: passed unfiltered") on the right.
RgbImage SideBySide(const SampleLayout& format, const VideoInfo& info, const uint8_t* before, const uint8_t* after,
                    const Region& region, const PreviewText& text);

// Writes `text` with the built-in 5 x 7 font (printable ASCII; other bytes as '?'),
// each dot `scale` pixels square, its top-left corner at (x, y).
void DrawText(RgbImage* image, int32_t x, int32_t y, const std::string& text, const uint8_t colour[3],
              int32_t scale = 1);
// The width in pixels of `text` drawn at `scale`.
int32_t TextWidth(const std::string& text, int32_t scale = 1);

// What the PSNR plot says besides its lines.
struct PlotText {
  std::string title;               // "PSNR of denoised.y4m against clean.y4m"
  std::vector<double> unfiltered;  // luma PSNR of the unfiltered clip, per frame: a third line (grey)
};

// A line's entry in the plot's legend: "Y, mean 35.21 dB", the mean over its finite
// values ("inf" when it has none).
std::string LegendText(const std::string& name, const std::vector<double>& values);

// A line plot of PSNR per frame: luma in blue and, where given, chroma in orange (and
// the unfiltered clip's luma in grey), over axes labelled in decibels and frame numbers,
// under a title; the legend gives each line's mean over its finite values. Infinite
// values (identical frames) are drawn at the top edge.
RgbImage PlotPsnr(const std::vector<double>& luma, const std::vector<double>& chroma, const PlotText& text = {});

}  // namespace kalvento::video
