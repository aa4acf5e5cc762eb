// SPDX-License-Identifier: LGPL-2.1-or-later
// The engine's stages after the passes: the guard bounds every block's distance from the
// input by the noise, the spatial stage cleans what the passes left and barely touches
// what they cleaned, chroma noise is measured at its own resolution, and threads change
// no byte.
#include "engine/finish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "dsp/cpu.h"
#include "engine/thread_pool.h"

namespace kalvento::engine {
namespace {

using video::SampleLayout;

// Roughly Gaussian noise from a fixed generator (a sum of uniforms: the same numbers on
// every platform), in the filter's units (16 a level).
class Noise {
 public:
  explicit Noise(uint32_t seed) : rng_(seed) {}
  int32_t Next(double sigmaLevels) {
    int64_t sum = 0;
    for (int i = 0; i < 12; ++i) sum += static_cast<int64_t>(rng_() % 4096);
    const double unit = (static_cast<double>(sum) - 12 * 2047.5) / 4096.0;  // variance 1
    return static_cast<int32_t>(std::lround(unit * sigmaLevels * 16));
  }

 private:
  std::mt19937 rng_;
};

// A smooth picture with an edge, in the filter's units.
std::vector<int16_t> Picture(int32_t width, int32_t height) {
  std::vector<int16_t> plane(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      plane[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
          static_cast<int16_t>(16 * (60 + x + y / 2 + (x > width / 2 ? 80 : 0)));
    }
  }
  return plane;
}

double MeanSquare(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
  return sum / static_cast<double>(a.size());
}

// The largest mean square distance of any 8 x 8 block, in the filter's units squared.
double WorstBlock(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int32_t width, int32_t height) {
  double worst = 0;
  for (int32_t by = 0; by < height; by += 8) {
    for (int32_t bx = 0; bx < width; bx += 8) {
      double sum = 0;
      int count = 0;
      for (int32_t y = by; y < std::min(by + 8, height); ++y) {
        for (int32_t x = bx; x < std::min(bx + 8, width); ++x) {
          const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
          sum += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
          ++count;
        }
      }
      worst = std::max(worst, sum / count);
    }
  }
  return worst;
}

TEST(FinishGuard, NoBlockFurtherFromTheInputThanTheNoiseAllows) {
  constexpr int32_t kW = 64, kH = 48;
  const std::vector<int16_t> clean = Picture(kW, kH);
  const struct {
    const char* what;
    int32_t sigmaTenths;   // the shot's noise, as the guard is told
    double inputNoise;     // levels of noise on the input
    double removedLevels;  // the passes' output: the clean picture plus texture of this many levels taken away
  } cases[] = {
      {"clean input, passes flatten texture", 0, 0, 12},
      {"clean input, passes move a little", 0, 0, 1},
      {"noise 6, passes remove the noise and texture", 60, 6, 30},
      {"noise 12, passes remove the noise alone", 120, 12, 0},
  };
  for (const auto& c : cases) {
    Noise noise(7);
    std::vector<int16_t> in(clean.size()), out(clean.size());
    for (size_t i = 0; i < clean.size(); ++i) {
      // Texture that the input has and the output lost: a fine checkerboard.
      const int32_t texture = static_cast<int32_t>(c.removedLevels * 16) * (((i % kW) + (i / kW)) % 2 == 0 ? 1 : -1);
      in[i] = static_cast<int16_t>(clean[i] + texture + noise.Next(c.inputNoise));
      out[i] = clean[i];
    }
    const std::vector<int16_t> passes = out;
    FinishPlane(in.data(), out.data(), kW, kH, c.sigmaTenths, SpatialSettings{0, 16});
    const double variance = c.sigmaTenths * c.sigmaTenths * 256.0 / 100;
    const double allowed = 2 * variance + 256;
    // Each sample's move rounds to the nearest unit: at most half a unit more.
    EXPECT_LE(WorstBlock(out, in, kW, kH), std::pow(std::sqrt(allowed) + 0.5, 2)) << c.what;
    if (WorstBlock(passes, in, kW, kH) <= allowed) {
      EXPECT_EQ(out, passes) << c.what << ": within bounds, nothing moves";
    } else {
      // What was taken back is picture: the output is nearer the input than the passes'.
      EXPECT_LT(MeanSquare(out, in), MeanSquare(passes, in)) << c.what;
    }
  }
}

TEST(FinishSpatial, CleansWhatThePassesLeftAndBarelyTouchesWhatTheyCleaned) {
  constexpr int32_t kW = 96, kH = 64;
  const std::vector<int16_t> clean = Picture(kW, kH);
  Noise noise(11);
  std::vector<int16_t> in(clean.size()), out(clean.size());
  for (size_t i = 0; i < clean.size(); ++i) {
    in[i] = static_cast<int16_t>(clean[i] + noise.Next(8));
    // The passes matched the left third (clean there) and nothing on the rest (noise left).
    out[i] = static_cast<int16_t>(i % kW < 32 ? clean[i] : in[i]);
  }
  const std::vector<int16_t> passes = out;
  for (const SpatialSettings settings : {kLumaSpatial, kChromaSpatial}) {
    std::vector<int16_t> finished = passes;
    FinishPlane(in.data(), finished.data(), kW, kH, 80, settings);
    // Two blocks from where the noise starts, the cleaned part moves by a fraction of a
    // level at most (rms).
    std::vector<int16_t> cleaned, cleanedAfter;
    std::vector<int16_t> truth, before, after;
    for (size_t i = 0; i < clean.size(); ++i) {
      if (i % kW < 16) {
        cleaned.push_back(passes[i]);
        cleanedAfter.push_back(finished[i]);
      }
      if (i % kW < 48) continue;
      truth.push_back(clean[i]);
      before.push_back(passes[i]);
      after.push_back(finished[i]);
    }
    EXPECT_LE(MeanSquare(cleaned, cleanedAfter), 0.5 * 0.5 * 256);
    // Where the noise was left, a good part of it goes.
    const double gain = 10 * std::log10(MeanSquare(before, truth) / MeanSquare(after, truth));
    EXPECT_GE(gain, settings.widthSixteenths == kChromaSpatial.widthSixteenths ? 6.0 : 3.0);
  }
}

// A 4:2:0 frame of the filter's pixels: chroma repeated over each 2 x 2 block, as the
// conversion from samples gives it.
std::vector<YcPixel> Frame(const SampleLayout& layout, double lumaNoise, double chromaNoise, uint32_t seed) {
  Noise noise(seed);
  const std::vector<int16_t> luma = Picture(layout.width, layout.height);
  std::vector<YcPixel> frame(luma.size());
  for (int32_t cy = 0; cy < layout.ChromaHeight(); ++cy) {
    for (int32_t cx = 0; cx < layout.ChromaWidth(); ++cx) {
      const auto cb = static_cast<int16_t>(16 * (cx - 10) + noise.Next(chromaNoise));
      const auto cr = static_cast<int16_t>(16 * (5 - cy) + noise.Next(chromaNoise));
      for (int32_t y = 2 * cy; y < std::min(2 * cy + 2, layout.height); ++y) {
        for (int32_t x = 2 * cx; x < std::min(2 * cx + 2, layout.width); ++x) {
          const size_t i = static_cast<size_t>(y) * static_cast<size_t>(layout.width) + static_cast<size_t>(x);
          frame[i] = YcPixel{static_cast<int16_t>(luma[i] + noise.Next(lumaNoise)), cb, cr};
        }
      }
    }
  }
  return frame;
}

SampleLayout Layout420(int32_t width, int32_t height) {
  SampleLayout layout;
  layout.width = width;
  layout.height = height;
  layout.bits = 8;
  layout.chromaShiftX = 1;
  layout.chromaShiftY = 1;
  return layout;
}

bool SamePixels(const std::vector<YcPixel>& a, const std::vector<YcPixel>& b) {
  return std::equal(a.begin(), a.end(), b.begin(),
                    [](const YcPixel& p, const YcPixel& q) { return p.y == q.y && p.cb == q.cb && p.cr == q.cr; });
}

TEST(Finisher, AFrameThePassesLeftAloneStaysAsItIsOnACleanShot) {
  // Odd sizes: partial blocks and chroma samples covering fewer pixels at the edges.
  const SampleLayout layout = Layout420(37, 29);
  const std::vector<YcPixel> input = Frame(layout, 0, 0, 1);
  std::vector<YcPixel> output = input;
  Finisher(layout).Apply(input.data(), output.data(), ShotNoise{0, 0});
  EXPECT_TRUE(SamePixels(output, input));
}

TEST(Finisher, StrongChromaNoiseGoesWhereThePassesLeftIt) {
  const SampleLayout layout = Layout420(96, 64);
  const std::vector<YcPixel> clean = Frame(layout, 0, 0, 1);
  const std::vector<YcPixel> input = Frame(layout, 1, 10, 2);
  std::vector<YcPixel> output = input;
  Finisher(layout).Apply(input.data(), output.data(), ShotNoise{10, 100});
  double before = 0, after = 0;
  for (size_t i = 0; i < clean.size(); ++i) {
    for (const auto channel : {&YcPixel::cb, &YcPixel::cr}) {
      before += std::pow(static_cast<double>(input[i].*channel) - clean[i].*channel, 2);
      after += std::pow(static_cast<double>(output[i].*channel) - clean[i].*channel, 2);
    }
  }
  EXPECT_GE(10 * std::log10(before / after), 6.0);
}

TEST(Finisher, SameBytesOnAnyNumberOfThreads) {
  const SampleLayout layout = Layout420(80, 56);
  const std::vector<YcPixel> clean = Frame(layout, 0, 0, 1);
  const std::vector<YcPixel> input = Frame(layout, 6, 6, 3);
  // The passes: the clean picture on the top half, the input on the bottom, and a
  // flattened stripe that the guard takes back.
  std::vector<YcPixel> passes = input;
  for (size_t i = 0; i < passes.size() / 2; ++i) passes[i] = clean[i];
  for (size_t i = passes.size() / 2; i < passes.size() / 2 + 3 * 80; ++i) passes[i].y = 1000;
  std::vector<YcPixel> alone = passes;
  Finisher(layout).Apply(input.data(), alone.data(), ShotNoise{60, 60});
  EXPECT_FALSE(SamePixels(alone, passes));
  for (int32_t threads : {2, 5}) {
    ThreadPool pool(threads);
    std::vector<YcPixel> shared = passes;
    Finisher(layout, FilterBands(&pool)).Apply(input.data(), shared.data(), ShotNoise{60, 60});
    EXPECT_TRUE(SamePixels(shared, alone)) << threads << " threads";
  }
}

// The patch kernel at every level against its scalar reference: random samples of every
// size, extremes (differences beyond the clamp), and the widest steps and caps.
TEST(FinishKernel, EveryLevelGivesTheScalarBytes) {
  std::mt19937 rng(3);
  constexpr ptrdiff_t kPitch = 16;
  std::vector<int16_t> plane(kPitch * 12);
  for (const CpuLevel level : {CpuLevel::kSse2, CpuLevel::kAvx2, CpuLevel::kAvx512}) {
    if (UsableCpuLevel(level) != level) {
      std::printf("SKIPPED: this processor has no %s\n", CpuLevelName(level));
      continue;
    }
    const PatchWeightsKernel kernel = PatchWeightsFor(level);
    for (int trial = 0; trial < 400; ++trial) {
      const bool extreme = trial % 4 == 0;
      for (int16_t& v : plane) {
        v = extreme ? static_cast<int16_t>(rng() % 2 == 0 ? -32768 : 32767) : static_cast<int16_t>(rng() % 4096);
      }
      const int32_t unit = 1 + static_cast<int32_t>(rng() % (trial % 2 == 0 ? 64 : 1 << 20));
      int32_t shift = 0;
      while ((unit >> shift) >= (1 << 15)) ++shift;
      const int32_t shifted = unit >> shift;
      const PatchStep step{static_cast<int32_t>(rng() % (1 << 30)) >> (trial % 3 == 0 ? 0 : 12), shift, 65 * shifted,
                           (1 << 24) / shifted};
      const int32_t width = trial % 5 == 0 ? 1 + static_cast<int32_t>(rng() % 8) : 8;
      const int32_t rows = 1 + static_cast<int32_t>(rng() % 8);
      int32_t num[2][64] = {}, den[2][64] = {};
      for (int i = 0; i < 64; ++i) num[0][i] = num[1][i] = static_cast<int32_t>(rng() % 1000);
      const int16_t* centre = plane.data() + kPitch + 1;
      const int16_t* other = plane.data() + 2 * kPitch + 3;
      PatchWeightsScalar(centre, other, kPitch, width, rows, step, num[0], den[0]);
      kernel(centre, other, kPitch, width, rows, step, num[1], den[1]);
      ASSERT_TRUE(std::equal(num[0], num[0] + 64, num[1]) && std::equal(den[0], den[0] + 64, den[1]))
          << CpuLevelName(level) << " trial " << trial;
    }
    // A whole plane: the same bytes.
    const std::vector<int16_t> clean = Picture(61, 35);
    Noise noise(9);
    std::vector<int16_t> in(clean.size()), scalar(clean.size());
    for (size_t i = 0; i < clean.size(); ++i) {
      in[i] = static_cast<int16_t>(clean[i] + noise.Next(10));
      scalar[i] = static_cast<int16_t>(i % 3 == 0 ? clean[i] : in[i]);
    }
    std::vector<int16_t> vector = scalar;
    FinishPlane(in.data(), scalar.data(), 61, 35, 100, kChromaSpatial);
    FinishPlane(in.data(), vector.data(), 61, 35, 100, kChromaSpatial, {}, level);
    EXPECT_EQ(vector, scalar) << CpuLevelName(level);
  }
}

}  // namespace
}  // namespace kalvento::engine
