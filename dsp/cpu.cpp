// SPDX-License-Identifier: LGPL-2.1-or-later
// Detecting the processor's instruction sets.
#include "dsp/cpu.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace kalvento {
namespace {

// The module imports nothing but the heap and memory copies: no strcmp.
bool SameText(const char* a, const char* b) noexcept {
  while (*a != '\0' && *a == *b) ++a, ++b;
  // The strings are equal only when both end at the same place; a stops at its terminator or at
  // the first mismatch.
  return *a == *b;
}

#if defined(__i386__) || defined(__x86_64__)
// XGETBV: which register states the operating system saves on a context switch.
uint64_t EnabledStates() noexcept {
  uint32_t eax = 0, edx = 0;
  // ECX 0 selects XCR0; EDX holds its high half and EAX its low half.
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<uint64_t>(edx) << 32) | eax;
}
#endif

}  // namespace

CpuLevel DetectedCpuLevel() noexcept {
#if defined(__i386__) || defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // __get_cpuid returns 0 when leaf 1 is not supported.
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return CpuLevel::kNone;
  if ((edx & bit_SSE2) == 0) return CpuLevel::kNone;
  const bool osxsave = (ecx & bit_OSXSAVE) != 0;
  // OSXSAVE must be set before XGETBV may run, so it is tested first.
  if (!osxsave || (ecx & bit_AVX) == 0) return CpuLevel::kSse2;
  const uint64_t states = EnabledStates();
  // Every bit of the mask must be set, not just one of them.
  if ((states & 0x6) != 0x6) return CpuLevel::kSse2;  // XMM and YMM
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return CpuLevel::kSse2;
  if ((ebx & bit_AVX2) == 0) return CpuLevel::kSse2;
  // kAvx512 needs both F and BW.
  const bool avx512 = (ebx & bit_AVX512F) != 0 && (ebx & bit_AVX512BW) != 0;
  if (!avx512 || (states & 0xe6) != 0xe6) return CpuLevel::kAvx2;  // opmask, ZMM
  return CpuLevel::kAvx512;
#else
  return CpuLevel::kNone;
#endif
}

CpuLevel UsableCpuLevel(CpuLevel wanted) noexcept {
  const CpuLevel detected = DetectedCpuLevel();
  // This returns the lower of the two: for example, wanted kAvx512 on an AVX2 processor gives
  // kAvx2.
  return static_cast<int32_t>(wanted) < static_cast<int32_t>(detected) ? wanted : detected;
}

const char* CpuLevelName(CpuLevel level) noexcept {
  switch (level) {
    case CpuLevel::kNone:
      return "none";
    case CpuLevel::kSse2:
      return "sse2";
    case CpuLevel::kAvx2:
      return "avx2";
    case CpuLevel::kAvx512:
      return "avx512";
  }
  // This is reached only for a value outside the four enumerators.
  return "none";
}

bool ParseCpuLevel(const char* name, CpuLevel* level) noexcept {
  // Each level 0..kAvx512 is tried in turn; a null name never matches, so the function returns
  // false and leaves *level untouched.
  for (int32_t i = 0; i <= static_cast<int32_t>(CpuLevel::kAvx512); ++i) {
    const CpuLevel candidate = static_cast<CpuLevel>(i);
    if (name != nullptr && SameText(name, CpuLevelName(candidate))) {
      *level = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace kalvento
