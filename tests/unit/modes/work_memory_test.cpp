// SPDX-License-Identifier: LGPL-2.1-or-later
// The work memory that keeps released blocks: a kept block goes to one request of its own
// size only, never to two holders at once; a new size, Trim and a hook free what is kept
// (the sanitizer build's leak check sees any block left behind); memory that keeps
// nothing hands every request to the heap.
#include "modes/work_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

namespace kalvento {
namespace {

int gHookCalls = 0;
void* CountingHook(size_t bytes) {
  ++gHookCalls;
  return std::malloc(bytes);
}

TEST(WorkMemory, KeptBlocksGoToOneRequestOfTheirOwnSize) {
  WorkMemory memory(WorkMemory::Keep::kReleased);
  constexpr size_t kPlane = 1 << 20;
  // A frame's buffers: two of one size, two of another, all written.
  void* first[4] = {memory.Allocate(64), memory.Allocate(64), memory.Allocate(kPlane), memory.Allocate(kPlane)};
  for (void* b : first) ASSERT_NE(b, nullptr);
  std::memset(first[2], 1, kPlane);
  for (void* b : first) memory.Release(b);
  // The next frame gets the same four blocks back, each once, by size.
  void* second[4] = {memory.Allocate(kPlane), memory.Allocate(64), memory.Allocate(kPlane), memory.Allocate(64)};
  EXPECT_EQ(std::set<void*>(second, second + 4), std::set<void*>(first, first + 4));
  EXPECT_NE(second[0], second[2]);
  EXPECT_NE(second[1], second[3]);
  EXPECT_TRUE(second[0] == first[2] || second[0] == first[3]);
  EXPECT_TRUE(second[1] == first[0] || second[1] == first[1]);
  for (void* b : second) memory.Release(b);
  // A size not kept frees the kept blocks; the new one is usable and kept in turn.
  void* other = memory.Allocate(kPlane + 16);
  ASSERT_NE(other, nullptr);
  std::memset(other, 2, kPlane + 16);
  memory.Release(other);
  EXPECT_EQ(memory.Allocate(kPlane + 16), other);
  memory.Release(other);
  memory.Release(nullptr);
  memory.Trim();
}

TEST(WorkMemory, AHookTakesEveryRequestAndNothingKeptIsHandedOut) {
  WorkMemory memory(WorkMemory::Keep::kReleased);
  void* kept = memory.Allocate(256);
  memory.Release(kept);
  gHookCalls = 0;
  memory.SetHook(&CountingHook);
  void* hooked = memory.Allocate(256);
  EXPECT_EQ(gHookCalls, 1);
  memory.Release(hooked);  // freed, not kept: the next request goes to the hook again
  memory.Release(memory.Allocate(256));
  EXPECT_EQ(gHookCalls, 2);
  memory.SetHook(nullptr);
}

TEST(WorkMemory, MemoryThatKeepsNothingFreesEveryBlock) {
  WorkMemory memory;
  for (int i = 0; i < 3; ++i) {
    void* block = memory.Allocate(static_cast<size_t>(i) * 100);  // 0 bytes too: a distinct block
    ASSERT_NE(block, nullptr);
    memory.Release(block);
  }
}

}  // namespace
}  // namespace kalvento
