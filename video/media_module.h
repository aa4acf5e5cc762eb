// SPDX-License-Identifier: LGPL-2.1-or-later
// The media module: FFmpeg's part of the program (media_ffmpeg.cpp) built as a module of
// its own, which the program loads only when a run needs it (a media input or output, a
// PNG picture). A Y4M run so never loads FFmpeg's libraries and their dependencies,
// which take longer to load than a short clip takes to denoise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "video/frame_io.h"
#include "video/picture.h"

namespace kalvento::video {

// The module's functions of media.h, as the loader finds them.
struct MediaEntryPoints {
  uint32_t size;  // sizeof(MediaEntryPoints) of the module: a stale module is refused
  std::unique_ptr<FrameSource> (*openSource)(const std::string& path, std::FILE* stream, const SourceOptions& options,
                                             std::string* error);
  std::unique_ptr<FrameSink> (*openSink)(const std::string& path, FrameSource& source, const SinkOptions& options,
                                         std::string* error);
  bool (*encodePng)(const RgbImage& image, std::string* png, std::string* error);
};

// The module's one entry point, looked up by this name.
#define KALVENTO_MEDIA_ENTRY "KalventoMediaEntryPoints"
extern "C" const MediaEntryPoints* KalventoMediaEntryPoints();

}  // namespace kalvento::video
