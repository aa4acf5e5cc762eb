// Heap memory for the history and the per-frame work buffers. Allocation failure is an
// ordinary result (nullptr), never an exception: nothing may unwind into the host.
#pragma once

#include <cstddef>

namespace kalvento {

// Returns storage for `bytes` bytes (a zero-byte request still gives a distinct,
// releasable block), or nullptr when memory is exhausted or the size is absurd.
void* AllocateWork(size_t bytes) noexcept;
void ReleaseWork(void* block) noexcept;

// Tests replace the allocator to make a chosen allocation fail. nullptr restores the
// heap. Not for production use: the filter itself never calls it.
using AllocationHook = void* (*)(size_t bytes);
void SetAllocationHook(AllocationHook hook) noexcept;

}  // namespace kalvento
