// The module's entry points. GetFilterTable is the only exported name; the host finds
// the other four through the table it returns.
#pragma once

#include "abi/host_records.h"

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

}  // namespace kalvento
