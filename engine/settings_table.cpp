// SPDX-License-Identifier: LGPL-2.1-or-later
// The settings' table, and whole numbers as the hosts read them.
#include "engine/settings_table.h"

#include <algorithm>

namespace kalvento::engine {

// A '-' counts as a sign only when something follows it, so "-" alone is one non-digit and is
// refused. "-0" gives 0. Ten digits fit int64_t but may exceed int32_t: "2147483648" is refused,
// "-2147483648" accepted.
std::optional<int32_t> ParseWholeNumber(const std::string& text, int32_t maxDigits) {
  const size_t sign = text.size() > 1 && text[0] == '-' ? 1 : 0;
  const size_t digits = text.size() - sign;
  if (digits == 0 || digits > static_cast<size_t>(std::min(maxDigits, 10))) return std::nullopt;
  int64_t value = 0;  // 10 digits cannot overflow it
  for (size_t i = sign; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  if (sign != 0) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::string SettingSentence(const SettingOption& setting) {
  std::string text = setting.help;
  // The search resumes where the erased "--" was, so "--motion" becomes "motion". The first
  // letter, if lower case, is raised: "non-zero (with --motion 0)" becomes "Non-zero (with motion
  // 0)".
  for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at)) text.erase(at, 2);
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

}  // namespace kalvento::engine
