// SPDX-License-Identifier: LGPL-2.1-or-later
// Windows services for a DLL on Linux. Everything here runs on the thread that calls the
// DLL (a filter loaded as a module is driven from one thread), so critical sections and
// semaphores keep counts and refuse to block rather than wait for nobody.
//
// The DLL calls these with whatever stack it has (4-byte alignment is all Windows
// promises), so each realigns its own (force_align_arg_pointer) before running code built
// for the Linux ABI.
#include "windows_runtime.h"

#include <asm/ldt.h>
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "checked_call.h"

namespace kalvento::dll_loader {
namespace {

// KERNEL32 entry points use stdcall, where the callee pops its own arguments, and msvcrt ones use
// cdecl, where the caller does; binding a function with the wrong one leaves the DLL's stack
// pointer off by the argument bytes after every call.
#define WINAPI __attribute__((stdcall, force_align_arg_pointer))
#define CRTAPI __attribute__((cdecl, force_align_arg_pointer))

// The thread block: the fields a Windows DLL reads through FS.
constexpr uint32_t kTebExceptionList = 0x00;
constexpr uint32_t kTebStackBase = 0x04;
constexpr uint32_t kTebStackLimit = 0x08;
constexpr uint32_t kTebSelf = 0x18;
constexpr uint32_t kTebProcessId = 0x20;
constexpr uint32_t kTebThreadId = 0x24;
constexpr uint32_t kTebTlsPointer = 0x2c;
constexpr uint32_t kTebProcessBlock = 0x30;
constexpr uint32_t kTebLastError = 0x34;
// The 64 slots occupy 0xe10 to 0xf0f, so the last slot still ends inside the 0x1000-byte block
// that FS can reach.
constexpr uint32_t kTebTlsSlots = 0xe10;
constexpr uint32_t kTlsSlotCount = 64;
// The block is one page and becomes the FS segment's limit (kTebBytes - 1), so a read at FS:0x1000
// or beyond faults.
constexpr uint32_t kTebBytes = 0x1000;

// Page-aligned and zero-initialised, so any field not written in InstallThreadBlock reads as 0
// through FS.
alignas(4096) uint8_t g_teb[kTebBytes];
alignas(16) uint8_t g_peb[0x1000];
// Only one slot: the single module's TLS index is forced to 0 in AttachModuleTls, so code that
// loads FS:0x2c and indexes it by that index lands here.
void* g_moduleTls[1];  // the thread's static TLS blocks, by module index
// Which of the TEB's TLS slots TlsAlloc has handed out; a slot's value lives in the TEB, not here.
bool g_tlsSlotUsed[kTlsSlotCount];
bool g_installed = false;

const PeImage* g_image = nullptr;
std::string g_imageName;

// Reads and writes a 32-bit field of the thread block by its byte offset, the same field the DLL
// reaches as FS:offset.
uint32_t& TebWord(uint32_t offset) { return *reinterpret_cast<uint32_t*>(g_teb + offset); }
void SetLastErrorValue(uint32_t code) { TebWord(kTebLastError) = code; }

constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorModNotFound = 126;
constexpr uint32_t kErrorProcNotFound = 127;
constexpr uint32_t kErrorTooManyPosts = 298;

// Used wherever an emulated service meets a case it cannot honour on one thread; it prints the
// reason and aborts rather than returning a value the DLL would misread.
[[noreturn]] void Refuse(const char* what) {
  std::fprintf(stderr, "dll_loader: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

// ---- KERNEL32: errors, threads, modules

uint32_t WINAPI GetLastError() { return TebWord(kTebLastError); }
void WINAPI SetLastError(uint32_t code) { SetLastErrorValue(code); }
// The Linux thread id, so critical-section ownership and the TEB's thread id field agree.
uint32_t WINAPI GetCurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }
void WINAPI Sleep(uint32_t milliseconds) { usleep(milliseconds * 1000u); }

// Matches after dropping any directory part and ignoring case; a name without a dot also matches
// with ".dll" added, e.g. "C:\\x\\KALVENTO" becomes "KALVENTO", then "KALVENTO.dll", which equals
// "kalvento.dll".
bool SameModuleName(const std::string& asked) {
  if (g_image == nullptr) return false;
  std::string name = asked;
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  if (strcasecmp(name.c_str(), g_imageName.c_str()) == 0) return true;
  // "kalvento" stands for "kalvento.dll"
  return name.find('.') == std::string::npos && strcasecmp((name + ".dll").c_str(), g_imageName.c_str()) == 0;
}

// Only the one loaded image has a handle; every other name fails with ERROR_MOD_NOT_FOUND.
void* ModuleHandle(const std::string& name) {
  if (SameModuleName(name)) return g_image->base();
  // No other module is loaded: the C runtime asks for libgcc's DLL, which a
  // self-contained filter does without.
  SetLastErrorValue(kErrorModNotFound);
  return nullptr;
}

void* WINAPI GetModuleHandleA(const char* name) {
  if (name == nullptr) Refuse("the DLL asked for the host program's module handle (GetModuleHandleA(NULL))");
  return ModuleHandle(name);
}

void* WINAPI GetModuleHandleW(const uint16_t* name) {
  if (name == nullptr) Refuse("the DLL asked for the host program's module handle (GetModuleHandleW(NULL))");
  std::string narrow;
  // Narrows UTF-16 units to ASCII; a unit of 128 or more becomes '?', so a name containing one can
  // only match an image name that has '?' at that position.
  for (const uint16_t* c = name; *c != 0; ++c) narrow += *c < 128 ? static_cast<char>(*c) : '?';
  return ModuleHandle(narrow);
}

void* WINAPI GetProcAddress(void* module, const char* name) {
  // A name pointer below 65536 is a Windows ordinal, not a string; ordinals are not looked up, so
  // they fail like an unknown name.
  if (g_image == nullptr || module != g_image->base() || reinterpret_cast<uintptr_t>(name) < 65536) {
    SetLastErrorValue(kErrorProcNotFound);
    return nullptr;
  }
  void* found = g_image->Export(name);
  if (found == nullptr) SetLastErrorValue(kErrorProcNotFound);
  return found;
}

// ---- KERNEL32: thread-local slots (libgcc keeps its per-thread data in them)

uint32_t WINAPI TlsAlloc() {
  // Hands out the lowest free slot and zeroes its value, so a reused slot never shows the previous
  // owner's data; with all 64 taken it returns 0xffffffff, TLS_OUT_OF_INDEXES.
  for (uint32_t i = 0; i < kTlsSlotCount; ++i) {
    if (!g_tlsSlotUsed[i]) {
      g_tlsSlotUsed[i] = true;
      TebWord(kTebTlsSlots + 4 * i) = 0;
      return i;
    }
  }
  return 0xffffffffu;
}

int32_t WINAPI TlsFree(uint32_t index) {
  if (index >= kTlsSlotCount || !g_tlsSlotUsed[index]) {
    SetLastErrorValue(kErrorInvalidParameter);
    return 0;
  }
  g_tlsSlotUsed[index] = false;
  return 1;
}

uint32_t WINAPI TlsGetValue(uint32_t index) {
  if (index >= kTlsSlotCount || !g_tlsSlotUsed[index]) {
    SetLastErrorValue(kErrorInvalidParameter);
    return 0;
  }
  // A stored value may itself be 0, so last error is cleared on success to let the caller tell
  // that apart from failure.
  SetLastErrorValue(0);
  return TebWord(kTebTlsSlots + 4 * index);
}

int32_t WINAPI TlsSetValue(uint32_t index, uint32_t value) {
  if (index >= kTlsSlotCount || !g_tlsSlotUsed[index]) {
    SetLastErrorValue(kErrorInvalidParameter);
    return 0;
  }
  TebWord(kTebTlsSlots + 4 * index) = value;
  return 1;
}

// ---- KERNEL32: critical sections (one thread: a recursion count and an owner)

struct CriticalSection {
  uint32_t debugInfo;
  int32_t lockCount;
  int32_t recursionCount;
  uint32_t owningThread;
  uint32_t lockSemaphore;
  uint32_t spinCount;
};

// An unheld section has lockCount -1 and recursionCount 0; entering twice gives 1 and 2, and
// leaving twice restores -1 and 0.
void WINAPI InitializeCriticalSection(CriticalSection* section) {
  *section = CriticalSection{};
  section->lockCount = -1;
}

void WINAPI DeleteCriticalSection(CriticalSection* section) {
  if (section->recursionCount != 0) Refuse("the DLL deleted a critical section that it still holds");
  *section = CriticalSection{};
}

void WINAPI EnterCriticalSection(CriticalSection* section) {
  const uint32_t self = GetCurrentThreadId();
  // Re-entry by the owner only counts; a section held by another thread could never be released
  // here, so that case aborts.
  if (section->recursionCount > 0 && section->owningThread != self) {
    Refuse("EnterCriticalSection would wait for another thread, and the DLL runs on one");
  }
  section->owningThread = self;
  ++section->recursionCount;
  ++section->lockCount;
}

void WINAPI LeaveCriticalSection(CriticalSection* section) {
  if (section->recursionCount <= 0 || section->owningThread != GetCurrentThreadId()) {
    Refuse("the DLL left a critical section that it does not hold");
  }
  --section->lockCount;
  // The owner is cleared only when the last nested Leave brings the count to 0.
  if (--section->recursionCount == 0) section->owningThread = 0;
}

// ---- KERNEL32: semaphores and handles

struct Semaphore {
  bool open;
  int32_t count;
  int32_t maximum;
};
// A handle is kHandleBase + 4 * slot, e.g. slot 2 is 0x4b08; the non-zero base keeps a null handle
// from ever naming a slot.
constexpr uint32_t kHandleBase = 0x4b00;
Semaphore g_semaphores[64];

Semaphore* FindSemaphore(void* handle) {
  const uint32_t h = Word(handle);
  // Rejects values below the base, values not on a 4-byte step (0x4b01) and slots past 63
  // (0x4c00), then refuses a slot that is closed.
  if (h < kHandleBase || (h - kHandleBase) % 4 != 0 || (h - kHandleBase) / 4 >= 64) return nullptr;
  Semaphore* s = &g_semaphores[(h - kHandleBase) / 4];
  return s->open ? s : nullptr;
}

void* WINAPI CreateSemaphoreW(void* /*attributes*/, int32_t initial, int32_t maximum, const uint16_t* name) {
  if (name != nullptr) Refuse("the DLL asked for a named semaphore (CreateSemaphoreW)");
  if (maximum <= 0 || initial < 0 || initial > maximum) {
    SetLastErrorValue(kErrorInvalidParameter);
    return nullptr;
  }
  for (uint32_t i = 0; i < 64; ++i) {
    if (!g_semaphores[i].open) {
      g_semaphores[i] = Semaphore{true, initial, maximum};
      return reinterpret_cast<void*>(static_cast<uintptr_t>(kHandleBase + 4 * i));
    }
  }
  Refuse("the DLL holds 64 semaphores at once");
}

int32_t WINAPI ReleaseSemaphore(void* handle, int32_t count, int32_t* previous) {
  Semaphore* s = FindSemaphore(handle);
  if (s == nullptr) {
    SetLastErrorValue(kErrorInvalidHandle);
    return 0;
  }
  // The new count may not pass the maximum: with maximum 1 and count 1, releasing 1 tests 1 > 0
  // and fails with ERROR_TOO_MANY_POSTS, leaving the count unchanged.
  if (count <= 0 || count > s->maximum - s->count) {
    SetLastErrorValue(count <= 0 ? kErrorInvalidParameter : kErrorTooManyPosts);
    return 0;
  }
  if (previous != nullptr) *previous = s->count;
  s->count += count;
  return 1;
}

uint32_t WINAPI WaitForSingleObject(void* handle, uint32_t milliseconds) {
  Semaphore* s = FindSemaphore(handle);
  if (s == nullptr) {
    SetLastErrorValue(kErrorInvalidHandle);
    return 0xffffffffu;  // WAIT_FAILED
  }
  if (s->count > 0) {
    --s->count;
    return 0;  // WAIT_OBJECT_0
  }
  // A zero timeout is a poll and may fail; any longer wait on an empty semaphore could only end
  // through another thread, so it aborts below.
  if (milliseconds == 0) return 0x102;  // WAIT_TIMEOUT
  Refuse("WaitForSingleObject would wait for another thread, and the DLL runs on one");
}

// Only semaphore handles exist, so any other handle fails with ERROR_INVALID_HANDLE.
int32_t WINAPI CloseHandle(void* handle) {
  Semaphore* s = FindSemaphore(handle);
  if (s == nullptr) {
    SetLastErrorValue(kErrorInvalidHandle);
    return 0;
  }
  s->open = false;
  return 1;
}

// ---- msvcrt: the heap. Windows' 32-bit heap promises 8-byte alignment, not 16: blocks
// are handed out at 8 mod 16, so code that assumes more faults here as it would there.

constexpr size_t kHeapShift = 8;

// Every block from Malloc and Realloc passes through Shifted, and Free and Realloc undo it, so the
// pointer given to the C library is always the one it returned.
void* Shifted(void* block) { return block == nullptr ? nullptr : static_cast<uint8_t*>(block) + kHeapShift; }
void* Unshifted(void* block) { return block == nullptr ? nullptr : static_cast<uint8_t*>(block) - kHeapShift; }

void* CRTAPI Malloc(size_t bytes) {
  // Keeps bytes + kHeapShift + 15 from wrapping around.
  if (bytes > SIZE_MAX - 16) return nullptr;
  // Rounds up to a multiple of 16 as aligned_alloc requires, with room for the shift: 20 bytes
  // asks for (20 + 8 + 15) / 16 * 16 = 32, and the DLL gets A + 8 with 24 usable bytes.
  void* block = std::aligned_alloc(16, (bytes + kHeapShift + 15) / 16 * 16);
  return Shifted(block);
}

void* CRTAPI Calloc(size_t count, size_t bytes) {
  // Ensures count * bytes cannot overflow and stays within the bound Malloc accepts; with bytes 0
  // the product is 0 and Malloc still returns an 8-byte block.
  if (bytes != 0 && count > (SIZE_MAX - 16) / bytes) return nullptr;
  void* block = Malloc(count * bytes);
  if (block != nullptr) std::memset(block, 0, count * bytes);
  return block;
}

void CRTAPI Free(void* block) { std::free(Unshifted(block)); }

void* CRTAPI Realloc(void* block, size_t bytes) {
  if (bytes > SIZE_MAX - 16) return nullptr;
  // realloc keeps the old contents up to the smaller size, and the 8 leading bytes move with them,
  // so the shifted pointer keeps addressing the same data.
  void* moved = std::realloc(Unshifted(block), bytes + kHeapShift);
  // glibc gives 16-byte aligned blocks on i386; keep the promise of 8 mod 16.
  if (moved != nullptr && reinterpret_cast<uintptr_t>(moved) % 16 != 0) {
    Refuse("realloc returned a block not aligned to 16 bytes");
  }
  return Shifted(moved);
}

// ---- msvcrt: start-up and the rest of the C library the DLL uses

int g_errno = 0;
// One errno for the whole DLL, which is enough because it is driven from one thread.
int* CRTAPI Errno() { return &g_errno; }

using Initializer = void (*)();
void CRTAPI InitTerm(Initializer* begin, Initializer* end);

// The runtime's numbered locks guard against other threads, and there are none, so taking one does
// nothing.
void CRTAPI Lock(int) {}
void CRTAPI Unlock(int) {}

[[noreturn]] void CRTAPI AmsgExit(int code) {
  std::fprintf(stderr, "dll_loader: the DLL's C runtime gave up (_amsg_exit %d)\n", code);
  std::fflush(stderr);
  std::abort();
}

[[noreturn]] void CRTAPI Abort() { Refuse("the DLL called abort()"); }

void* CRTAPI Memcpy(void* to, const void* from, size_t n) { return std::memcpy(to, from, n); }
void* CRTAPI Memmove(void* to, const void* from, size_t n) { return std::memmove(to, from, n); }
void* CRTAPI Memset(void* to, int value, size_t n) { return std::memset(to, value, n); }
size_t CRTAPI Strlen(const char* s) { return std::strlen(s); }
int CRTAPI Strcmp(const char* a, const char* b) { return std::strcmp(a, b); }
int CRTAPI Strncmp(const char* a, const char* b, size_t n) { return std::strncmp(a, b, n); }
const char* CRTAPI Strchr(const char* s, int c) { return std::strchr(s, c); }
int CRTAPI Atoi(const char* s) { return std::atoi(s); }
size_t CRTAPI Wcslen(const uint16_t* s) {  // Windows' wchar_t is 16 bits
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

int g_mbCurMax = 1;
uint8_t g_iob[3 * 32];  // msvcrt's stdin, stdout, stderr: 32-byte FILE records, never touched

// Searched by module and name to bind each import; entries with a null address still bind, to the
// aborting stub, and __mb_cur_max and _iob bind to this program's variables rather than functions.
ImportTarget g_imports[] = {
    {"KERNEL32.dll", "CloseHandle", reinterpret_cast<void*>(&CloseHandle)},
    {"KERNEL32.dll", "CreateSemaphoreW", reinterpret_cast<void*>(&CreateSemaphoreW)},
    {"KERNEL32.dll", "DeleteCriticalSection", reinterpret_cast<void*>(&DeleteCriticalSection)},
    {"KERNEL32.dll", "EnterCriticalSection", reinterpret_cast<void*>(&EnterCriticalSection)},
    {"KERNEL32.dll", "GetCurrentThreadId", reinterpret_cast<void*>(&GetCurrentThreadId)},
    {"KERNEL32.dll", "GetLastError", reinterpret_cast<void*>(&GetLastError)},
    {"KERNEL32.dll", "GetModuleHandleA", reinterpret_cast<void*>(&GetModuleHandleA)},
    {"KERNEL32.dll", "GetModuleHandleW", reinterpret_cast<void*>(&GetModuleHandleW)},
    {"KERNEL32.dll", "GetProcAddress", reinterpret_cast<void*>(&GetProcAddress)},
    {"KERNEL32.dll", "InitializeCriticalSection", reinterpret_cast<void*>(&InitializeCriticalSection)},
    {"KERNEL32.dll", "LeaveCriticalSection", reinterpret_cast<void*>(&LeaveCriticalSection)},
    {"KERNEL32.dll", "ReleaseSemaphore", reinterpret_cast<void*>(&ReleaseSemaphore)},
    {"KERNEL32.dll", "SetLastError", reinterpret_cast<void*>(&SetLastError)},
    {"KERNEL32.dll", "Sleep", reinterpret_cast<void*>(&Sleep)},
    {"KERNEL32.dll", "TlsAlloc", reinterpret_cast<void*>(&TlsAlloc)},
    {"KERNEL32.dll", "TlsFree", reinterpret_cast<void*>(&TlsFree)},
    {"KERNEL32.dll", "TlsGetValue", reinterpret_cast<void*>(&TlsGetValue)},
    {"KERNEL32.dll", "TlsSetValue", reinterpret_cast<void*>(&TlsSetValue)},
    {"KERNEL32.dll", "WaitForSingleObject", reinterpret_cast<void*>(&WaitForSingleObject)},
    // Loading other modules, code pages, memory protection: the filter has no use for them.
    {"KERNEL32.dll", "FreeLibrary", nullptr},
    {"KERNEL32.dll", "IsDBCSLeadByteEx", nullptr},
    {"KERNEL32.dll", "LoadLibraryA", nullptr},
    {"KERNEL32.dll", "MultiByteToWideChar", nullptr},
    {"KERNEL32.dll", "VirtualProtect", nullptr},
    {"KERNEL32.dll", "VirtualQuery", nullptr},
    {"KERNEL32.dll", "WideCharToMultiByte", nullptr},
    {"msvcrt.dll", "__mb_cur_max", &g_mbCurMax},
    {"msvcrt.dll", "_amsg_exit", reinterpret_cast<void*>(&AmsgExit)},
    {"msvcrt.dll", "_errno", reinterpret_cast<void*>(&Errno)},
    {"msvcrt.dll", "_initterm", reinterpret_cast<void*>(&InitTerm)},
    {"msvcrt.dll", "_iob", g_iob},
    {"msvcrt.dll", "_lock", reinterpret_cast<void*>(&Lock)},
    {"msvcrt.dll", "_unlock", reinterpret_cast<void*>(&Unlock)},
    {"msvcrt.dll", "abort", reinterpret_cast<void*>(&Abort)},
    {"msvcrt.dll", "atoi", reinterpret_cast<void*>(&Atoi)},
    {"msvcrt.dll", "calloc", reinterpret_cast<void*>(&Calloc)},
    {"msvcrt.dll", "free", reinterpret_cast<void*>(&Free)},
    {"msvcrt.dll", "malloc", reinterpret_cast<void*>(&Malloc)},
    {"msvcrt.dll", "memcpy", reinterpret_cast<void*>(&Memcpy)},
    {"msvcrt.dll", "memmove", reinterpret_cast<void*>(&Memmove)},
    {"msvcrt.dll", "memset", reinterpret_cast<void*>(&Memset)},
    {"msvcrt.dll", "realloc", reinterpret_cast<void*>(&Realloc)},
    {"msvcrt.dll", "strchr", reinterpret_cast<void*>(&Strchr)},
    {"msvcrt.dll", "strcmp", reinterpret_cast<void*>(&Strcmp)},
    {"msvcrt.dll", "strlen", reinterpret_cast<void*>(&Strlen)},
    {"msvcrt.dll", "strncmp", reinterpret_cast<void*>(&Strncmp)},
    {"msvcrt.dll", "wcslen", reinterpret_cast<void*>(&Wcslen)},
    // Printing and locales: only libstdc++'s and the runtime's dying words use them.
    {"msvcrt.dll", "fputc", nullptr},
    {"msvcrt.dll", "fputs", nullptr},
    {"msvcrt.dll", "fwrite", nullptr},
    {"msvcrt.dll", "localeconv", nullptr},
    {"msvcrt.dll", "setlocale", nullptr},
    {"msvcrt.dll", "strerror", nullptr},
    {"msvcrt.dll", "vfprintf", nullptr},
    {nullptr, nullptr, nullptr},
};

// The DLL's constructors, run through the checked calls like every other call into it.
void CRTAPI InitTerm(Initializer* begin, Initializer* end) {
  // Walks the half-open pointer table [begin, end) and skips null entries, which such tables may
  // contain.
  for (Initializer* p = begin; p < end; ++p) {
    if (*p != nullptr)
      CheckedCall(reinterpret_cast<void*>(*p), {}, Convention::kCdecl, "a constructor run by _initterm");
  }
}

}  // namespace

// Passed to PeImage::Load as its import list; the table ends with the all-null entry that Load
// stops at.
const ImportTarget* WindowsImports() { return g_imports; }

bool InstallThreadBlock(std::string* error) {
  if (g_installed) return true;
  // 0xffffffff marks the end of the SEH chain, so a DLL walking it finds no handlers.
  TebWord(kTebExceptionList) = 0xffffffffu;  // no SEH frame
  // The stack: the thread's own, as far as this program knows it.
  int here = 0;
  const uint32_t sp = Word(&here);
  // The base is rounded to a page from about 1 MiB above the current stack pointer and the limit
  // lies 1 MiB below it: sp 0xbffff123 gives base 0xc00ff000 and limit 0xbfeff123.
  TebWord(kTebStackBase) = (sp + 0xfffff) & ~0xfffu;
  TebWord(kTebStackLimit) = sp - (1u << 20);
  TebWord(kTebSelf) = Word(g_teb);
  TebWord(kTebProcessId) = static_cast<uint32_t>(getpid());
  TebWord(kTebThreadId) = GetCurrentThreadId();
  // Implicit TLS reads this pointer, then indexes it by the module's TLS index to find its block.
  TebWord(kTebTlsPointer) = Word(g_moduleTls);
  TebWord(kTebProcessBlock) = Word(g_peb);

  // A 32-bit read/write data segment, byte-granular, based at g_teb and exactly kTebBytes long.
  user_desc segment{};
  segment.entry_number = 0;
  segment.base_addr = Word(g_teb);
  segment.limit = kTebBytes - 1;
  segment.seg_32bit = 1;
  segment.contents = 0;  // data
  segment.read_exec_only = 0;
  segment.limit_in_pages = 0;
  segment.seg_not_present = 0;
  segment.useable = 1;
  uint16_t selector = 0;
  // modify_ldt function 1 writes LDT entry 0; on failure the GDT's thread-area slots are tried
  // below.
  if (syscall(SYS_modify_ldt, 1, &segment, sizeof segment) == 0) {
    // The selector is index << 3, with bit 2 set to select the LDT and privilege level 3 in the
    // low bits.
    selector = static_cast<uint16_t>((segment.entry_number << 3) | 7);  // LDT, ring 3
  } else {
    const int ldtError = errno;
    // An entry number of -1 asks set_thread_area to pick a free GDT entry and write its number
    // back into segment.
    segment.entry_number = static_cast<unsigned>(-1);
    if (syscall(SYS_set_thread_area, &segment) != 0) {
      *error = std::string("cannot give FS a thread block: modify_ldt: ") + std::strerror(ldtError) +
               "; set_thread_area: " + std::strerror(errno);
      return false;
    }
    selector = static_cast<uint16_t>((segment.entry_number << 3) | 3);  // GDT, ring 3
  }
  // From here on FS-relative reads land in g_teb, for the DLL and for this thread's code alike.
  __asm__ volatile("movw %0, %%fs" : : "r"(selector) : "memory");
  uint32_t self = 0;
  // The TEB's self pointer at 0x18 was written above, so reading it through FS proves that the
  // selector reaches this block.
  __asm__ volatile("movl %%fs:0x18, %0" : "=r"(self));
  if (self != Word(g_teb)) {
    *error = std::string("FS does not reach the thread block (fs:0x18 reads ") + std::to_string(self) + ")";
    return false;
  }
  g_installed = true;
  return true;
}

bool AttachModuleTls(const TlsTemplate& tls, std::string* error) {
  // An image with no TLS directory leaves every field 0, so nothing is allocated or written.
  if (tls.indexAddress == 0 && tls.end == tls.start && tls.zeroFill == 0) return true;
  const uint32_t bytes = tls.end - tls.start;
  // calloc zeroes the zero-fill area after the copied data, and the 16 spare bytes keep the block
  // non-empty when both sizes are 0.
  uint8_t* block = static_cast<uint8_t*>(std::calloc(1, bytes + tls.zeroFill + 16));
  if (block == nullptr) {
    *error = "no memory for the module's thread-local data";
    return false;
  }
  if (bytes > 0) std::memcpy(block, reinterpret_cast<const void*>(static_cast<uintptr_t>(tls.start)), bytes);
  g_moduleTls[0] = block;
  // The index written into the image is always 0, the only slot in g_moduleTls.
  if (tls.indexAddress != 0) *reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(tls.indexAddress)) = 0;
  return true;
}

void DetachModuleTls() {
  // Freeing nullptr does nothing, so detaching without a prior attach is harmless.
  std::free(g_moduleTls[0]);
  g_moduleTls[0] = nullptr;
}

void SetLoadedImage(const PeImage* image, const std::string& fileName) {
  // Only the pointer is kept, so the image must outlive every GetModuleHandle or GetProcAddress
  // call or be replaced with nullptr before it is destroyed.
  g_image = image;
  g_imageName = fileName;
}

}  // namespace kalvento::dll_loader
