// `kalvento replay` with the speed options applied around the host's replay.
#include "cli/replay_command.h"

#include <algorithm>

#include "cli/engine_options.h"
#include "host/replay.h"

namespace kalvento::host {

int RunReplayCommand(std::vector<std::string> args, std::FILE* errors) {
  EngineOptions options;
  std::string error;
  if (!ExtractEngineOptions(&args, {"--in", "--out", "--log", "--plugin"}, &options, &error) ||
      !TakeEngineDefaults(&options, &error)) {
    std::fprintf(errors, "kalvento replay: %s\n", error.c_str());
    return 2;
  }
  // The built-in engine is chosen only when no --plugin remains among the words; `engine` stays in
  // scope across RunReplay, so what it sets up from `options` lasts the whole replay.
  const bool builtIn = std::find(args.begin(), args.end(), "--plugin") == args.end();
  const Engine engine(options, builtIn, "replay", errors);
  return RunReplay(args, errors);
}

}  // namespace kalvento::host
