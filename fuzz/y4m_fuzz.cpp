// SPDX-License-Identifier: LGPL-2.1-or-later
// The Y4M reader, the pixel conversion both ways, and the whole denoise command on
// arbitrary input bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "abi/host_records.h"
#include "cli/denoise.h"
#include "video/pixel_convert.h"
#include "video/y4m.h"

namespace {

// Frames larger than this are parsed but not decoded, to keep each run small.
constexpr uint64_t kMaxFuzzFrameBytes = 1 << 20;

std::FILE* gSink = nullptr;
std::string gInputPath;

void ReadAndConvert(const uint8_t* data, size_t size) {
  std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (file == nullptr) return;
  kalvento::video::Y4mReader reader(file);
  std::string error;
  const bool header = reader.ReadHeader(&error);
  if (!header && error.empty()) __builtin_trap();  // a refused header always says why
  if (header && reader.format().FrameBytes() <= kMaxFuzzFrameBytes) {
    const kalvento::video::SampleLayout& format = reader.format();
    std::vector<uint8_t> samples(format.FrameBytes());
    std::vector<kalvento::YcPixel> pixels(format.LumaSamples());
    std::string line;
    for (int frames = 0; frames < 4; ++frames) {
      if (reader.ReadFrame(&line, samples.data(), &error) != kalvento::video::Y4mReader::kFrame) break;
      kalvento::video::Y4mToFilter(format, samples.data(), pixels.data());
      kalvento::video::FilterToY4m(format, pixels.data(), samples.data());
    }
  }
  std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gSink = std::fopen("/dev/null", "wb");
  // The denoise command's frames go to standard output: send them nowhere.
  if (std::freopen("/dev/null", "wb", stdout) == nullptr) return 1;
  gInputPath = "/tmp/kalvento-y4m-fuzz-" + std::to_string(getpid()) + ".y4m";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // First byte: the settings; the rest: the stream.
  const uint8_t mode = data[0];
  ++data;
  --size;
  ReadAndConvert(data, size);

  std::string error;
  const std::string text(reinterpret_cast<const char*>(data), size < 4096 ? size : 4096);
  const size_t newline = text.find('\n');
  if (newline == std::string::npos) return 0;
  const auto format = kalvento::video::ParseY4mHeader(text.substr(0, newline), &error);
  if (!format || format->FrameBytes() > kMaxFuzzFrameBytes) return 0;

  std::FILE* input = std::fopen(gInputPath.c_str(), "wb");
  if (input == nullptr) return 0;
  std::fwrite(data, 1, size, input);
  std::fclose(input);
  std::vector<std::string> args = {gInputPath, "-o", "-", "--quiet"};
  switch (mode % 5) {
    case 1:
      args.insert(args.end(), {"--motion", "40", "--auto-keyframe"});
      break;
    case 2:
      args.insert(args.end(), {"--transform", "60"});
      break;
    case 3:
      args.insert(args.end(), {"--threshold", "200", "--chroma-strength", "0"});
      break;
    case 4:
      args.insert(args.end(), {"--luma-strength", "100", "--chroma-strength", "100"});
      break;
    default:
      break;
  }
  kalvento::cli::RunDenoise(args, gSink);
  std::remove(gInputPath.c_str());
  return 0;
}
