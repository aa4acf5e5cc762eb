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

// The work buffers of a frame are megabytes, released at the frame's end and asked for
// again, of the same sizes, by the next. Handed back to the C library, blocks that large
// go back to the system, and the next frame's first writes to them fault in fresh pages
// (at 1080p that cost more than the motion search's luma planes took to fill). So a
// filter instance's memory keeps up to kKept released blocks and hands them out again
// for a request of the same size; a request of a size none has frees them all (the
// frames' sizes have changed), and so does Trim, which the instance's owner calls when it
// releases the history (also when it is done with the instance: nothing here has a
// destructor, so that a module-wide instance needs no exit-time registration). Used by
// one thread at a time, as the instance that holds it.
class WorkMemory {
 public:
  enum class Keep { kNothing, kReleased };
  constexpr WorkMemory() noexcept = default;
  constexpr explicit WorkMemory(Keep keep) noexcept : keep_(keep == Keep::kReleased) {}
  WorkMemory(const WorkMemory&) = delete;
  WorkMemory& operator=(const WorkMemory&) = delete;

  // Storage for `bytes` bytes (a zero-byte request still gives a distinct, releasable
  // block), or nullptr when memory is exhausted or the size is absurd. Its contents are
  // unspecified, as malloc's.
  void* Allocate(size_t bytes) const noexcept;
  // Releases a block from Allocate (the hook's blocks come from malloc); nullptr is ignored.
  void Release(void* block) const noexcept;

  // nullptr restores the heap. Blocks kept so far are freed, so that every allocation
  // after it goes to the hook.
  void SetHook(AllocationHook hook) noexcept;

  // Frees the blocks kept.
  void Trim() const noexcept;

  // The most blocks kept, and the most blocks whose size is tracked while in use: the
  // motion mode's four buffers and the transform mode's one.
  static constexpr int kKept = 4;
  static constexpr int kTracked = 8;

 private:
  struct Block {
    void* pointer = nullptr;
    size_t bytes = 0;
  };
  AllocationHook hook_ = nullptr;
  bool keep_ = false;
  // Blocks handed out (so that their size is known when released) and blocks kept.
  mutable Block inUse_[kTracked] = {};
  mutable Block kept_[kKept] = {};
};

}  // namespace kalvento
