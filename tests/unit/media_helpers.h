// SPDX-License-Identifier: LGPL-2.1-or-later
// Making small media files with the ffmpeg program and looking into them with ffprobe.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cli_helpers.h"

namespace kalvento::testing {

// ffmpeg quietly, overwriting: the start of a fixture-making command.
inline const std::string kFfmpeg = "ffmpeg -nostdin -loglevel error -y ";

inline bool HaveFfmpegTools() {
  return std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") == 0;
}

// Runs a bash script in `dir` (errors stop it); returns "" or what went wrong.
inline std::string Shell(const std::filesystem::path& dir, const std::string& script) {
  WriteFile(dir / "script.sh", "set -e -o pipefail; cd '" + dir.string() + "'\n" + script);
  const int status = RunProgram({"/bin/bash", (dir / "script.sh").string()}, (dir / "script.err").string());
  return status == 0 ? "" : "script failed: " + script + "\n" + ReadFile(dir / "script.err");
}

// Standard output of a shell command.
inline std::string Output(const std::string& command) {
  std::string text;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    pclose(pipe);
  }
  return text;
}

// ffprobe's value of `entries` (e.g. "stream=codec_name") for stream `stream` ("v:0", "a:0").
inline std::string Probe(const std::filesystem::path& file, const std::string& stream, const std::string& entries) {
  std::string text = Output("ffprobe -v error -select_streams " + stream + " -count_frames -show_entries " + entries +
                            " -of default=noprint_wrappers=1:nokey=1 '" + file.string() + "'");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

// The payload bytes of every packet of a stream, as ffprobe dumps them.
inline std::string PacketBytes(const std::filesystem::path& file, const std::string& stream) {
  return Output("ffprobe -v error -select_streams " + stream + " -show_packets -show_data '" + file.string() +
                "' | awk '/^data=/ { on = 1; next } /^\\[\\/PACKET\\]/ { on = 0 } on'");
}

// Luma PSNR of the "all" row of `kalvento compare`.
inline double LumaPsnr(const std::filesystem::path& reference, const std::filesystem::path& test) {
  const auto run = Kalvento({"compare", reference.string(), test.string()});
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string label;
    double y = 0;
    if (words >> label >> y && label == "all") return y;
  }
  ADD_FAILURE() << "no PSNR: " << run.err;
  return 0;
}

// Whether this FFmpeg has the encoder `name`, asked of the ffmpeg program.
inline bool HaveEncoder(const std::string& name) {
  return std::system(("ffmpeg -hide_banner -encoders 2>/dev/null | awk '{print $2}' | grep -qx -- '" + name + "'").c_str()) ==
         0;
}

}  // namespace kalvento::testing

// Skips a test that needs media files: in builds without FFmpeg, or without its programs.
#define NEEDS_FFMPEG()                                                                       \
  do {                                                                                       \
    if (!KALVENTO_WITH_FFMPEG) GTEST_SKIP() << "built without FFmpeg";                       \
    if (!testing::HaveFfmpegTools()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed"; \
  } while (0)
