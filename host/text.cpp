// SPDX-License-Identifier: LGPL-2.1-or-later
// Shift-JIS (code page 932) texts of the filter decoded for display.
#include "host/text.h"

#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace kalvento::host {

#if defined(_WIN32)
// Converts in two steps through UTF-16. Each MultiByteToWideChar and WideCharToMultiByte pair
// first asks for the length and then converts. Passing -1 as the length makes both counts include
// the terminating NUL.
std::optional<std::string> ShiftJisToUtf8(const char* text) {
  if (text == nullptr) return std::nullopt;
  // An empty string is returned at once, without calling the converter.
  if (*text == '\0') return std::string();
  // MB_ERR_INVALID_CHARS makes an invalid Shift-JIS sequence fail with 0 rather than be replaced.
  const int wide = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (wide <= 0) return std::nullopt;
  std::vector<wchar_t> utf16(static_cast<size_t>(wide));
  MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, text, -1, utf16.data(), wide);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::nullopt;
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), -1, out.data(), bytes, nullptr, nullptr);
  out.resize(static_cast<size_t>(bytes) - 1);  // drop the terminator
  return out;
}
#else
std::optional<std::string> ShiftJisToUtf8(const char* text) {
  if (text == nullptr) return std::nullopt;
  // A converter is opened on each call and closed before any later return.
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::vector<char> in(text, text + std::strlen(text));
  // One input byte decodes to at most three UTF-8 bytes (a single-byte half-width katakana does),
  // so three per byte plus slack always fits.
  std::string out(in.size() * 3 + 4, '\0');
  char* inPtr = in.data();
  size_t inLeft = in.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  const size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  // An invalid or incomplete sequence fails the whole string rather than giving a partial result.
  if (result == static_cast<size_t>(-1) || inLeft != 0) return std::nullopt;
  // outLeft is the unused tail, so this keeps exactly the bytes written.
  out.resize(out.size() - outLeft);
  return out;
}
#endif

}  // namespace kalvento::host
