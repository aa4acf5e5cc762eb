// SPDX-License-Identifier: LGPL-2.1-or-later
// The kernel table as a whole: filled at every level, whatever the processor (only
// pointers are compared, no kernel runs), with the scalar references at level none. The
// families' own tests check which kernel each level holds and run them.
#include <gtest/gtest.h>

#include <cstdint>

#include "dsp/kernels.h"

namespace kalvento {
namespace {

// Calls visit(name, entry of a, entry of b) for every entry of the two tables. The
// structured binding names every member of Kernels: an entry added there does not compile
// here until it is listed too.
template <typename Visit>
void ForEachEntry(const Kernels& a, const Kernels& b, Visit visit) {
  const auto& [blockSad, blockSadBest, blockSadNeighbours, blockSadWindow, blendFixedRow, blendAdaptiveRow,
               blendMotionRow, extractLumaRow, clipBlock, lumaDeltaRow, applyDeltaRow] = a;
  visit("blockSad", blockSad, b.blockSad);
  visit("blockSadBest", blockSadBest, b.blockSadBest);
  visit("blockSadNeighbours", blockSadNeighbours, b.blockSadNeighbours);
  visit("blockSadWindow", blockSadWindow, b.blockSadWindow);
  visit("blendFixedRow", blendFixedRow, b.blendFixedRow);
  visit("blendAdaptiveRow", blendAdaptiveRow, b.blendAdaptiveRow);
  visit("blendMotionRow", blendMotionRow, b.blendMotionRow);
  visit("extractLumaRow", extractLumaRow, b.extractLumaRow);
  visit("clipBlock", clipBlock, b.clipBlock);
  visit("lumaDeltaRow", lumaDeltaRow, b.lumaDeltaRow);
  visit("applyDeltaRow", applyDeltaRow, b.applyDeltaRow);
}

// No caller tests an entry for null, so every level must fill every entry, the levels
// this processor lacks included (a host may ask for any; it is capped only afterwards).
TEST(KernelTable, EveryEntryIsFilledAtEveryLevel) {
  for (int32_t l = static_cast<int32_t>(CpuLevel::kNone); l <= static_cast<int32_t>(CpuLevel::kAvx512); ++l) {
    const CpuLevel level = static_cast<CpuLevel>(l);
    const Kernels kernels = KernelsFor(level);
    ForEachEntry(kernels, kernels, [&](const char* name, auto entry, auto) {
      EXPECT_NE(entry, nullptr) << name << " at " << CpuLevelName(level);
    });
  }
}

// Level none is the reference table, which an instance holds before it is configured.
TEST(KernelTable, LevelNoneIsTheReferenceTable) {
  ForEachEntry(KernelsFor(CpuLevel::kNone), kReferenceKernels,
               [](const char* name, auto entry, auto reference) { EXPECT_EQ(entry, reference) << name; });
  const Dsp unconfigured{};
  ForEachEntry(unconfigured.kernels, kReferenceKernels,
               [](const char* name, auto entry, auto reference) { EXPECT_EQ(entry, reference) << name; });
}

}  // namespace
}  // namespace kalvento
