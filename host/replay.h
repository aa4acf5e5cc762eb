// SPDX-License-Identifier: LGPL-2.1-or-later
// Scripted sessions: the host's part played line by line from a text script, against the
// built-in filter or a loaded module, with the frames read from and written to files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvento::host {

struct ScriptCommand {
  enum Kind { kSize, kSet, kStatus, kQuery, kFrame, kMessage, kInit, kExit } kind;
  int line;  // 1-based line in the script
  // kSize: width, height, pitch. kSet: setting (track index, or kCheckSetting + check
  // index), value. kStatus/kQuery: frame, flags/answer. kFrame: frame. kMessage: number.
  int32_t a = 0;
  int32_t b = 0;
  int32_t c = 0;
};

// Settings names map to track indices 0..5; the check box is kCheckSetting + its index.
constexpr int32_t kCheckSetting = 100;

struct Script {
  std::vector<ScriptCommand> commands;
};

// Parses and checks the whole script. On failure returns nullopt and sets `error` to
// "NAME:LINE: what is wrong".
std::optional<Script> ParseScript(std::string_view text, const std::string& name, std::string* error);

// Bytes of one frame of the given geometry.
inline size_t FrameBytes(int32_t pitch, int32_t height) {
  return static_cast<size_t>(pitch) * static_cast<size_t>(height) * 6;
}

// What `kalvento replay SCRIPT --in FRAMES --out FRAMES [--log FILE] [--plugin MODULE]`
// names ("-" is standard input or output; an empty log or plugin: none, the built-in filter).
struct ReplayArgs {
  std::string script;
  std::string in;
  std::string out;
  std::string log;
  std::string plugin;
};

// Plays the script. Returns the exit status: 0 when the script ran to its end, 2 for a
// script error, 1 for an input/output failure.
int RunReplay(const ReplayArgs& args, std::FILE* errors);

}  // namespace kalvento::host
