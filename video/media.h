// SPDX-License-Identifier: LGPL-2.1-or-later
// The parts of the program that go through FFmpeg's libraries: reading and writing media
// files other than Y4M, and encoding PNG pictures. Builds without FFmpeg (Windows, 32-bit,
// fuzzing) get versions that refuse with a clear message.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "video/frame_io.h"
#include "video/picture.h"

namespace kalvento::video {

// Whether this build has FFmpeg.
bool HaveMedia();

// Opens a media file by name, or reads one from `stream` (standard input) when it is not
// nullptr. The video stream is decoded up to its first frame, which fixes the layout.
std::unique_ptr<FrameSource> OpenMediaSource(const std::string& path, std::FILE* stream, const SourceOptions& options,
                                             std::string* error);

// Opens a media output, picking the container from the extension of `path`.
std::unique_ptr<FrameSink> OpenMediaSink(const std::string& path, FrameSource& source, const SinkOptions& options,
                                         std::string* error);

// Encodes `image` as the bytes of a PNG file.
bool EncodePng(const RgbImage& image, std::string* png, std::string* error);

}  // namespace kalvento::video
