// Instruction-set levels of x86 processors, and the level the kernels are chosen for.
//
// Every kernel family keeps its plain scalar code as the reference and fills its slots
// in ascending order (scalar first, then each level up to the active one). The active
// level is the detected one unless something lower was asked for: a host option such as
// `--cpu` or a test, through SetCpuLimit, before the filter is initialised.
#pragma once

#include <cstdint>

namespace kalvento {

enum class CpuLevel : int32_t {
  kNone = 0,  // scalar code only
  kSse2 = 1,
  kAvx2 = 2,    // AVX2 with the operating system saving the YMM registers
  kAvx512 = 3,  // AVX-512 F and BW with the operating system saving the ZMM registers
};

// What this processor and operating system support (kNone off x86).
CpuLevel DetectedCpuLevel() noexcept;

// The highest level a kernel may use: the detected level, capped by SetCpuLimit.
CpuLevel ActiveCpuLevel() noexcept;

// Caps the active level (a level above the detected one caps nothing). Takes effect at
// the next InitKernels, which InitFilter calls.
void SetCpuLimit(CpuLevel limit) noexcept;

// "none", "sse2", "avx2", "avx512"; ParseCpuLevel reads the same names and returns false
// for any other text.
const char* CpuLevelName(CpuLevel level) noexcept;
bool ParseCpuLevel(const char* name, CpuLevel* level) noexcept;

// Fills every kernel slot for `level` (scalar references first, then each level up to
// it). Called by InitFilter with ActiveCpuLevel(); tests call it to compare levels.
void InitKernels(CpuLevel level) noexcept;

}  // namespace kalvento
