// SPDX-License-Identifier: LGPL-2.1-or-later
// The conversion kernels at every instruction-set level this processor has, against the
// plain reference: every layout and depth Y4M carries, sizes around the vector widths,
// random and extreme samples and filter values, frames cut into parts at odd places.
#include "video/convert_kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dsp/cpu.h"
#include "video/pixel_convert.h"
#include "video/y4m.h"

namespace kalvento::video {
namespace {

struct Layout {
  const char* colourspace;  // the C tag
  int bits;
};

// Every layout the reader takes, at its first and last depths and one between.
const Layout kLayouts[] = {
    {"420jpeg", 8}, {"411", 8},   {"422", 8},     {"444", 8},     {"mono", 8},    {"420p10", 10}, {"422p12", 12},
    {"444p16", 16}, {"mono9", 9}, {"420p16", 16}, {"444p14", 14}, {"mono16", 16}, {"422p9", 9},   {"420p12", 12},
};

// Sizes around the kernels' steps (8, 16, 32 pixels), odd ones for the partial chroma
// blocks at the right and bottom edges.
const int32_t kSizes[][2] = {{1, 1},  {2, 2},  {7, 3},  {8, 2},  {15, 1}, {16, 4}, {17, 5},
                             {31, 2}, {32, 2}, {33, 3}, {64, 2}, {99, 7}, {720, 3}};

enum class Pattern { kRandom, kZero, kMaximum, kAlternating };

// A frame's samples: `pattern` fills every sample; deep samples may be out of range
// (above 2^bits - 1), as a file may hold them.
std::vector<uint8_t> Samples(const SampleLayout& format, Pattern pattern, std::mt19937* random) {
  std::vector<uint8_t> bytes(static_cast<size_t>(format.FrameBytes()));
  const bool wide = format.bits > 8;
  const size_t count = bytes.size() / (wide ? 2 : 1);
  for (size_t i = 0; i < count; ++i) {
    uint32_t value = 0;
    switch (pattern) {
      case Pattern::kRandom:
        value = (*random)() & (wide && (*random)() % 8 == 0 ? 0xffff : (1u << format.bits) - 1);
        break;
      case Pattern::kZero:
        value = 0;
        break;
      case Pattern::kMaximum:
        value = wide ? 0xffff : 0xff;
        break;
      case Pattern::kAlternating:
        value = (i % 3 == 0) ? 0 : (1u << format.bits) - 1;
        break;
    }
    if (wide) {
      bytes[2 * i] = static_cast<uint8_t>(value & 0xff);
      bytes[2 * i + 1] = static_cast<uint8_t>(value >> 8);
    } else {
      bytes[i] = static_cast<uint8_t>(value);
    }
  }
  return bytes;
}

// What a filter might do: leave some pixels alone, nudge some, throw some to the ends of
// the int16 range.
void Disturb(std::vector<YcPixel>* pixels, std::mt19937* random) {
  const int16_t extremes[] = {-32768, 32767, -32761, 32760, 4095, 4087, 4088, -2048, -2049, 2047, 2040, -8, -9, 7, 8};
  auto change = [&](int16_t* value) {
    switch ((*random)() % 6) {
      case 0:
      case 1:
        break;  // left alone
      case 2:
        *value = static_cast<int16_t>(*value + static_cast<int32_t>((*random)() % 65) - 32);
        break;
      case 3:
        *value = static_cast<int16_t>((*random)() & 0xffff);
        break;
      default:
        *value = extremes[(*random)() % (sizeof extremes / sizeof extremes[0])];
    }
  };
  for (YcPixel& pixel : *pixels) {
    change(&pixel.y);
    change(&pixel.cb);
    change(&pixel.cr);
  }
}

class ConvertKernelsAtLevel : public ::testing::TestWithParam<CpuLevel> {};

TEST_P(ConvertKernelsAtLevel, GiveTheReferencesBytesBothWays) {
  const CpuLevel level = GetParam();
  if (static_cast<int32_t>(level) > static_cast<int32_t>(DetectedCpuLevel())) {
    GTEST_SKIP() << "this processor has no " << CpuLevelName(level) << " (it has " << CpuLevelName(DetectedCpuLevel())
                 << ")";
  }
  const ConvertKernels kernels = ConvertKernelsFor(level);
  std::mt19937 random(1234);
  for (const Layout& layout : kLayouts) {
    for (const auto& size : kSizes) {
      std::string error;
      const std::string header =
          "YUV4MPEG2 W" + std::to_string(size[0]) + " H" + std::to_string(size[1]) + " C" + layout.colourspace;
      const std::optional<SampleLayout> parsed = ParseY4mHeader(header, &error);
      ASSERT_TRUE(parsed) << header << ": " << error;
      const SampleLayout& format = *parsed;
      ASSERT_EQ(format.bits, layout.bits) << header;
      const int32_t groups = ConversionRowGroups(format);
      for (const Pattern pattern : {Pattern::kRandom, Pattern::kZero, Pattern::kMaximum, Pattern::kAlternating}) {
        SCOPED_TRACE(header + " pattern " + std::to_string(static_cast<int>(pattern)));
        const std::vector<uint8_t> samples = Samples(format, pattern, &random);
        const size_t pixelCount = static_cast<size_t>(format.LumaSamples());
        std::vector<YcPixel> expected(pixelCount), actual(pixelCount, YcPixel{111, 222, 333});
        Y4mToFilterReference(format, samples.data(), expected.data());
        // In two parts, cut at a group chosen at random: parts must not depend on each other.
        const int32_t cut = static_cast<int32_t>(random() % static_cast<uint32_t>(groups + 1));
        Y4mToFilterRows(format, kernels, samples.data(), actual.data(), cut, groups);
        Y4mToFilterRows(format, kernels, samples.data(), actual.data(), 0, cut);
        ASSERT_EQ(0, std::memcmp(expected.data(), actual.data(), pixelCount * sizeof(YcPixel))) << "to the filter";

        for (int round = 0; round < 2; ++round) {
          std::vector<YcPixel> filtered = expected;
          if (round == 1) Disturb(&filtered, &random);  // round 0: untouched, comes back bit for bit
          std::vector<uint8_t> back = samples;
          std::vector<uint8_t> backByKernels = samples;
          FilterToY4mReference(format, filtered.data(), back.data());
          FilterToY4mRows(format, kernels, filtered.data(), backByKernels.data(), 0, cut);
          FilterToY4mRows(format, kernels, filtered.data(), backByKernels.data(), cut, groups);
          if (round == 0) {
            ASSERT_EQ(back, samples) << "an untouched frame changed";
          }
          ASSERT_EQ(back, backByKernels) << "back to samples, round " << round;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, ConvertKernelsAtLevel,
                         ::testing::Values(CpuLevel::kNone, CpuLevel::kSse2, CpuLevel::kAvx2, CpuLevel::kAvx512),
                         [](const auto& param) { return std::string(CpuLevelName(param.param)); });

// The whole-frame conversion gives the same bytes at every level.
TEST(ConvertKernels, WholeFrameConversionIsTheSameAtEveryLevel) {
  std::string error;
  const SampleLayout format = *ParseY4mHeader("YUV4MPEG2 W70 H9 C420mpeg2", &error);
  std::mt19937 random(99);
  const std::vector<uint8_t> samples = Samples(format, Pattern::kRandom, &random);
  std::vector<YcPixel> reference(static_cast<size_t>(format.LumaSamples()));
  Y4mToFilterReference(format, samples.data(), reference.data());
  std::vector<YcPixel> filtered = reference;
  Disturb(&filtered, &random);
  std::vector<uint8_t> expected = samples;
  FilterToY4mReference(format, filtered.data(), expected.data());
  for (int32_t level = 0; level <= static_cast<int32_t>(DetectedCpuLevel()); ++level) {
    const ConvertKernels kernels = ConvertKernelsFor(static_cast<CpuLevel>(level));
    std::vector<YcPixel> pixels(reference.size());
    Y4mToFilterRows(format, kernels, samples.data(), pixels.data(), 0, ConversionRowGroups(format));
    EXPECT_EQ(0, std::memcmp(pixels.data(), reference.data(), pixels.size() * sizeof(YcPixel))) << level;
    std::vector<uint8_t> back = samples;
    FilterToY4mRows(format, kernels, filtered.data(), back.data(), 0, ConversionRowGroups(format));
    EXPECT_EQ(back, expected) << level;
  }
  std::vector<YcPixel> pixels(reference.size());
  Y4mToFilter(format, samples.data(), pixels.data());  // the processor's own level
  EXPECT_EQ(0, std::memcmp(pixels.data(), reference.data(), pixels.size() * sizeof(YcPixel)));
}

}  // namespace
}  // namespace kalvento::video
