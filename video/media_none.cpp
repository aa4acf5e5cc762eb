// SPDX-License-Identifier: LGPL-2.1-or-later
// Builds without FFmpeg: Y4M only, and no pictures.
#include "video/media.h"

namespace kalvento::video {

// Reports no media support; each function below only writes *error and returns failure, never
// touching its other arguments.
bool HaveMedia() { return false; }

// A path of "-" is named "standard input" in the message; the stream and options go unused.
std::unique_ptr<FrameSource> OpenMediaSource(const std::string& path, std::FILE*, const SourceOptions&,
                                             std::string* error) {
  *error = (path == "-" ? std::string("standard input") : path) + ": this build reads only Y4M";
  return nullptr;
}

std::unique_ptr<FrameSink> OpenMediaSink(const std::string& path, FrameSource&, const SinkOptions&,
                                         std::string* error) {
  *error = "this build writes only Y4M: name the output *.y4m or - (got '" + path + "')";
  return nullptr;
}

// The png output string is left as it was; only *error is set.
bool EncodePng(const RgbImage&, std::string*, std::string* error) {
  *error = "this build cannot write PNG pictures (it is built without FFmpeg)";
  return false;
}

}  // namespace kalvento::video
