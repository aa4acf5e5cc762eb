// SPDX-License-Identifier: LGPL-2.1-or-later
// The words of one command parsed with CLI11 into plain strings, with this program's
// conventions and messages: -oFILE, --name=VALUE, -- ends the options, an option given
// twice is an error, -h and --help ask for the command's help.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/engine_names.h"
#include "engine/settings_table.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace kalvento::cli {

class CommandLine {
 public:
  CommandLine();
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // An option that takes a value, by its names: "-o,--output". The value is kept as
  // given (the command checks it); unset when the option is not given.
  void Value(const std::string& names, std::optional<std::string>* value);
  // An option without a value: set to true when given.
  void Flag(const std::string& names, bool* given);
  // An option that takes a value and may be given any number of times: its values in
  // the order given.
  void Values(const std::string& names, std::vector<std::string>* values);

  enum Result { kParsed, kHelp, kError };
  // Parses the words after the command's name. The words that are not options (in their
  // order) go to `words`. kError sets `error` to one sentence naming the word at fault:
  // "unknown option '--x'", "option --y needs a value", "option --q takes no value",
  // "option --z is given twice ('1' and '2')". kHelp: -h or --help stands among the
  // options (it wins over any other fault).
  Result Parse(const std::vector<std::string>& args, std::vector<std::string>* words, std::string* error);

 private:
  struct Bound;
  std::unique_ptr<CLI::App> app_;
  std::vector<Bound> bound_;
};

// ParseWholeNumber (engine/settings_table.h): every integer option of the program is read by
// that one rule; ParseIntegerOption adds the range.
using engine::ParseWholeNumber;

// An option that takes a whole number, and its range.
struct IntegerOption {
  const char* name;  // "--crf", as the message names it
  int32_t minimum;
  int32_t maximum;
  // A whole number outside the range is refused with the range alone, "--luma-strength
  // must be 1..100, got 0" (the settings), rather than as a bad value.
  bool rangeMessage = false;
  int32_t maxDigits = 10;  // see ParseWholeNumber
};

// `text` as `option`'s value, or nullopt with `error` set to one of
// "--crf must be a whole number 0..63, got 'x'" (not a whole number; or out of range
// without rangeMessage) or "--luma-strength must be 1..100, got 0" (out of range, with
// rangeMessage; the text as given).
std::optional<int32_t> ParseIntegerOption(const IntegerOption& option, const std::string& text, std::string* error);

// Usage errors exit with 2, input and output errors with 1.
constexpr int kExitDone = 0;
constexpr int kExitIoError = 1;
constexpr int kExitUsage = 2;

}  // namespace kalvento::cli
