// SPDX-License-Identifier: LGPL-2.1-or-later
// media.h in a program whose FFmpeg part is the media module: loads it at the first call
// that needs it, found from the program's own location: beside it (the build folder), or
// in its installed folder relative to the program's (bin/../lib/kalvento), so that an
// installed tree works wherever its prefix is. A program inside the build tree that is not
// beside the module (a test program) falls back on the module where it was built.
#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "video/media.h"
#include "video/media_module.h"

namespace kalvento::video {
namespace {

struct Loaded {
  const MediaEntryPoints* entry = nullptr;
  std::string error;  // why it could not be loaded
};

std::string ProgramFolder() {
  std::vector<char> path(4096);
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return "";
  const std::string program(path.data(), static_cast<size_t>(length));
  const size_t slash = program.rfind('/');
  return slash == std::string::npos ? "" : program.substr(0, slash);
}

const Loaded& Module() {
  static Loaded loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    std::vector<std::string> candidates;
    const std::string folder = ProgramFolder();
    if (!folder.empty()) {
      candidates.push_back(folder + "/" + KALVENTO_MEDIA_MODULE_NAME);
      candidates.push_back(folder + "/" KALVENTO_MEDIA_MODULE_INSTALLED "/" KALVENTO_MEDIA_MODULE_NAME);
    }
    const std::string buildTree = KALVENTO_BUILD_TREE;
    if (folder.empty() || folder == buildTree || folder.rfind(buildTree + "/", 0) == 0) {
      candidates.push_back(KALVENTO_MEDIA_MODULE_BUILT);
    }
    for (const std::string& path : candidates) {
      if (access(path.c_str(), F_OK) != 0) continue;
      // The module resolves the few functions of this program it calls (StopSignal, the
      // Y4M colourspace names) against the program, which exports them.
      void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        const char* why = dlerror();
        loaded.error = "cannot load " + path + ": " + (why != nullptr ? why : "unknown error");
        return;
      }
      using EntryFn = const MediaEntryPoints* (*)();
      auto entry = reinterpret_cast<EntryFn>(dlsym(handle, KALVENTO_MEDIA_ENTRY));
      const MediaEntryPoints* points = entry != nullptr ? entry() : nullptr;
      if (points == nullptr || points->size != sizeof(MediaEntryPoints)) {
        loaded.error = path + " is not this program's media module (rebuild it)";
        return;  // never unloaded: harmless, and what it made may still be alive
      }
      loaded.entry = points;
      return;
    }
    loaded.error = std::string("the media module ") + KALVENTO_MEDIA_MODULE_NAME + " is missing (looked for";
    for (size_t i = 0; i < candidates.size(); ++i) loaded.error += (i == 0 ? " " : ", ") + candidates[i];
    loaded.error += ")";
  });
  return loaded;
}

}  // namespace

bool HaveMedia() { return true; }

std::unique_ptr<FrameSource> OpenMediaSource(const std::string& path, std::FILE* stream, const SourceOptions& options,
                                             std::string* error) {
  const Loaded& module = Module();
  if (module.entry == nullptr) {
    *error = (path == "-" ? std::string("standard input") : path) + ": media files need FFmpeg: " + module.error;
    return nullptr;
  }
  return module.entry->openSource(path, stream, options, error);
}

std::unique_ptr<FrameSink> OpenMediaSink(const std::string& path, FrameSource& source, const SinkOptions& options,
                                         std::string* error) {
  const Loaded& module = Module();
  if (module.entry == nullptr) {
    *error = "cannot write '" + path + "': media files need FFmpeg: " + module.error;
    return nullptr;
  }
  return module.entry->openSink(path, source, options, error);
}

bool EncodePng(const RgbImage& image, std::string* png, std::string* error) {
  const Loaded& module = Module();
  if (module.entry == nullptr) {
    *error = "cannot encode a PNG picture: " + module.error;
    return false;
  }
  return module.entry->encodePng(image, png, error);
}

}  // namespace kalvento::video
