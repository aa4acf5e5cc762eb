// SPDX-License-Identifier: LGPL-2.1-or-later
#include "checked_call.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kalvento::dll_loader {
namespace {

// The record checked_call.S reads and fills; offsets listed there.
struct CallRecord {
  uint32_t function;
  const uint32_t* arguments;
  uint32_t count;
  uint32_t offset;
  uint32_t pops;
  uint32_t eax, edx, ebx, esi, edi, ebp;
  uint32_t espAfter;
  uint32_t eflags;
  uint32_t espExpected;
};
// Fourteen 4-byte fields make 56 bytes. This holds only where a pointer is 32 bits wide, as in the
// 32-bit process that runs these calls.
static_assert(sizeof(CallRecord) == 56);

// What checked_call.S puts in the callee-saved registers before the call.
constexpr uint32_t kEbx = 0x6b610b01, kEsi = 0x6b610501, kEdi = 0x6b610d01, kEbp = 0x6b610e01;
// Bit 10 of EFLAGS is the direction flag. A callee must return with it clear.
constexpr uint32_t kDirectionFlag = 1u << 10;

uint32_t g_offset = 0;
uint32_t g_calls = 0;

}  // namespace

extern "C" void kalvento_checked_call(CallRecord* call);

// Masking with 12 keeps only a multiple of 4 below 16, so 13 becomes 12 and 6 becomes 4, whatever
// the caller passes.
void SetCallOffset(uint32_t offset) { g_offset = offset & 12; }
uint32_t CallOffset() { return g_offset; }
uint32_t CallsChecked() { return g_calls; }

uint32_t CheckedCall(void* function, std::initializer_list<uint32_t> arguments, Convention convention,
                     const char* what) {
  CallRecord call{};
  call.function = Word(function);
  call.arguments = arguments.begin();
  call.count = static_cast<uint32_t>(arguments.size());
  call.offset = g_offset;
  // A stdcall callee pops its own arguments: with three arguments it pops 12 bytes. A cdecl callee
  // pops none, so the caller expects esp where it left it.
  call.pops = convention == Convention::kStdcall ? call.count * 4 : 0;
  kalvento_checked_call(&call);
  ++g_calls;
  std::string broken;
  const auto check = [&broken](const char* name, uint32_t got, uint32_t want) {
    if (got == want) return;
    char text[96];
    std::snprintf(text, sizeof text, "; %s 0x%08x, was 0x%08x", name, got, want);
    broken += text;
  };
  check("ebx", call.ebx, kEbx);
  check("esi", call.esi, kEsi);
  check("edi", call.edi, kEdi);
  check("ebp", call.ebp, kEbp);
  // moved is positive when the callee popped more than its convention allows. For example, a cdecl
  // call whose callee pops two arguments as stdcall reports +8.
  if (call.espAfter != call.espExpected) {
    const int32_t moved = static_cast<int32_t>(call.espAfter - call.espExpected);
    broken += "; esp " + std::string(moved > 0 ? "+" : "") + std::to_string(moved) + " bytes from where a " +
              (convention == Convention::kStdcall ? "stdcall" : "cdecl") + " callee leaves it";
  }
  if (call.eflags & kDirectionFlag) broken += "; the direction flag is set";
  // Every mismatch found is gathered into one message before the program aborts, so a single call
  // can report several broken registers at once.
  if (!broken.empty()) {
    std::fprintf(stderr, "dll_loader: %s broke the calling convention (stack at %u mod 16)%s\n", what, g_offset,
                 broken.c_str());
    std::fflush(stderr);
    std::abort();
  }
  return call.eax;
}

}  // namespace kalvento::dll_loader
