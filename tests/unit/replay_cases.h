// SPDX-License-Identifier: LGPL-2.1-or-later
// The golden replay cases under tests/replay: their names, and the text a run of one is
// compared with (exit status, the log, a digest of each frame written).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/replay.h"
#include "run_program.h"

namespace kalvento::testing {

inline const std::filesystem::path kReplayCases = std::filesystem::path(KALVENTO_SOURCE_DIR) / "tests" / "replay";

inline std::vector<std::string> ReplayCaseNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(kReplayCases)) {
    if (entry.path().extension() == ".script") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string Digest(const std::string& bytes, size_t offset, size_t size) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (size_t i = offset; i < offset + size; ++i) {
    hash ^= static_cast<uint8_t>(bytes[i]);
    hash *= 0x100000001b3ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Frame sizes in output order, from the script's own geometry commands.
inline std::vector<size_t> ReplayFrameSizes(const std::string& name) {
  std::string error;
  const auto parsed = host::ParseScript(ReadFile(kReplayCases / (name + ".script")), name, &error);
  EXPECT_TRUE(parsed) << error;
  std::vector<size_t> sizes;
  size_t current = 0;
  if (!parsed) return sizes;
  for (const auto& command : parsed->commands) {
    if (command.kind == host::ScriptCommand::kSize) current = host::FrameBytes(command.c, command.b);
    if (command.kind == host::ScriptCommand::kFrame) sizes.push_back(current);
  }
  return sizes;
}

// The case's input frames: its .in file, or an empty file written into `dir`.
inline std::filesystem::path ReplayInput(const std::string& name, const std::filesystem::path& dir) {
  const std::filesystem::path input = kReplayCases / (name + ".in");
  if (std::filesystem::exists(input)) return input;
  WriteFile(dir / "empty", "");
  return dir / "empty";
}

// What a run gave, in the form of the case's .expect file.
inline std::string ReplayOutcome(const std::string& name, int status, const std::filesystem::path& log,
                                 const std::filesystem::path& out) {
  std::ostringstream actual;
  actual << "exit " << status << "\n" << ReadFile(log);
  if (status == 0) {
    const std::string frames = ReadFile(out);
    size_t offset = 0;
    int index = 0;
    for (size_t size : ReplayFrameSizes(name)) {
      if (offset + size > frames.size()) {
        actual << "output shorter than its frames\n";
        return actual.str();
      }
      actual << "frame " << index++ << " " << size << " " << Digest(frames, offset, size) << "\n";
      offset += size;
    }
    if (offset != frames.size()) actual << "output longer than its frames\n";
  }
  return actual.str();
}

}  // namespace kalvento::testing
