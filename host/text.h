// SPDX-License-Identifier: LGPL-2.1-or-later
// Text conversions the host needs: the filter's texts are Shift-JIS (code page 932).
#pragma once

#include <optional>
#include <string>

namespace kalvento::host {

// Decodes a NUL-terminated Shift-JIS string to UTF-8; nullopt when it is not valid
// Shift-JIS or no decoder is available.
std::optional<std::string> ShiftJisToUtf8(const char* text);

}  // namespace kalvento::host
