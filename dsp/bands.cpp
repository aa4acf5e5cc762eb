// The band runner slot: one band on the calling thread unless a host installs threads.
#include "dsp/bands.h"

namespace kalvento {
namespace {

BandRunner gRunner = nullptr;

}  // namespace

void SetBandRunner(BandRunner runner) noexcept { gRunner = runner; }

void RunBands(int32_t count, BandTask task, void* context) noexcept {
  if (count <= 0) return;
  if (gRunner == nullptr) {
    task(context, 0, count);
  } else {
    gRunner(count, task, context);
  }
}

}  // namespace kalvento
