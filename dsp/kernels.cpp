// Filling every kernel family's slots for one instruction-set level.
#include "dsp/blend_rows.h"
#include "dsp/block_sad.h"
#include "dsp/cpu.h"
#include "dsp/transform_kernels.h"

namespace kalvento {

void InitKernels(CpuLevel level) noexcept {
  InitBlockSadKernels(level);
  InitBlendRows(level);
  InitTransformKernels(level);
}

}  // namespace kalvento
