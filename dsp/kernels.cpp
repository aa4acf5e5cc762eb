// SPDX-License-Identifier: LGPL-2.1-or-later
// Filling a kernel table for one instruction-set level.
#include "dsp/kernels.h"

namespace kalvento {

Kernels KernelsFor(CpuLevel level) noexcept {
  Kernels kernels{};
  InitBlockSadKernels(&kernels, level);
  InitBlendRows(&kernels, level);
  InitTransformKernels(&kernels, level);
  return kernels;
}

Dsp MakeDsp(CpuLevel level, BandRunner bands) noexcept { return Dsp{KernelsFor(UsableCpuLevel(level)), bands}; }

}  // namespace kalvento
