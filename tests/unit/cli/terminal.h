// SPDX-License-Identifier: LGPL-2.1-or-later
// Running `kalvento` with one of its standard streams on a pseudo-terminal, as when a
// person types the command; the other two go to files.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "run_program.h"

namespace kalvento::testing {

struct TerminalRun {
  int status;            // the exit status, -1 when a signal ended it
  std::string terminal;  // what the program wrote to the terminal
};

// Runs the program with `args`; standard stream `fd` (0, 1 or 2) is the slave side of a
// new pseudo-terminal, `typed` is typed on it first (a lone "\x04" is Ctrl-D: end of
// input). The other streams come from `inputPath` and go to `outputPath`, `errorPath`.
// Nothing when no pseudo-terminal can be had.
inline std::optional<TerminalRun> RunOnTerminal(const std::vector<std::string>& args, int fd,
                                                const std::string& typed = "",
                                                const std::string& inputPath = "/dev/null",
                                                const std::string& outputPath = "/dev/null",
                                                const std::string& errorPath = "/dev/null") {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return std::nullopt;
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (terminal < 0) return std::nullopt;
  if (!typed.empty() && write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) {
    return std::nullopt;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    if ((fd != 0 && !freopen(inputPath.c_str(), "rb", stdin)) ||
        (fd != 1 && !freopen(outputPath.c_str(), "wb", stdout)) ||
        (fd != 2 && !freopen(errorPath.c_str(), "wb", stderr))) {
      _exit(127);
    }
    dup2(terminal, fd);
    std::vector<std::string> argv = {KALVENTO_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    Exec(argv);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(terminal);
  TerminalRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ""};
  char buffer[4096];
  ssize_t got;
  while ((got = read(master, buffer, sizeof buffer)) > 0) run.terminal.append(buffer, static_cast<size_t>(got));
  close(master);
  return run;
}

}  // namespace kalvento::testing
