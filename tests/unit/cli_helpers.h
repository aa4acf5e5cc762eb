// SPDX-License-Identifier: LGPL-2.1-or-later
// Running `kalvento` with arguments and standard input, and making small Y4M clips.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "run_program.h"

namespace kalvento::testing {

struct Outcome {
  int status;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs the program with `args` (after the program's name), `input` on standard input.
inline Outcome Kalvento(const std::vector<std::string>& args, const std::string& input = "") {
  TempDir io;
  WriteFile(io.path() / "in", input);
  std::vector<std::string> argv = {KALVENTO_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  const int status =
      RunProgram(argv, (io.path() / "err").string(), (io.path() / "in").string(), (io.path() / "out").string());
  return {status, ReadFile(io.path() / "out"), ReadFile(io.path() / "err")};
}

// A stream: the header line (without its newline), then each frame after a plain FRAME line.
inline std::string Y4m(const std::string& header, const std::vector<std::string>& frames) {
  std::string bytes = header + "\n";
  for (const std::string& frame : frames) bytes += "FRAME\n" + frame;
  return bytes;
}

// `bytes` random bytes, the same on every platform for a seed.
inline std::string RandomBytes(size_t bytes, uint32_t seed) {
  std::mt19937 random(seed);
  std::string text(bytes, '\0');
  for (char& c : text) c = static_cast<char>(random() & 0xff);
  return text;
}

// The names of the files in a folder.
inline std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

}  // namespace kalvento::testing

// Skips the test with `reason`, and says so on a line of its own that the test scripts
// gather ("SKIPPED: reason").
#define SKIP_BECAUSE(reason)                \
  do {                                      \
    std::printf("SKIPPED: %s\n", (reason)); \
    GTEST_SKIP() << (reason);               \
  } while (false)
