// SPDX-License-Identifier: LGPL-2.1-or-later
// The conversion of the hardware decoders' layouts (video/pixel_convert.h): chroma
// interleaved in one plane, Cb first (NV12, P010) or Cr first (NV21), and deeper samples in
// the high bits of their words with other bits below them, at every instruction-set level
// this processor has, against the plain reference on the same samples packed as planar Y4M.
// Sizes around the kernels' steps and odd ones (partial chroma blocks), rows padded; in
// place and into another buffer; the padding is never written, an untouched frame comes
// back bit for bit, and the bits below a written sample are 0.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dsp/cpu.h"
#include "video/convert_kernels.h"
#include "video/pixel_convert.h"
#include "video/y4m.h"

namespace kalvento::video {
namespace {

constexpr uint8_t kCanary = 0x5a;

struct Arrangement {
  const char* name;
  const char* colourspace;
  ChromaPlanes chroma;
  bool highBits;
};

const Arrangement kArrangements[] = {
    {"NV12", "420jpeg", ChromaPlanes::kCbCr, false}, {"NV21", "420jpeg", ChromaPlanes::kCrCb, false},
    {"P010", "420p10", ChromaPlanes::kCbCr, true},   {"P012", "420p12", ChromaPlanes::kCbCr, true},
    {"P016", "420p16", ChromaPlanes::kCbCr, true},   {"NV16", "422", ChromaPlanes::kCbCr, false},
    {"NV24", "444", ChromaPlanes::kCrCb, false},     {"10-bit low", "420p10", ChromaPlanes::kCrCb, false},
};

const int32_t kSizes[][2] = {{1, 1},  {2, 2},  {15, 3}, {16, 2}, {17, 5}, {31, 2},
                             {32, 4}, {33, 3}, {64, 2}, {65, 3}, {99, 7}, {130, 4}};

// A frame in a luma plane and one interleaved chroma plane, `padding` bytes after each row.
struct SemiFrame {
  SemiFrame(const SampleLayout& layout, size_t padding) : format(layout) {
    bytes = static_cast<size_t>(layout.BytesPerSample());
    rowBytes[0] = static_cast<size_t>(layout.width) * bytes;
    rowBytes[1] = static_cast<size_t>(layout.ChromaWidth()) * 2 * bytes;
    rows[0] = static_cast<size_t>(layout.height);
    rows[1] = static_cast<size_t>(layout.ChromaHeight());
    for (int p = 0; p < 2; ++p) {
      stride[p] = rowBytes[p] + padding;
      memory[p].assign(stride[p] * rows[p], kCanary);
    }
  }
  SamplePlanes Planes(const Arrangement& arrangement) {
    SamplePlanes planes;
    planes.plane[0] = {memory[0].data(), stride[0]};
    planes.plane[1] = {memory[1].data(), stride[1]};
    planes.chroma = arrangement.chroma;
    planes.highBits = arrangement.highBits;
    return planes;
  }
  // The word of packed sample `i` (plane order of Y4M: luma, Cb, Cr) in this frame.
  uint8_t* At(size_t i, ChromaPlanes chroma) {
    const size_t luma = rows[0] * static_cast<size_t>(format.width);
    if (i < luma) return &memory[0][(i / format.width) * stride[0] + (i % format.width) * bytes];
    i -= luma;
    const auto chromaWidth = static_cast<size_t>(format.ChromaWidth());
    const size_t count = chromaWidth * rows[1];
    const bool isCr = i >= count;
    if (isCr) i -= count;
    const bool second = isCr == (chroma == ChromaPlanes::kCbCr);
    return &memory[1][(i / chromaWidth) * stride[1] + ((i % chromaWidth) * 2 + (second ? 1 : 0)) * bytes];
  }
  bool PaddingUntouched() const {
    for (int p = 0; p < 2; ++p) {
      for (size_t y = 0; y < rows[p]; ++y) {
        for (size_t i = rowBytes[p]; i < stride[p]; ++i) {
          if (memory[p][y * stride[p] + i] != kCanary) return false;
        }
      }
    }
    return true;
  }

  SampleLayout format;
  size_t bytes = 1, rowBytes[2] = {}, rows[2] = {}, stride[2] = {};
  std::vector<uint8_t> memory[2];
};

uint32_t Word(const uint8_t* at, size_t bytes) { return bytes == 1 ? at[0] : at[0] | (at[1] << 8); }
void SetWord(uint8_t* at, size_t bytes, uint32_t word) {
  at[0] = static_cast<uint8_t>(word & 0xff);
  if (bytes == 2) at[1] = static_cast<uint8_t>(word >> 8);
}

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

class SemiPlanarAtLevel : public ::testing::TestWithParam<CpuLevel> {};

TEST_P(SemiPlanarAtLevel, GivesThePlanarReferencesBytesBothWays) {
  const CpuLevel level = GetParam();
  if (static_cast<int32_t>(level) > static_cast<int32_t>(DetectedCpuLevel())) {
    GTEST_SKIP() << "this processor has no " << CpuLevelName(level);
  }
  const ConvertKernels kernels = ConvertKernelsFor(level);
  std::mt19937 random(4321);
  for (const Arrangement& arrangement : kArrangements) {
    for (const auto& size : kSizes) {
      std::string error;
      const std::string header =
          "YUV4MPEG2 W" + std::to_string(size[0]) + " H" + std::to_string(size[1]) + " C" + arrangement.colourspace;
      const std::optional<SampleLayout> parsed = ParseY4mHeader(header, &error);
      ASSERT_TRUE(parsed) << header << ": " << error;
      const SampleLayout& format = *parsed;
      const auto bytes = static_cast<size_t>(format.BytesPerSample());
      const int low = arrangement.highBits ? 16 - format.bits : 0;
      for (const size_t padding : {size_t{0}, size_t{7}}) {
        SCOPED_TRACE(std::string(arrangement.name) + " " + header + ", padding " + std::to_string(padding));
        // The samples, packed, and the same in the frame: high-bit words get random bits below.
        std::vector<uint8_t> packed(static_cast<size_t>(format.FrameBytes()));
        SemiFrame frame(format, padding);
        const size_t count = packed.size() / bytes;
        for (size_t i = 0; i < count; ++i) {
          const uint32_t sample = random() & ((1u << format.bits) - 1);
          SetWord(&packed[i * bytes], bytes, sample);
          SetWord(frame.At(i, arrangement.chroma), bytes, (sample << low) | (random() & ((1u << low) - 1)));
        }
        const SemiFrame source = frame;
        const SamplePlanes planes = frame.Planes(arrangement);

        const size_t pixelCount = static_cast<size_t>(format.LumaSamples());
        std::vector<YcPixel> expected(pixelCount), actual(pixelCount, YcPixel{1, 2, 3});
        Y4mToFilterReference(format, packed.data(), expected.data());
        const int32_t groups = ConversionRowGroups(format);
        const auto cut = static_cast<int32_t>(random() % static_cast<uint32_t>(groups + 1));
        PlanesToFilterRows(format, kernels, planes, actual.data(), cut, groups);
        PlanesToFilterRows(format, kernels, planes, actual.data(), 0, cut);
        ASSERT_EQ(0, std::memcmp(expected.data(), actual.data(), pixelCount * sizeof(YcPixel))) << "to the filter";

        for (const bool disturbed : {false, true}) {
          std::vector<YcPixel> filtered = expected;
          if (disturbed) Disturb(&filtered, &random);
          std::vector<uint8_t> want = packed;
          FilterToY4mReference(format, filtered.data(), want.data());
          // In place.
          frame = source;
          const SamplePlanes inPlace = frame.Planes(arrangement);
          FilterToPlanesRows(format, kernels, filtered.data(), inPlace, 0, cut);
          FilterToPlanesRows(format, kernels, filtered.data(), inPlace, cut, groups);
          // Into another buffer, from the source's planes.
          SemiFrame other(format, padding);
          SemiFrame original = source;
          const SamplePlanes from = original.Planes(arrangement);
          FilterToPlanesRows(format, kernels, filtered.data(), other.Planes(arrangement), 0, groups, &from);
          for (size_t i = 0; i < count; ++i) {
            const uint32_t sample = Word(&want[i * bytes], bytes);
            const uint32_t before = Word(original.At(i, arrangement.chroma), bytes);
            const uint32_t word = Word(frame.At(i, arrangement.chroma), bytes);
            ASSERT_EQ(word >> low, sample) << "in place, sample " << i;
            // A sample kept keeps its word; one written has 0 below it.
            ASSERT_TRUE(word == before || (word & ((1u << low) - 1)) == 0) << "in place, sample " << i;
            ASSERT_EQ(Word(other.At(i, arrangement.chroma), bytes), word) << "into another buffer, sample " << i;
          }
          EXPECT_TRUE(frame.PaddingUntouched());
          EXPECT_TRUE(other.PaddingUntouched());
          if (!disturbed) {
            EXPECT_EQ(frame.memory[0], source.memory[0]);
            EXPECT_EQ(frame.memory[1], source.memory[1]) << "an untouched frame changed";
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, SemiPlanarAtLevel,
                         ::testing::Values(CpuLevel::kNone, CpuLevel::kSse2, CpuLevel::kAvx2, CpuLevel::kAvx512),
                         [](const auto& param) { return std::string(CpuLevelName(param.param)); });

// Each level above the scalar one holds interleaved-chroma kernels of its own.
TEST(SemiPlanarKernels, EachVectorLevelHasItsOwn) {
  const ConvertKernels& scalar = ScalarConvertKernels();
  for (const CpuLevel level : {CpuLevel::kSse2, CpuLevel::kAvx2, CpuLevel::kAvx512}) {
    const ConvertKernels kernels = ConvertKernelsFor(level);
    const ConvertKernels below = ConvertKernelsFor(static_cast<CpuLevel>(static_cast<int32_t>(level) - 1));
    for (int order = 0; order < 2; ++order) {
      EXPECT_NE(kernels.toFilterSemi8[order], scalar.toFilterSemi8[order]) << CpuLevelName(level);
      EXPECT_NE(kernels.toFilterSemi8[order], below.toFilterSemi8[order]) << CpuLevelName(level);
      EXPECT_NE(kernels.chromaFromFilterSemi8[order], below.chromaFromFilterSemi8[order]) << CpuLevelName(level);
    }
  }
}

}  // namespace
}  // namespace kalvento::video
