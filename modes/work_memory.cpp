// SPDX-License-Identifier: LGPL-2.1-or-later
// Heap storage for the history and the work buffers, with a test hook for failures.
#include "modes/work_memory.h"

#include <cstdlib>

namespace kalvento {

void* WorkMemory::Allocate(size_t bytes) const noexcept {
  const size_t request = bytes == 0 ? 1 : bytes;
  if (hook_ != nullptr) return hook_(request);
  return std::malloc(request);
}

void WorkMemory::Release(void* block) const noexcept { std::free(block); }

}  // namespace kalvento
