// Filling every kernel family's slots for one instruction-set level.
#include "dsp/blend_rows.h"
#include "dsp/block_sad.h"
#include "dsp/cpu.h"

namespace kalvento {

void InitKernels(CpuLevel level) noexcept {
  (void)level;
  BuildAbsDiffTable();
  InitBlendRows(level);
}

}  // namespace kalvento
