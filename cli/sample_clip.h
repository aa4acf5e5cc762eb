// SPDX-License-Identifier: LGPL-2.1-or-later
// A synthetic test clip made by the program itself, the same on every build: 720 x 480
// 4:2:0 at 30000/1001 fps, detailed textures: a panning shot with objects moving at other
// speeds, a hard scene cut half-way, then a still shot with objects moving across it;
// seeded noise of Gaussian shape (standard deviation 6 in
// luma, 5 in chroma, 8-bit units). Integer arithmetic only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kalvento::cli {

constexpr int32_t kSampleWidth = 720;
constexpr int32_t kSampleHeight = 480;
constexpr int kSampleFrames = 60;
constexpr size_t kSampleFrameBytes = kSampleWidth * kSampleHeight * 3 / 2;

// The stream header line, newline included.
std::string SampleHeader();

class SampleClip {
 public:
  // `frames` is the clip's length; the scene cut comes at frame frames / 2.
  SampleClip(int frames, uint64_t seed);

  // kSampleFrameBytes of 4:2:0 samples: the clean picture of frame `frame`.
  void Render(int frame, uint8_t* samples) const;
  // Adds the noise of frame `frame` to its clean picture.
  void AddNoise(int frame, uint8_t* samples) const;

 private:
  struct Texture {
    std::vector<uint8_t> y, cb, cr;  // kTextureSize x kTextureSize each, wrapping around
  };
  void Compose(int frame, std::vector<uint8_t>* y, std::vector<uint8_t>* cb, std::vector<uint8_t>* cr) const;

  int frames_;
  uint64_t seed_;
  Texture textures_[3];
};

// `kalvento sample -o NOISY [--clean CLEAN] [--frames N] [--seed S]`; `args` are the
// words after "sample". Returns 0, 1 for output errors, 2 for usage errors.
int RunSample(const std::vector<std::string>& args, std::FILE* errors);

std::string SampleHelp();

}  // namespace kalvento::cli
