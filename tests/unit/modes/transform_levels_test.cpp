// SPDX-License-Identifier: LGPL-2.1-or-later
// The transform-domain mode at every instruction-set level and with any band runner, in
// three whole-frame steps, cell row by cell row, or as the driver runs it (on a plane of
// its work memory), gives the frame the scalar kernels give in three steps on one band: sizes with partial edge cells and
// planes narrower or lower than a block, noise and real change, the 16-bit extremes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "band_runners.h"
#include "kernel_levels.h"
#include "modes/transform.h"
#include "modes/work_memory.h"
#include "motion_fixtures.h"

namespace kalvento {
namespace {

// Level none too: the scalar kernels with any band runner.
const CpuLevel kAllLevels[] = {CpuLevel::kNone, CpuLevel::kSse2, CpuLevel::kAvx2, CpuLevel::kAvx512};

class TransformModeAtLevel : public testing::KernelLevelTest {};
INSTANTIATE_TEST_SUITE_P(Levels, TransformModeAtLevel, ::testing::ValuesIn(kAllLevels), testing::LevelName);

constexpr YcPixel kPadding{-32768, 32767, -1};

struct Frames {
  int32_t width;
  int32_t height;
  int32_t pitch;
  std::vector<YcPixel> current;
  std::vector<YcPixel> history;
};

// Smooth content; the current frame adds noise, a moving edge and, at some pixels, the
// ends of the 16-bit range.
Frames MakeFrames(int32_t width, int32_t height, std::mt19937& random) {
  const int32_t pitch = width + 3;
  Frames f{width, height, pitch, std::vector<YcPixel>(static_cast<size_t>(pitch * height), kPadding), {}};
  f.history = f.current;
  std::normal_distribution<double> noise(0.0, 40.0);
  std::uniform_int_distribution<int32_t> rare(0, 60);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const int32_t base = 1800 + 9 * x - 7 * y;
      const size_t i = static_cast<size_t>(y * pitch + x);
      f.history[i] = {static_cast<int16_t>(base), static_cast<int16_t>(x - y), static_cast<int16_t>(3 * y - 40)};
      int32_t luma = base + static_cast<int32_t>(noise(random)) + (x > width / 2 + y / 3 ? 900 : 0);
      if (rare(random) == 0) luma = rare(random) % 2 == 0 ? 32767 : -32768;
      f.current[i] = {static_cast<int16_t>(luma), static_cast<int16_t>(x - y + noise(random)),
                      static_cast<int16_t>(3 * y - 40 - noise(random))};
    }
  }
  return f;
}

enum class Path { kThreeSteps, kCellRows, kRunMode };
const char* PathName(Path path) {
  switch (path) {
    case Path::kThreeSteps:
      return "in three steps";
    case Path::kCellRows:
      return "by cell rows";
    case Path::kRunMode:
      return "as the mode runs";
  }
  return "?";
}

std::vector<YcPixel> Filter(const Frames& f, int32_t adaptB, int32_t chromaStrength, const Dsp& dsp, Path path) {
  Settings settings = DefaultSettings();
  settings.adaptB = adaptB;
  settings.chromaStrength = chromaStrength;
  std::vector<YcPixel> out = f.current;
  const FrameView frame{out.data(), f.width, f.height, f.pitch};
  std::vector<int32_t> plane(static_cast<size_t>(f.width * f.height));
  switch (path) {
    case Path::kThreeSteps:
      ComputeLumaDelta(frame, f.history.data(), plane.data(), dsp);
      CoreDeltaTransform(plane.data(), f.height, f.width, adaptB, dsp);
      ApplyLumaDelta(frame, f.history.data(), plane.data(), chromaStrength, dsp);
      break;
    case Path::kCellRows:
      FilterTransformDomain(frame, f.history.data(), plane.data(), settings, dsp);
      break;
    case Path::kRunMode:
      EXPECT_TRUE(RunTransformDomain(frame, f.history.data(), settings, WorkMemory{}, dsp));
      break;
  }
  return out;
}

TEST_P(TransformModeAtLevel, FrameIsTheSameWhateverTheKernelsAndBands) {
  const uint32_t seed = motion_test::TestSeed(1618);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  struct Size {
    int32_t width;
    int32_t height;
  };
  // Whole blocks; partial right and bottom cells; fewer than 16 columns or lines; many
  // block rows, so that odd bands cut them up.
  const Size sizes[] = {{64, 48}, {37, 21}, {50, 83}, {15, 9}, {7, 40}, {40, 7}, {1, 1}, {33, 160}, {20, 17}};
  const BandRunner runners[] = {{}, bands_test::kReverseOddBands, bands_test::kFourThreads};
  for (const Size& size : sizes) {
    const Frames f = MakeFrames(size.width, size.height, random);
    for (const int32_t adaptB : {1, 50, 100}) {
      for (const int32_t chroma : {0, 15, 100}) {
        SCOPED_TRACE(::testing::Message()
                     << size.width << " x " << size.height << " adaptB " << adaptB << " chroma " << chroma);
        const std::vector<YcPixel> expected = Filter(f, adaptB, chroma, Dsp{reference(), {}}, Path::kThreeSteps);
        for (const BandRunner runner : runners) {
          for (const Path path : {Path::kThreeSteps, Path::kCellRows, Path::kRunMode}) {
            const std::vector<YcPixel> found = Filter(f, adaptB, chroma, Dsp{kernels(), runner}, path);
            for (size_t i = 0; i < expected.size(); ++i) {
              ASSERT_TRUE(found[i].y == expected[i].y && found[i].cb == expected[i].cb &&
                          found[i].cr == expected[i].cr)
                  << "pixel " << i % static_cast<size_t>(f.pitch) << ", " << i / static_cast<size_t>(f.pitch)
                  << " " << PathName(path);
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kalvento
