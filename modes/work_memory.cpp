// Heap storage for the history and the work buffers, with a test hook for failures.
#include "modes/work_memory.h"

#include <cstdlib>

namespace kalvento {
namespace {
AllocationHook gHook = nullptr;
}

void* AllocateWork(size_t bytes) noexcept {
  const size_t request = bytes == 0 ? 1 : bytes;
  if (gHook != nullptr) return gHook(request);
  return std::malloc(request);
}

void ReleaseWork(void* block) noexcept { std::free(block); }

void SetAllocationHook(AllocationHook hook) noexcept { gHook = hook; }

}  // namespace kalvento
