// SPDX-License-Identifier: LGPL-2.1-or-later
// --threads and --cpu: parsing, environment defaults, and applying them for one command.
#include "cli/engine_options.h"

#include <cstdlib>

#include "cli/command_line.h"
#include "plugin/entry_points.h"

namespace kalvento::cli {

namespace {

// Only the wording of ParseCpuValue's usage error; ParseCpuLevel alone decides which names are
// accepted, so this list must follow any change to those names.
const char kLevels[] = "none, sse2, avx2 or avx512";

}  // namespace

bool ParseThreadsValue(const std::string& option, const std::string& value, EngineOptions* options,
                       std::string* error) {
  // Four digits at the most: "00008" is refused like any other bad value.
  const IntegerOption threads{.name = option.c_str(), .minimum = 1, .maximum = kMaxThreads, .maxDigits = 4};
  const std::optional<int32_t> number = ParseIntegerOption(threads, value, error);
  if (!number) return false;
  options->threads = *number;
  return true;
}

bool ParseCpuValue(const std::string& option, const std::string& value, EngineOptions* options, std::string* error) {
  // options->cpu is written only after ParseCpuLevel accepts the value, so a bad value leaves an
  // earlier setting untouched.
  CpuLevel level = CpuLevel::kNone;
  if (!ParseCpuLevel(value.c_str(), &level)) {
    *error = option + " must be " + kLevels + ", got '" + value + "'";
    return false;
  }
  options->cpu = level;
  return true;
}

bool TakeEngineDefaults(EngineOptions* options, std::string* error) {
  const char* threads = std::getenv("KALVENTO_THREADS");
  // Values from the command line win: a variable is read only for a field still unset, and an
  // empty variable counts as unset. With --threads 4 and KALVENTO_THREADS=8, threads stays 4.
  if (!options->threads && threads != nullptr && *threads != '\0' &&
      !ParseThreadsValue("KALVENTO_THREADS", threads, options, error)) {
    return false;
  }
  const char* cpu = std::getenv("KALVENTO_CPU");
  // cpuGiven stays false here, so the Engine prints no capping note for a level that came only
  // from KALVENTO_CPU.
  if (!options->cpu && cpu != nullptr && *cpu != '\0' && !ParseCpuValue("KALVENTO_CPU", cpu, options, error)) {
    return false;
  }
  return true;
}

bool ExtractEngineOptions(std::vector<std::string>* args, const std::vector<std::string>& valueOptions,
                          EngineOptions* options, std::string* error) {
  std::vector<std::string> rest;
  for (size_t i = 0; i < args->size(); ++i) {
    std::string word = (*args)[i];
    std::optional<std::string> value;
    const size_t equals = word.find('=');
    // Only a word beginning with "--" is split at its first '='. "--cpu=avx2" gives word "--cpu"
    // and value "avx2"; a plain value such as "a=b" stays whole.
    if (word.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = word.substr(equals + 1);
      word.resize(equals);
    }
    if (word == "--threads" || word == "--cpu") {
      if (!value) {
        if (i + 1 >= args->size()) {
          *error = "option " + word + " needs a value";
          return false;
        }
        // The next word is taken as the value even when it begins with "--".
        value = (*args)[++i];
      }
      if (word == "--threads" ? !ParseThreadsValue(word, *value, options, error)
                              : !ParseCpuValue(word, *value, options, error)) {
        return false;
      }
      if (word == "--cpu") options->cpuGiven = true;
      continue;
    }
    // The untouched word is kept, with its "=value" if it had one.
    rest.push_back((*args)[i]);
    for (const std::string& takesValue : valueOptions) {
      // Stepping over the value stops a word such as "--cpu", given as another option's value,
      // from being read as an engine option. An inline "=value" has no separate word to step over.
      if (!value && word == takesValue && i + 1 < args->size()) {
        rest.push_back((*args)[++i]);
        break;
      }
    }
  }
  *args = std::move(rest);
  return true;
}

std::string EngineOptionsHelp() {
  return "  --threads N            threads working on each frame, 1.." + std::to_string(kMaxThreads) +
         "; default: every core (" + std::to_string(CoreCount()) +
         " here).\n"
         "                         With 2 or more, reading and writing also run beside the filter\n"
         "  --cpu LEVEL            the highest instruction set used: none, sse2, avx2 or avx512;\n"
         "                         default: the best this processor has (" +
         std::string(CpuLevelName(DetectedCpuLevel())) +
         " here)\n"
         "                         KALVENTO_THREADS and KALVENTO_CPU in the environment set the defaults\n";
}

Engine::Engine(const EngineOptions& options, bool builtInFilter, const char* command, std::FILE* notes)
    : threads_(options.threads ? *options.threads : CoreCount()), level_(DetectedCpuLevel()), builtIn_(builtInFilter) {
  if (options.cpu) {
    // The comparison relies on the enum's order. A level above the detected one is ignored rather
    // than refused: --cpu avx512 on an avx2 processor runs at avx2.
    if (static_cast<int32_t>(*options.cpu) > static_cast<int32_t>(level_)) {
      if (notes != nullptr && options.cpuGiven) {
        std::fprintf(notes, "kalvento %s: note: this processor has no %s; using %s\n", command,
                     CpuLevelName(*options.cpu), CpuLevelName(level_));
      }
    } else {
      level_ = *options.cpu;
    }
  }
#if !KALVENTO_HAVE_THREADS
  // Without thread support the pool always gets one thread, whatever was asked.
  threads_ = 1;
#endif
  pool_ = std::make_unique<ThreadPool>(threads_);
  // bands() wraps pool_, so the pool must be created before this call.
  if (builtIn_) SetModuleEngine(level_, bands());
}

Engine::~Engine() {
  // The destructor body runs before pool_ is destroyed, so the module drops this pool's band
  // runner while the pool still exists.
  if (builtIn_) SetModuleEngine(CpuLevel::kAvx512, BandRunner{});
}

}  // namespace kalvento::cli
