// SPDX-License-Identifier: LGPL-2.1-or-later
// Test only (KALVENTO_PLANT_STACK_FAULT): makes kalvento.dll's frame entry point assume
// the 16-byte stack alignment that Linux promises and a 32-bit Windows host does not. It
// keeps a 16-byte vector on its stack with an aligned store (this file is built without
// stack realignment), then does the real work. tests/dll_loader must catch it.
#include <emmintrin.h>

#include "abi/host_records.h"

extern "C" kalvento::FilterTable* KCDECL GetFilterTable(void);

namespace {

kalvento::ProcessFrameFn gRealProcessFrame = nullptr;

__attribute__((noinline)) int32_t KCDECL AssumesAlignedStack(kalvento::FilterTable* table, kalvento::FrameJob* job) {
  // A 16-byte slot on the stack, aligned only if the caller's stack was. This compiler
  // stores vectors to the stack with movups on Windows whatever it assumes, so the aligned
  // store a kernel would make is written out.
  alignas(16) __m128i scratch;
  const __m128i value = _mm_set1_epi32(job->frameIndex);
  __asm__ volatile("movdqa %1, %0" : "=m"(scratch) : "x"(value));
  return gRealProcessFrame(table, job);
}

struct Plant {
  Plant() {
    kalvento::FilterTable* table = GetFilterTable();
    gRealProcessFrame = table->processFrame;
    table->processFrame = &AssumesAlignedStack;
  }
} gPlant;

}  // namespace
