// SPDX-License-Identifier: LGPL-2.1-or-later
// The module's entry points. GetFilterTable is the only exported name; the host finds
// the other four through the table it returns.
#pragma once

#include "abi/host_records.h"
#include "dsp/bands.h"
#include "dsp/cpu.h"
#include "filter/instance.h"

#if defined(_WIN32)
#define KALVENTO_EXPORT __declspec(dllexport)
#else
#define KALVENTO_EXPORT __attribute__((visibility("default")))
#endif

extern "C" KALVENTO_EXPORT kalvento::FilterTable* KCDECL GetFilterTable(void);

namespace kalvento {

int32_t KCDECL InitFilter(FilterTable* table) noexcept;
int32_t KCDECL ExitFilter(FilterTable* table) noexcept;
int32_t KCDECL FilterWindowMessage(void* window, uint32_t message) noexcept;
int32_t KCDECL ProcessFrame(FilterTable* table, FrameJob* job) noexcept;

// The module's one filter instance, behind its one table. Not exported: for a program
// that links the filter in and drives it through the table (the stand-in host) and for
// tests.
FilterInstance& ModuleFilter() noexcept;

// What InitFilter gives the module's instance: the kernels' level (capped to what the
// processor has) and the band runner. By default the best level and one band on the
// host's calling thread, as a plug-in host expects; a program that links the filter in
// may ask for less or bring threads, before InitFilter.
void SetModuleEngine(CpuLevel level, BandRunner bands) noexcept;

}  // namespace kalvento
