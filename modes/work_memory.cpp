// SPDX-License-Identifier: LGPL-2.1-or-later
// Heap storage for the history and the work buffers, with a test hook for failures, and
// the released blocks kept for the next frame.
#include "modes/work_memory.h"

#include <cstdlib>

namespace kalvento {

void WorkMemory::Trim() const noexcept {
  for (Block& k : kept_) {
    std::free(k.pointer);
    k = Block{};
  }
}

void WorkMemory::SetHook(AllocationHook hook) noexcept {
  Trim();
  hook_ = hook;
}

void* WorkMemory::Allocate(size_t bytes) const noexcept {
  const size_t request = bytes == 0 ? 1 : bytes;
  if (hook_ != nullptr) return hook_(request);
  if (!keep_) return std::malloc(request);
  void* block = nullptr;
  for (Block& k : kept_) {
    if (k.pointer != nullptr && k.bytes == request) {
      block = k.pointer;
      k = Block{};
      break;
    }
  }
  if (block == nullptr) {
    // A size not kept: the frames' sizes have changed, and the blocks kept are of no use.
    Trim();
    block = std::malloc(request);
  }
  if (block == nullptr) return nullptr;
  // Tracked if there is room; an untracked block is freed when released.
  for (Block& u : inUse_) {
    if (u.pointer == nullptr) {
      u = Block{block, request};
      break;
    }
  }
  return block;
}

void WorkMemory::Release(void* block) const noexcept {
  if (block == nullptr) return;
  size_t bytes = 0;
  for (Block& u : inUse_) {
    if (u.pointer == block) {
      bytes = u.bytes;
      u = Block{};
      break;
    }
  }
  if (bytes != 0 && hook_ == nullptr && keep_) {
    // Kept in a free place, else in place of the oldest-placed kept block (freed).
    Block* slot = &kept_[0];
    for (Block& k : kept_) {
      if (k.pointer == nullptr) {
        slot = &k;
        break;
      }
    }
    std::free(slot->pointer);
    *slot = Block{block, bytes};
    return;
  }
  std::free(block);
}

}  // namespace kalvento
