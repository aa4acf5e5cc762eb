// SPDX-License-Identifier: LGPL-2.1-or-later
// Heap memory for the history and the per-frame work buffers of one filter instance.
// Allocation failure is an ordinary result (nullptr), never an exception: nothing may
// unwind into the host.
#pragma once

#include <cstddef>

namespace kalvento {

// Replaces the heap for one instance, so that a test can make a chosen allocation fail.
// The filter itself never sets one.
using AllocationHook = void* (*)(size_t bytes);

class WorkMemory {
 public:
  constexpr WorkMemory() noexcept = default;

  // Storage for `bytes` bytes (a zero-byte request still gives a distinct, releasable
  // block), or nullptr when memory is exhausted or the size is absurd.
  void* Allocate(size_t bytes) const noexcept;
  // Releases a block from Allocate (the hook's blocks come from malloc); nullptr is ignored.
  void Release(void* block) const noexcept;

  // nullptr restores the heap.
  void SetHook(AllocationHook hook) noexcept { hook_ = hook; }

 private:
  AllocationHook hook_ = nullptr;
};

}  // namespace kalvento
