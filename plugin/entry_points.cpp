// SPDX-License-Identifier: LGPL-2.1-or-later
// The filter table and the module's entry points. Nothing thrown may unwind into the
// host: every entry point is noexcept and the code below them allocates without throwing.
#include "plugin/entry_points.h"

#include "abi/parameters.h"
#include "filter/driver.h"

// A 32-bit host may call with the stack aligned to 4 bytes only, while the vector kernels
// keep 16-byte values on it: the entry points realign it on the way in.
#if defined(__i386__)
#define KALVENTO_REALIGN_STACK __attribute__((force_align_arg_pointer))
#else
#define KALVENTO_REALIGN_STACK
#endif

namespace kalvento {
namespace {

constexpr uint32_t kTableFlags = 0x40000;

constinit const char* const kTrackNames[kTrackCount] = {
    kTrackBars[0].label, kTrackBars[1].label, kTrackBars[2].label,
    kTrackBars[3].label, kTrackBars[4].label, kTrackBars[5].label,
};
constinit const int32_t kTrackDefaults[kTrackCount] = {
    kTrackBars[0].defaultValue, kTrackBars[1].defaultValue, kTrackBars[2].defaultValue,
    kTrackBars[3].defaultValue, kTrackBars[4].defaultValue, kTrackBars[5].defaultValue,
};
constinit const int32_t kTrackMinimums[kTrackCount] = {
    kTrackBars[0].minimum, kTrackBars[1].minimum, kTrackBars[2].minimum,
    kTrackBars[3].minimum, kTrackBars[4].minimum, kTrackBars[5].minimum,
};
constinit const int32_t kTrackMaximums[kTrackCount] = {
    kTrackBars[0].maximum, kTrackBars[1].maximum, kTrackBars[2].maximum,
    kTrackBars[3].maximum, kTrackBars[4].maximum, kTrackBars[5].maximum,
};
constinit const char* const kCheckNames[kCheckCount] = {kCheckBoxes[0].label};
constinit const int32_t kCheckDefaults[kCheckCount] = {kCheckBoxes[0].defaultValue};

// The module's one table. Writable: the host fills trackValues, checkValues and
// hostServices.
constinit FilterTable gFilterTable = {
    .flags = kTableFlags,
    .name = kFilterName,
    .trackCount = kTrackCount,
    .trackNames = kTrackNames,
    .trackDefaults = kTrackDefaults,
    .trackMinimums = kTrackMinimums,
    .trackMaximums = kTrackMaximums,
    .checkCount = kCheckCount,
    .checkNames = kCheckNames,
    .checkDefaults = kCheckDefaults,
    .processFrame = &ProcessFrame,
    .initFilter = &InitFilter,
    .exitFilter = &ExitFilter,
    .windowMessage = &FilterWindowMessage,
    .information = kFilterInformation,
};  // every field not named here (the reserved words, the host's slots) is zero

// The module's one instance and what InitFilter configures it with. Constant-initialised
// and trivially destructible: the module runs no code at load or unload.
constinit FilterInstance gFilter{};
constinit CpuLevel gLevel = CpuLevel::kAvx512;
constinit BandRunner gBands{};

}  // namespace

FilterInstance& ModuleFilter() noexcept { return gFilter; }

void SetModuleEngine(CpuLevel level, BandRunner bands) noexcept {
  gLevel = level;
  gBands = bands;
}

KALVENTO_REALIGN_STACK int32_t KCDECL InitFilter(FilterTable*) noexcept {
  gFilter.Configure(gLevel, gBands);
  return 1;
}

KALVENTO_REALIGN_STACK int32_t KCDECL ExitFilter(FilterTable*) noexcept {
  gFilter.ReleaseHistory();
  return 1;
}

KALVENTO_REALIGN_STACK int32_t KCDECL FilterWindowMessage(void*, uint32_t message) noexcept {
  if (message == kRestartMessage) gFilter.ForgetHistoryIndex();
  return 0;
}

KALVENTO_REALIGN_STACK int32_t KCDECL ProcessFrame(FilterTable* table, FrameJob* job) noexcept {
  RunFrame(gFilter, table, job);
  return 1;
}

}  // namespace kalvento

extern "C" KALVENTO_EXPORT kalvento::FilterTable* KCDECL GetFilterTable(void) { return &kalvento::gFilterTable; }
