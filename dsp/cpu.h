// SPDX-License-Identifier: LGPL-2.1-or-later
// Instruction-set levels of x86 processors, and the level the kernels are chosen for.
//
// Every kernel family keeps its plain scalar code as the reference and fills its entries
// of a kernel table (dsp/kernels.h) in ascending order: scalar first, then each level up
// to the one asked for. A filter instance is given its level by its host (`--cpu`, a
// test), capped to what the processor has.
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

// `wanted` capped to the detected level: the highest level kernels may use when that
// much is asked for.
CpuLevel UsableCpuLevel(CpuLevel wanted) noexcept;

// "none", "sse2", "avx2", "avx512"; ParseCpuLevel reads the same names and returns false
// for any other text.
const char* CpuLevelName(CpuLevel level) noexcept;
bool ParseCpuLevel(const char* name, CpuLevel* level) noexcept;

}  // namespace kalvento
