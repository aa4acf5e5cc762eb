// SPDX-License-Identifier: LGPL-2.1-or-later
// The replay script parser on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/replay.h"

// Feeds arbitrary bytes to ParseScript as text named "fuzz", trapping when a refused script's
// error does not start with "fuzz:" or a parsed size command breaks its bounds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto script = kalvento::host::ParseScript(text, "fuzz", &error);
  if (!script && error.rfind("fuzz:", 0) != 0) __builtin_trap();  // every error names its line
  if (script) {
    for (const auto& command : script->commands) {
      // A size command needs non-negative a and b and c no less than a; a=4, c=3 traps.
      if (command.kind == kalvento::host::ScriptCommand::kSize &&
          (command.a < 0 || command.b < 0 || command.c < command.a)) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
