// SPDX-License-Identifier: LGPL-2.1-or-later
// The 8-bit sample conversion of a 1920 x 1080 I420 frame (or NV12: `nv12` 1, its chroma
// interleaved), to the filter's pixels and
// back, at each instruction-set level the processor has, one thread: a whole frame (bound
// by memory much as the command line and the element convert it) and the same rows kept
// in the caches (the kernels' own speed). `vs_none` is the scalar kernels' time over this
// one's, measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "abi/host_records.h"
#include "level_ratio.h"
#include "video/convert_kernels.h"
#include "video/pixel_convert.h"
#include "video/y4m.h"

namespace kalvento {
namespace {

struct Frame {
  video::SampleLayout format;
  std::vector<uint8_t> samples;
  std::vector<YcPixel> pixels;
};

// `height` rows of a 1920-wide noisy I420 frame and its pixels, a few of them changed.
Frame MakeFrame(int32_t height) {
  Frame frame;
  std::string error;
  frame.format = *video::ParseY4mHeader("YUV4MPEG2 W1920 H" + std::to_string(height) + " C420jpeg", &error);
  std::mt19937 random(7);
  frame.samples.resize(static_cast<size_t>(frame.format.FrameBytes()));
  for (uint8_t& sample : frame.samples) sample = static_cast<uint8_t>(random());
  frame.pixels.resize(static_cast<size_t>(frame.format.LumaSamples()));
  video::Y4mToFilter(frame.format, frame.samples.data(), frame.pixels.data());
  for (size_t i = 0; i < frame.pixels.size(); i += 7) frame.pixels[i].y = static_cast<int16_t>(frame.pixels[i].y + 16);
  return frame;
}

// Rows 1080 (the whole frame) or 8 (a band that stays in the caches, repeated to a
// frame's worth of rows).
void BM_Convert(benchmark::State& state) {
  const CpuLevel level = bench::LevelArgument(state, 0);
  const bool back = state.range(1) != 0;
  const auto height = static_cast<int32_t>(state.range(2));
  Frame frame = MakeFrame(height);
  const int32_t groups = video::ConversionRowGroups(frame.format);
  const int32_t repeats = 1080 / height;
  video::SamplePlanes planes = video::PackedPlanes(frame.format, frame.samples.data());
  if (state.range(3) != 0) {  // the same bytes read as NV12: the chroma planes' rows as pairs
    planes.plane[1].stride = static_cast<size_t>(frame.format.width);
    planes.plane[2] = {};
    planes.chroma = video::ChromaPlanes::kCbCr;
  }
  auto convert = [&](CpuLevel at) {
    const video::ConvertKernels kernels = video::ConvertKernelsFor(at);
    return [&frame, planes, kernels, back, groups, repeats](const Dsp&) {
      for (int32_t r = 0; r < repeats; ++r) {
        if (back) {
          video::FilterToPlanesRows(frame.format, kernels, frame.pixels.data(), planes, 0, groups);
        } else {
          video::PlanesToFilterRows(frame.format, kernels, planes, frame.pixels.data(), 0, groups);
        }
        benchmark::DoNotOptimize(frame.samples.data());
        benchmark::DoNotOptimize(frame.pixels.data());
      }
    };
  };
  bench::TimeAgainst(state, level, "none", convert(level), CpuLevel::kNone, convert(CpuLevel::kNone));
}
BENCHMARK(BM_Convert)
    ->ArgNames({"level", "back", "rows", "nv12"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}, {1080, 8}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kalvento
