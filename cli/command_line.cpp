// SPDX-License-Identifier: LGPL-2.1-or-later
// A command's words parsed with CLI11, the faults put in this program's words.
#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>

namespace kalvento::cli {

struct CommandLine::Bound {
  CLI::Option* option;
  std::optional<std::string>* value;  // a value option
  bool* given;                        // a flag
  std::vector<std::string>* values;   // a repeatable value option
  std::vector<std::string> names;     // "-o", "--output"
};

CommandLine::CommandLine() : app_(std::make_unique<CLI::App>()) {
  app_->set_help_flag();  // -h and --help are found here, before CLI11 sees the words
  app_->allow_extras();   // words that are not options, and unknown options, are left over
}

CommandLine::~CommandLine() = default;

namespace {

std::vector<std::string> Names(const std::string& names) {
  std::vector<std::string> split;
  size_t start = 0;
  for (size_t comma; (comma = names.find(',', start)) != std::string::npos; start = comma + 1) {
    split.push_back(names.substr(start, comma - start));
  }
  split.push_back(names.substr(start));
  return split;
}

bool IsOption(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

}  // namespace

void CommandLine::Value(const std::string& names, std::optional<std::string>* value) {
  CLI::Option* option = app_->add_option(names)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  bound_.push_back({option, value, nullptr, nullptr, Names(names)});
}

void CommandLine::Values(const std::string& names, std::vector<std::string>* values) {
  CLI::Option* option = app_->add_option(names)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  bound_.push_back({option, nullptr, nullptr, values, Names(names)});
}

void CommandLine::Flag(const std::string& names, bool* given) {
  CLI::Option* option = app_->add_flag(names);
  bound_.push_back({option, nullptr, given, nullptr, Names(names)});
}

CommandLine::Result CommandLine::Parse(const std::vector<std::string>& args, std::vector<std::string>* words,
                                       std::string* error) {
  auto named = [this](const std::string& word) -> const Bound* {
    for (const Bound& bound : bound_) {
      if (std::find(bound.names.begin(), bound.names.end(), word) != bound.names.end()) return &bound;
    }
    return nullptr;
  };
  // Help wins over every other fault; a flag given a value is refused here, as CLI11
  // would take "--flag=true" for the flag.
  for (size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
    const std::string& word = args[i];
    if (word == "-h" || word == "--help") return kHelp;
    const size_t equals = word.find('=');
    const Bound* bound = named(word.substr(0, equals));
    if (bound == nullptr) continue;
    if (bound->given != nullptr && equals != std::string::npos && word.rfind("--", 0) == 0) {
      *error = "option " + word.substr(0, equals) + " takes no value";
      return kError;
    }
    if ((bound->value != nullptr || bound->values != nullptr) && equals == std::string::npos) {
      ++i;  // its value, whatever it looks like
    }
  }

  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app_->parse(reversed);
  } catch (const CLI::ArgumentMismatch& mismatch) {
    // The one mismatch left: a value option at the end of the words, or with "=" and nothing after.
    const std::string what = mismatch.what();
    *error = "option " + what.substr(0, what.find(':')) + " needs a value";
    return kError;
  } catch (const CLI::ParseError& fault) {
    *error = fault.what();
    return kError;
  }

  words->clear();
  bool optionsEnded = false;
  for (const std::string& word : app_->remaining()) {
    if (!optionsEnded && word == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && IsOption(word)) {
      *error = "unknown option '" + word + "'";
      return kError;
    } else {
      words->push_back(word);
    }
  }
  for (const Bound& bound : bound_) {
    const std::vector<std::string>& results = bound.option->results();
    if (bound.values != nullptr) {
      bound.values->assign(results.begin(), results.end());
      continue;
    }
    if (bound.option->count() > 1) {
      *error = "option " + bound.names.back() + " is given twice";
      if (bound.value != nullptr && results.size() > 1) *error += " ('" + results[0] + "' and '" + results[1] + "')";
      *error += "; give it once";
      return kError;
    }
    if (bound.option->count() == 0) continue;
    if (bound.value != nullptr) *bound.value = results.empty() ? std::string() : results[0];
    if (bound.given != nullptr) *bound.given = true;
  }
  return kParsed;
}

std::optional<int32_t> ParseIntegerOption(const IntegerOption& option, const std::string& text, std::string* error) {
  const std::string range = std::to_string(option.minimum) + ".." + std::to_string(option.maximum);
  const std::optional<int32_t> number = ParseWholeNumber(text, option.maxDigits);
  const bool inRange = number && *number >= option.minimum && *number <= option.maximum;
  if (inRange) return number;
  if (number && option.rangeMessage) {
    *error = std::string(option.name) + " must be " + range + ", got " + text;
  } else {
    *error = std::string(option.name) + " must be a whole number " + range + ", got '" + text + "'";
  }
  return std::nullopt;
}

}  // namespace kalvento::cli
