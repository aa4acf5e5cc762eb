// SPDX-License-Identifier: LGPL-2.1-or-later
// Drives kalvento.so through its frei0r entry points, as a host would, without a host: the
// expected bytes the host tests compare ffmpeg's and melt's output with.
//
// usage: frei0r_runner PLUGIN WIDTH HEIGHT PARAMS run IN OUT
//          every frame of IN (raw RGBA), times 0, 1, 2, ... seconds / 25, into OUT
//        frei0r_runner PLUGIN WIDTH HEIGHT PARAMS runs IN OUT
//          checks that every frame of OUT is the output of an unbroken run of IN's frames
//          k, k + 1, ..., i ending at it (k = i: the frame unchanged); prints each frame's k
// PARAMS is ffmpeg's syntax: values separated by '|' in the plug-in's order, the preset's
// name, numbers, and y or n for the check box.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Construct = void* (*)(unsigned, unsigned);
using Destruct = void (*)(void*);
using SetParam = void (*)(void*, void*, int);
using Update = void (*)(void*, double, const uint32_t*, uint32_t*);
using Init = int (*)();

struct Plugin {
  Construct construct;
  Destruct destruct;
  SetParam setParam;
  Update update;
};

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "frei0r_runner: %s\n", message.c_str());
  std::exit(1);
}

void* Symbol(void* module, const char* name) {
  void* symbol = dlsym(module, name);
  if (symbol == nullptr) Fail(std::string("no ") + name + " in the plug-in");
  return symbol;
}

std::vector<uint8_t> ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(std::string("cannot read ") + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs frames [first, frames) of `clip` through a new instance; returns their output.
std::vector<uint8_t> Run(const Plugin& plugin, int width, int height, const std::vector<std::string>& params,
                         const std::vector<uint8_t>& clip, size_t first) {
  const size_t frameBytes = size_t(width) * height * 4;
  const size_t frames = clip.size() / frameBytes;
  void* instance = plugin.construct(width, height);
  if (instance == nullptr) Fail("f0r_construct failed");
  for (size_t p = 0; p < params.size(); ++p) {
    if (p == 0) {
      const char* text = params[p].c_str();
      plugin.setParam(instance, &text, 0);
    } else {
      double value = params[p] == "y" ? 1.0 : params[p] == "n" ? 0.0 : std::strtod(params[p].c_str(), nullptr);
      plugin.setParam(instance, &value, static_cast<int>(p));
    }
  }
  std::vector<uint8_t> out((frames - first) * frameBytes);
  std::vector<uint32_t> in(frameBytes / 4), result(frameBytes / 4);
  for (size_t f = first; f < frames; ++f) {
    std::memcpy(in.data(), &clip[f * frameBytes], frameBytes);
    plugin.update(instance, static_cast<double>(f) / 25.0, in.data(), result.data());
    std::memcpy(&out[(f - first) * frameBytes], result.data(), frameBytes);
  }
  plugin.destruct(instance);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) Fail("usage: frei0r_runner PLUGIN WIDTH HEIGHT PARAMS run|runs IN OUT");
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) Fail(std::string("cannot load ") + argv[1] + ": " + dlerror());
  const Plugin plugin = {reinterpret_cast<Construct>(Symbol(module, "f0r_construct")),
                         reinterpret_cast<Destruct>(Symbol(module, "f0r_destruct")),
                         reinterpret_cast<SetParam>(Symbol(module, "f0r_set_param_value")),
                         reinterpret_cast<Update>(Symbol(module, "f0r_update"))};
  if (reinterpret_cast<Init>(Symbol(module, "f0r_init"))() != 1) Fail("f0r_init failed");
  const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
  if (width <= 0 || height <= 0) Fail("bad size");
  std::vector<std::string> params;
  std::stringstream list(argv[4]);
  for (std::string item; std::getline(list, item, '|');) params.push_back(item);
  const std::string mode = argv[5];
  const std::vector<uint8_t> clip = ReadAll(argv[6]);
  const size_t frameBytes = size_t(width) * height * 4;
  if (clip.empty() || clip.size() % frameBytes != 0) Fail("the clip is not whole frames");
  const size_t frames = clip.size() / frameBytes;
  if (mode == "run") {
    const std::vector<uint8_t> out = Run(plugin, width, height, params, clip, 0);
    std::ofstream file(argv[7], std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!file) Fail(std::string("cannot write ") + argv[7]);
    return 0;
  }
  if (mode != "runs") Fail("mode is run or runs");
  const std::vector<uint8_t> got = ReadAll(argv[7]);
  if (got.size() != clip.size()) Fail("the output has another number of frames than the input");
  std::vector<std::vector<uint8_t>> runs;  // runs[k]: the run starting at k
  for (size_t k = 0; k < frames; ++k) runs.push_back(Run(plugin, width, height, params, clip, k));
  int failed = 0;
  for (size_t i = 0; i < frames; ++i) {
    long start = -1;
    for (size_t k = 0; k <= i && start < 0; ++k) {
      if (std::memcmp(&runs[k][(i - k) * frameBytes], &got[i * frameBytes], frameBytes) == 0) start = long(k);
    }
    std::printf("frame %zu: %s%ld\n", i, start < 0 ? "no unbroken run ends here " : "run from ", start);
    if (start < 0) failed = 1;
  }
  return failed;
}
