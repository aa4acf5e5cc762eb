// SPDX-License-Identifier: LGPL-2.1-or-later
// --threads and --cpu, shared by `kalvento denoise` and `kalvento replay`: how many threads
// work on a frame and the highest instruction set the kernels may use, with defaults from
// the environment (KALVENTO_THREADS, KALVENTO_CPU) so that tests can run a whole command
// at one level.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/engine_names.h"
#include "dsp/cpu.h"
#include "engine/thread_pool.h"

namespace kalvento::cli {

struct EngineOptions {
  std::optional<int32_t> threads;  // 1..kMaxThreads; default: every core
  std::optional<CpuLevel> cpu;     // default: what the processor has
  bool cpuGiven = false;           // --cpu was on the command line (not only in the environment)
};

// Reads the value of --threads or --cpu into `options`; false with `error` set (a usage
// error naming `option`) when the value is not one.
bool ParseThreadsValue(const std::string& option, const std::string& value, EngineOptions* options, std::string* error);
bool ParseCpuValue(const std::string& option, const std::string& value, EngineOptions* options, std::string* error);

// Fills what the command line left unset from KALVENTO_THREADS and KALVENTO_CPU; false
// with `error` set when one of them holds a value that is not one.
bool TakeEngineDefaults(EngineOptions* options, std::string* error);

// Takes --threads N and --cpu LEVEL (also --threads=N, --cpu=LEVEL) out of `args`, which
// are the words of a command whose options `valueOptions` take a value (those values are
// stepped over, not read as options). False with `error` set on a bad value.
bool ExtractEngineOptions(std::vector<std::string>* args, const std::vector<std::string>& valueOptions,
                          EngineOptions* options, std::string* error);

// The help lines of the two options.
std::string EngineOptionsHelp();

// Applies the options while it lives: chooses the instruction set, starts the pool and,
// for the built-in filter driven through its table, gives both to the module's instance
// (before its InitFilter, which fills its kernel table). Puts back the module's defaults
// when it goes. A filter loaded from a module keeps its own defaults: the module keeps to
// the host's calling thread.
class Engine {
 public:
  // `notes` receives the note that a level was capped to what the processor has (when it
  // was asked for with --cpu); nullptr for none.
  Engine(const EngineOptions& options, bool builtInFilter, const char* command, std::FILE* notes);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  int32_t threads() const { return threads_; }
  CpuLevel level() const { return level_; }
  // The pool, shared by the filter's bands and the program's own work.
  ThreadPool& pool() { return *pool_; }
  // The filter's band runner over the pool.
  BandRunner bands() const { return FilterBands(pool_.get()); }

 private:
  int32_t threads_;
  CpuLevel level_;
  bool builtIn_;
  std::unique_ptr<ThreadPool> pool_;
};

}  // namespace kalvento::cli
