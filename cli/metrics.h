// SPDX-License-Identifier: LGPL-2.1-or-later
// Quality metrics between a reference clip and a test clip of the same layout, on the
// samples as stored (native depth):
// - PSNR = 10 log10(peak^2 / MSE), peak = 2^bits - 1, MSE over every sample of the plane
//   (Cb and Cr pooled into one figure); for a clip, over every sample of every frame.
//   Identical planes give infinity.
// - SSIM of luma on 8 x 8 windows every 4 pixels, unweighted, C1 = (0.01 peak)^2,
//   C2 = (0.03 peak)^2, averaged over the windows of a frame; for a clip, over its frames.
//   A frame narrower or lower than 8 uses windows as wide or high as the frame.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "video/y4m.h"

namespace kalvento::cli {

struct FrameComparison {
  uint64_t lumaSquares = 0;  // sum of squared differences of Y
  uint64_t lumaSamples = 0;
  uint64_t chromaSquares = 0;  // of Cb and Cr together
  uint64_t chromaSamples = 0;  // 0 for mono
  double lumaSsim = 1.0;
};

// Both frames are `format.FrameBytes()` bytes of samples.
FrameComparison CompareFrames(const video::SampleLayout& format, const uint8_t* reference, const uint8_t* test);

// Infinity when `squares` is 0.
double Psnr(uint64_t squares, uint64_t samples, int bits);

// `kalvento compare REFERENCE TEST [--per-frame]`; `args` are the words after
// "compare". Results go to `out`. Returns 0, 1 for input errors, 2 for usage errors.
int RunCompare(const std::vector<std::string>& args, std::FILE* out, std::FILE* errors);

// The text of `kalvento compare --help`.
std::string CompareHelp();

}  // namespace kalvento::cli
