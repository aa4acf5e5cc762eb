// SPDX-License-Identifier: LGPL-2.1-or-later
// What the element's GstHarness tests share: noisy frames as packed Y4M samples, those
// samples in and out of buffers of any format the element takes (planar, interleaved
// chroma, samples in the high bits), and the command line's run of the filter over them
// (the filter in-process with the command line's conversion).
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/kalvento.h"
#include "video/pixel_convert.h"
#include "video/y4m.h"

namespace kalvento::testing {

using Samples = std::vector<uint8_t>;

struct Size {
  int32_t width;
  int32_t height;
};

inline video::SampleLayout I420(Size size, int bits = 8) {
  video::SampleLayout format;
  format.width = size.width;
  format.height = size.height;
  format.bits = bits;
  return format;
}

// A noisy frame with a pattern that moves a pixel a frame: something for every mode to do.
// Deeper frames hold the 8-bit picture times 4 plus noise of their own depth.
inline Samples NoisyFrame(Size size, int32_t index, int bits = 8) {
  const video::SampleLayout format = I420(size, bits);
  Samples samples(static_cast<size_t>(format.FrameBytes()));
  uint32_t state = 2166136261u ^ static_cast<uint32_t>(index * 16777619);
  const size_t luma = static_cast<size_t>(format.LumaSamples());
  const size_t count = samples.size() / (bits > 8 ? 2 : 1);
  for (size_t i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    const int noise = static_cast<int>((state >> 27) & 15) - 8;
    int base = 128;
    if (i < luma) {
      const auto x = static_cast<int32_t>(i % static_cast<size_t>(size.width));
      const auto y = static_cast<int32_t>(i / static_cast<size_t>(size.width));
      base = 40 + ((x + index) * 7 + y * 3) % 170;
    }
    if (bits == 8) {
      samples[i] = static_cast<uint8_t>(base + noise);
    } else {
      const int value = (base << (bits - 8)) + noise * 3 + static_cast<int>((state >> 20) & 3);
      samples[2 * i] = static_cast<uint8_t>(value & 0xff);
      samples[2 * i + 1] = static_cast<uint8_t>(value >> 8);
    }
  }
  return samples;
}

inline std::string Caps(Size size, const char* format = "I420") {
  return std::string("video/x-raw,format=") + format + ",width=" + std::to_string(size.width) +
         ",height=" + std::to_string(size.height) + ",framerate=30000/1001";
}

inline GstClockTime FrameTime(int64_t index) {
  return gst_util_uint64_scale(static_cast<guint64>(index), 1001 * GST_SECOND, 30000);
}

// Where a component's first sample lies: for interleaved chroma the plane's start, or a
// sample after it (GStreamer's offsets of the 16-bit forms count bytes as samples).
inline void* ComponentData(const GstVideoFrame& frame, guint c, size_t bytes) {
  if (GST_VIDEO_FRAME_N_PLANES(&frame) != 2 || c == 0) return GST_VIDEO_FRAME_COMP_DATA(&frame, c);
  const bool crFirst = GST_VIDEO_FRAME_FORMAT(&frame) == GST_VIDEO_FORMAT_NV21;
  return static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 1)) + ((c == 2) != crFirst ? bytes : 0);
}

// Calls visit(sample index in the packed Y4M frame, the sample's bytes in the buffer,
// the component's shift) for every sample of a mapped frame of a 4:2:0 format.
template <typename Visit>
void ForEachSample(const GstVideoFrame& frame, size_t bytes, Visit&& visit) {
  size_t packed = 0;
  for (guint c = 0; c < 3; ++c) {
    const auto width = static_cast<size_t>(GST_VIDEO_FRAME_COMP_WIDTH(&frame, c));
    const auto pstride = static_cast<size_t>(GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, c));
    const int shift = static_cast<int>(GST_VIDEO_FORMAT_INFO_SHIFT(frame.info.finfo, c));
    for (gint y = 0; y < GST_VIDEO_FRAME_COMP_HEIGHT(&frame, c); ++y) {
      auto* row = static_cast<uint8_t*>(ComponentData(frame, c, bytes)) +
                  static_cast<size_t>(y) * static_cast<size_t>(GST_VIDEO_FRAME_COMP_STRIDE(&frame, c));
      for (size_t x = 0; x < width; ++x, ++packed) visit(packed * bytes, row + x * pstride, shift);
    }
  }
}

// Packed Y4M samples of 4:2:0 frames (8 bits, or 16-bit words for deeper formats) into a
// buffer laid out as GStreamer lays out `format` (rows padded; deeper samples moved to
// their component's bits).
inline GstBuffer* ToBuffer(Size size, const Samples& samples, GstVideoFormat format = GST_VIDEO_FORMAT_I420) {
  GstVideoInfo info;
  gst_video_info_set_format(&info, format, static_cast<guint>(size.width), static_cast<guint>(size.height));
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, info.size, nullptr);
  GstVideoFrame frame;
  EXPECT_TRUE(gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE));
  const size_t bytes = GST_VIDEO_FORMAT_INFO_DEPTH(info.finfo, 0) > 8 ? 2 : 1;
  ForEachSample(frame, bytes, [&](size_t at, uint8_t* sample, int shift) {
    if (bytes == 1) {
      *sample = samples[at];
    } else {
      const auto word = static_cast<uint16_t>((samples[at] | (samples[at + 1] << 8)) << shift);
      sample[0] = static_cast<uint8_t>(word & 0xff);
      sample[1] = static_cast<uint8_t>(word >> 8);
    }
  });
  gst_video_frame_unmap(&frame);
  return buffer;
}

// Back to packed Y4M samples; `lowBits`, when given, gets the bits below deeper samples'
// places ORed together (a format that keeps its samples in the high bits wants them 0).
inline Samples FromBuffer(Size size, GstBuffer* buffer, GstVideoFormat format = GST_VIDEO_FORMAT_I420,
                          uint32_t* lowBits = nullptr) {
  GstVideoInfo info;
  gst_video_info_set_format(&info, format, static_cast<guint>(size.width), static_cast<guint>(size.height));
  const size_t bytes = GST_VIDEO_FORMAT_INFO_DEPTH(info.finfo, 0) > 8 ? 2 : 1;
  Samples samples(static_cast<size_t>(I420(size, bytes == 1 ? 8 : 16).FrameBytes()));
  GstVideoFrame frame;
  EXPECT_TRUE(gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ));
  if (lowBits != nullptr) *lowBits = 0;
  ForEachSample(frame, bytes, [&](size_t at, const uint8_t* sample, int shift) {
    if (bytes == 1) {
      samples[at] = *sample;
    } else {
      const uint32_t word = sample[0] | (sample[1] << 8);
      if (lowBits != nullptr) *lowBits |= word & ((1u << shift) - 1);
      samples[at] = static_cast<uint8_t>((word >> shift) & 0xff);
      samples[at + 1] = static_cast<uint8_t>(word >> shift >> 8);
    }
  });
  gst_video_frame_unmap(&frame);
  return samples;
}

// The command line's run of a stretch of frames: a fresh filter, frames 0, 1, 2, ...
// (Skip leaves one out as the filter's skip rule allows).
class Reference {
 public:
  explicit Reference(const KalventoSettings& settings, int bits = 8)
      : filter_(kalvento_create(KALVENTO_CPU_BEST, nullptr, nullptr)), bits_(bits) {
    kalvento_set_settings(filter_, &settings);
  }
  ~Reference() { kalvento_destroy(filter_); }
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;

  void SetSettings(const KalventoSettings& settings) { kalvento_set_settings(filter_, &settings); }
  void Skip() { skip_ = true; }

  Samples Process(Size size, Samples samples) {
    const video::SampleLayout format = I420(size, bits_);
    std::vector<YcPixel> pixels(static_cast<size_t>(format.LumaSamples()));
    video::Y4mToFilter(format, samples.data(), pixels.data());
    if (skip_) ++index_;
    KalventoFrame frame{reinterpret_cast<KalventoPixel*>(pixels.data()), size.width, size.height, size.width, index_++,
                        skip_ ? uint32_t{KALVENTO_FRAME_AFTER_SKIP} : 0u};
    skip_ = false;
    EXPECT_EQ(kalvento_process(filter_, &frame, nullptr), 0);
    video::FilterToY4m(format, pixels.data(), samples.data());
    return samples;
  }

 private:
  KalventoFilter* filter_;
  int bits_;
  int32_t index_ = 0;
  bool skip_ = false;
};

}  // namespace kalvento::testing
