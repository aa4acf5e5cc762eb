// SPDX-License-Identifier: LGPL-2.1-or-later
// The conversion of strided planes, as the element hands it a buffer's planes
// (video/pixel_convert.h), against the plain reference on the same samples packed as
// Y4M: every layout the element takes, odd sizes (partial chroma blocks at the right and
// bottom), rows padded by odd amounts or not at all, out-of-range words and extreme
// filter values, frames cut into two parts, at the scalar level and at this processor's
// own; back in place and into another buffer (as the element fills a buffer of its own
// for an input it may not write). The padding between rows is never written.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dsp/cpu.h"
#include "video/pixel_convert.h"

namespace kalvento {
namespace {

using video::SampleLayout;

constexpr uint8_t kCanary = 0xa5;

// The Y4M layouts of the element's formats (gst/video_layout.cpp).
const char* const kColourspaces[] = {"420jpeg", "422",    "444",    "411",    "mono",   "420p10", "420p12",
                                     "422p10",  "422p12", "444p10", "444p12", "444p16", "mono16"};

const int32_t kSizes[][2] = {{1, 1}, {7, 3}, {33, 5}, {70, 46}, {99, 7}};

// A frame in planes with `padding` bytes after each row (filled with kCanary).
struct StridedFrame {
  StridedFrame(const SampleLayout& format, size_t padding) {
    const size_t bytes = static_cast<size_t>(format.BytesPerSample());
    for (int c = 0; c < (format.mono ? 1 : 3); ++c) {
      rowBytes[c] = static_cast<size_t>(c == 0 ? format.width : format.ChromaWidth()) * bytes;
      rows[c] = static_cast<size_t>(c == 0 ? format.height : format.ChromaHeight());
      stride[c] = rowBytes[c] + padding;
      memory[c].assign(stride[c] * rows[c], kCanary);
    }
  }
  video::SamplePlanes Planes() {
    video::SamplePlanes planes;
    for (int c = 0; c < 3; ++c) planes.plane[c] = {memory[c].empty() ? nullptr : memory[c].data(), stride[c]};
    return planes;
  }
  void Fill(const std::vector<uint8_t>& packed) {
    const uint8_t* at = packed.data();
    for (int c = 0; c < 3; ++c) {
      for (size_t y = 0; y < rows[c]; ++y, at += rowBytes[c]) std::memcpy(&memory[c][y * stride[c]], at, rowBytes[c]);
    }
  }
  std::vector<uint8_t> Packed() const {
    std::vector<uint8_t> packed;
    for (int c = 0; c < 3; ++c) {
      for (size_t y = 0; y < rows[c]; ++y) {
        const uint8_t* row = &memory[c][y * stride[c]];
        packed.insert(packed.end(), row, row + rowBytes[c]);
      }
    }
    return packed;
  }
  bool PaddingUntouched() const {
    for (int c = 0; c < 3; ++c) {
      for (size_t y = 0; y < rows[c]; ++y) {
        for (size_t i = rowBytes[c]; i < stride[c]; ++i) {
          if (memory[c][y * stride[c] + i] != kCanary) return false;
        }
      }
    }
    return true;
  }

  size_t rowBytes[3] = {}, rows[3] = {}, stride[3] = {};
  std::vector<uint8_t> memory[3];
};

// Random samples; deep words are now and then out of range (above 2^bits - 1).
std::vector<uint8_t> Samples(const SampleLayout& format, std::mt19937* random) {
  std::vector<uint8_t> bytes(static_cast<size_t>(format.FrameBytes()));
  const bool wide = format.bits > 8;
  for (size_t i = 0; i < bytes.size(); i += wide ? 2 : 1) {
    const uint32_t value = (*random)() & (wide && (*random)() % 8 == 0 ? 0xffff : (1u << format.bits) - 1);
    bytes[i] = static_cast<uint8_t>(value & 0xff);
    if (wide) bytes[i + 1] = static_cast<uint8_t>(value >> 8);
  }
  return bytes;
}

// What a filter might do: leave a third of the values alone, nudge some, throw some to the
// ends of the int16 range.
void Disturb(std::vector<YcPixel>* pixels, std::mt19937* random) {
  const int16_t extremes[] = {-32768, 32767, 4095, 4088, -2048, -2049, 2047, -8, 7, 8};
  for (YcPixel& pixel : *pixels) {
    for (int16_t* value : {&pixel.y, &pixel.cb, &pixel.cr}) {
      switch ((*random)() % 6) {
        case 0:
        case 1:
          break;
        case 2:
          *value = static_cast<int16_t>(*value + static_cast<int32_t>((*random)() % 65) - 32);
          break;
        case 3:
          *value = static_cast<int16_t>((*random)() & 0xffff);
          break;
        default:
          *value = extremes[(*random)() % (sizeof extremes / sizeof extremes[0])];
      }
    }
  }
}

TEST(GstFrameConvert, StridedPlanesGiveThePackedConversionsBytesBothWays) {
  std::mt19937 random(2024);
  for (const CpuLevel level : {CpuLevel::kNone, DetectedCpuLevel()}) {
    const video::ConvertKernels kernels = video::ConvertKernelsFor(level);
    for (const char* colourspace : kColourspaces) {
      for (const auto& size : kSizes) {
        std::string error;
        const std::string header =
            "YUV4MPEG2 W" + std::to_string(size[0]) + " H" + std::to_string(size[1]) + " C" + colourspace;
        const std::optional<SampleLayout> parsed = video::ParseY4mHeader(header, &error);
        ASSERT_TRUE(parsed) << header << ": " << error;
        const SampleLayout& format = *parsed;
        const int32_t groups = video::ConversionRowGroups(format);
        for (const size_t padding : {size_t{0}, size_t{13}, size_t{64}}) {
          SCOPED_TRACE(header + ", " + std::to_string(padding) + " bytes after each row, level " + CpuLevelName(level));
          const std::vector<uint8_t> samples = Samples(format, &random);
          StridedFrame frame(format, padding);
          frame.Fill(samples);
          const video::SamplePlanes planes = frame.Planes();

          const size_t pixelCount = static_cast<size_t>(format.LumaSamples());
          std::vector<YcPixel> expected(pixelCount), actual(pixelCount, YcPixel{111, 222, 333});
          video::Y4mToFilterReference(format, samples.data(), expected.data());
          // In two parts cut at a random group: the parts do not depend on each other.
          const auto cut = static_cast<int32_t>(random() % static_cast<uint32_t>(groups + 1));
          video::PlanesToFilterRows(format, kernels, planes, actual.data(), cut, groups);
          video::PlanesToFilterRows(format, kernels, planes, actual.data(), 0, cut);
          ASSERT_EQ(0, std::memcmp(expected.data(), actual.data(), pixelCount * sizeof(YcPixel))) << "to the filter";

          for (const bool disturbed : {false, true}) {
            std::vector<YcPixel> filtered = expected;
            if (disturbed) Disturb(&filtered, &random);
            std::vector<uint8_t> want = samples;
            video::FilterToY4mReference(format, filtered.data(), want.data());
            frame.Fill(samples);
            video::FilterToPlanesRows(format, kernels, filtered.data(), planes, 0, cut);
            video::FilterToPlanesRows(format, kernels, filtered.data(), planes, cut, groups);
            ASSERT_EQ(frame.Packed(), want) << (disturbed ? "filtered values" : "untouched values");
            ASSERT_TRUE(frame.PaddingUntouched()) << "a byte between rows was written";

            // Into another buffer (other strides, never holding the samples) from the
            // original planes, which stay as they are.
            frame.Fill(samples);
            StridedFrame other(format, padding + 3);
            const video::SamplePlanes otherPlanes = other.Planes();
            video::FilterToPlanesRows(format, kernels, filtered.data(), otherPlanes, cut, groups, &planes);
            video::FilterToPlanesRows(format, kernels, filtered.data(), otherPlanes, 0, cut, &planes);
            ASSERT_EQ(other.Packed(), want) << "into another buffer, " << (disturbed ? "filtered" : "untouched");
            ASSERT_TRUE(other.PaddingUntouched()) << "a byte between rows of the other buffer was written";
            ASSERT_EQ(frame.Packed(), samples) << "the original planes were written";
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kalvento
