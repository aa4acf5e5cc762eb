// SPDX-License-Identifier: LGPL-2.1-or-later
// Calls into the DLL through checked_call.S: the stack at the alignment under test, and
// on every return the callee-saved registers, the stack pointer and the direction flag
// checked. A broken convention stops the program with a message naming the call.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace kalvento::dll_loader {

enum class Convention { kCdecl, kStdcall };

// esp mod 16 at the call instruction (0, 4, 8 or 12) for every call from now on.
void SetCallOffset(uint32_t offset);
uint32_t CallOffset();
// Checked calls made so far.
uint32_t CallsChecked();

// Calls `function` with 32-bit arguments; returns eax. `what` names the call in messages.
uint32_t CheckedCall(void* function, std::initializer_list<uint32_t> arguments, Convention convention,
                     const char* what);

template <typename T>
uint32_t Word(T* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

}  // namespace kalvento::dll_loader
