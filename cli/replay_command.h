// `kalvento replay` on the command line: the host's replay with --threads and --cpu.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kalvento::host {

// Takes --threads and --cpu out of `args` (the words after "replay"), applies them for the
// run and plays the script (RunReplay). Returns the exit status; a bad value of either
// option is a usage error (2).
int RunReplayCommand(std::vector<std::string> args, std::FILE* errors);

}  // namespace kalvento::host
