// SPDX-License-Identifier: LGPL-2.1-or-later
// Running the kalvento program from tests, and small file helpers.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The emulator that starts this build's programs where the machine cannot run them
// itself (qemu-i386 for the 32-bit build): its words separated by '|', or empty.
#ifndef KALVENTO_PROGRAM_LAUNCHER
#define KALVENTO_PROGRAM_LAUNCHER ""
#endif

namespace kalvento::testing {

// The launcher's words; none where the programs run directly.
inline std::vector<std::string> LauncherWords() {
  std::vector<std::string> words;
  std::istringstream text(KALVENTO_PROGRAM_LAUNCHER);
  for (std::string word; std::getline(text, word, '|');) {
    if (!word.empty()) words.push_back(word);
  }
  return words;
}

// Whether this build's programs run under an emulator (CMAKE_CROSSCOMPILING_EMULATOR,
// qemu-i386 in the m32-qemu preset), some twenty times slower: heavy tests run on less.
// KALVENTO_TESTS_AS_EMULATED=1 runs those lighter cases natively, to check them.
inline bool UnderEmulator() {
  const char* forced = std::getenv("KALVENTO_TESTS_AS_EMULATED");
  return !LauncherWords().empty() || (forced != nullptr && std::string(forced) == "1");
}

// Whether the heavy tests run on less: under an emulator, and in a build under the
// sanitizers (several times slower, and on two cores over a fifth of the timeout with the
// full cases). The plain native build keeps the full cases.
inline bool HeavyTestsOnLess() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return UnderEmulator();
#endif
}

// The kalvento program as a shell command's first words, quoted, behind its launcher.
inline std::string ProgramCommand() {
  std::string command;
  std::vector<std::string> words = LauncherWords();
  words.push_back(KALVENTO_PROGRAM);
  for (const std::string& word : words) {
    command += command.empty() ? "'" : " '";
    for (const char c : word) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += "'";
  }
  return command;
}

// Replaces this (forked) process with argv; the kalvento program starts behind its launcher.
[[noreturn]] inline void Exec(std::vector<std::string> argv) {
  if (!argv.empty() && argv[0] == KALVENTO_PROGRAM) {
    const std::vector<std::string> launcher = LauncherWords();
    argv.insert(argv.begin(), launcher.begin(), launcher.end());
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kalvento-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path.string(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path.string(), std::ios::binary) << bytes;
}

// Runs argv with standard input from `stdinPath` (or /dev/null) and standard error into
// `stderrPath` (or /dev/null); returns the exit status, or -1 if it did not exit.
inline int RunProgram(const std::vector<std::string>& argv, const std::string& stderrPath = "/dev/null",
                      const std::string& stdinPath = "/dev/null", const std::string& stdoutPath = "/dev/null") {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(stdinPath.c_str(), "rb", stdin) || !freopen(stdoutPath.c_str(), "wb", stdout) ||
        !freopen(stderrPath.c_str(), "wb", stderr)) {
      _exit(127);
    }
    Exec(argv);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A program started with a pipe on its standard input, for tests that feed it in parts
// or interrupt it while it waits.
struct FedProgram {
  pid_t pid;
  int input;  // the pipe's writing end; the test closes it
};

inline FedProgram StartWithInputPipe(const std::vector<std::string>& argv, const std::string& stderrPath) {
  int fds[2] = {-1, -1};
  if (pipe(fds) != 0) return {-1, -1};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[0], 0);
    close(fds[0]);
    close(fds[1]);
    if (!freopen(stderrPath.c_str(), "wb", stderr)) _exit(127);
    Exec(argv);
  }
  close(fds[0]);
  return {pid, fds[1]};
}

// Waits for `pid`; its exit status, or -1 when a signal ended it.
inline int WaitForExit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kalvento::testing
