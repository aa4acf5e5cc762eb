// SPDX-License-Identifier: LGPL-2.1-or-later
// The one rule by which every whole-number option is read: its syntax, its range and the
// two wordings of a refusal.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "cli/command_line.h"

namespace kalvento {
namespace {

using cli::IntegerOption;
using cli::ParseIntegerOption;

TEST(IntegerOption, ReadsWholeNumbersInRangeAndRefusesTheRestInTheRightWords) {
  const IntegerOption crf{.name = "--crf", .minimum = 0, .maximum = 63};
  const IntegerOption stream{.name = "--stream", .minimum = 0, .maximum = INT32_MAX};
  const IntegerOption signedFull{.name = "--any", .minimum = INT32_MIN, .maximum = INT32_MAX};
  const IntegerOption luma{.name = "--luma-strength", .minimum = 1, .maximum = 100, .rangeMessage = true};
  const IntegerOption threads{.name = "--threads", .minimum = 1, .maximum = 256, .maxDigits = 4};
  struct Case {
    const IntegerOption& option;
    std::string text;
    std::optional<int32_t> value;
    std::string error;  // when refused
  };
  const Case cases[] = {
      // Bounds, both ends, and one past each.
      {crf, "0", 0, ""},
      {crf, "63", 63, ""},
      {crf, "64", std::nullopt, "--crf must be a whole number 0..63, got '64'"},
      {crf, "-1", std::nullopt, "--crf must be a whole number 0..63, got '-1'"},
      {stream, "2147483647", INT32_MAX, ""},
      {stream, "2147483648", std::nullopt, "--stream must be a whole number 0..2147483647, got '2147483648'"},
      {signedFull, "-2147483648", INT32_MIN, ""},
      {signedFull, "-2147483649", std::nullopt,
       "--any must be a whole number -2147483648..2147483647, got '-2147483649'"},
      // Signs: a leading '-' only, and "-0" is 0.
      {crf, "-0", 0, ""},
      {crf, "+5", std::nullopt, "--crf must be a whole number 0..63, got '+5'"},
      {crf, "-", std::nullopt, "--crf must be a whole number 0..63, got '-'"},
      {crf, "--5", std::nullopt, "--crf must be a whole number 0..63, got '--5'"},
      // Nothing but digits: no spaces, exponent, hexadecimal or fraction.
      {crf, "", std::nullopt, "--crf must be a whole number 0..63, got ''"},
      {crf, " 5", std::nullopt, "--crf must be a whole number 0..63, got ' 5'"},
      {crf, "5 ", std::nullopt, "--crf must be a whole number 0..63, got '5 '"},
      {crf, "1e1", std::nullopt, "--crf must be a whole number 0..63, got '1e1'"},
      {crf, "0x1", std::nullopt, "--crf must be a whole number 0..63, got '0x1'"},
      {crf, "1.0", std::nullopt, "--crf must be a whole number 0..63, got '1.0'"},
      // Overlong: ten digits at the most (the sign aside), leading zeros counted, whatever the value.
      {crf, "0000000018", 18, ""},
      {crf, "00000000018", std::nullopt, "--crf must be a whole number 0..63, got '00000000018'"},
      {signedFull, "-0000000001", -1, ""},
      {signedFull, "-00000000001", std::nullopt,
       "--any must be a whole number -2147483648..2147483647, got '-00000000001'"},
      {threads, "0256", 256, ""},
      {threads, "00008", std::nullopt, "--threads must be a whole number 1..256, got '00008'"},
      {threads, "257", std::nullopt, "--threads must be a whole number 1..256, got '257'"},
      // A setting: out of its range it says the range alone, with the text as given; what
      // is no whole number (or beyond int32_t) is refused as such.
      {luma, "100", 100, ""},
      {luma, "0", std::nullopt, "--luma-strength must be 1..100, got 0"},
      {luma, "0000", std::nullopt, "--luma-strength must be 1..100, got 0000"},
      {luma, "-5", std::nullopt, "--luma-strength must be 1..100, got -5"},
      {luma, "2147483647", std::nullopt, "--luma-strength must be 1..100, got 2147483647"},
      {luma, "9999999999", std::nullopt, "--luma-strength must be a whole number 1..100, got '9999999999'"},
      {luma, "x", std::nullopt, "--luma-strength must be a whole number 1..100, got 'x'"},
      {luma, "", std::nullopt, "--luma-strength must be a whole number 1..100, got ''"},
  };
  for (const Case& c : cases) {
    std::string error = "untouched";
    const std::optional<int32_t> value = ParseIntegerOption(c.option, c.text, &error);
    EXPECT_EQ(value, c.value) << c.option.name << " '" << c.text << "'";
    EXPECT_EQ(error, c.value ? "untouched" : c.error) << c.option.name << " '" << c.text << "'";
  }
}

}  // namespace
}  // namespace kalvento
