// SPDX-License-Identifier: LGPL-2.1-or-later
// The in-process interface over a filter instance. Nothing thrown may leave it: every
// function is noexcept and nothing below it throws; storage comes from malloc.
#include "api/kalvento.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#include "filter/instance.h"

// The C handle behind KalventoFilter: the filter instance, the settings handed to it on every
// kalvento_process call, and the host's band runner with its context, kept so RunHostBands can
// reach them.
struct KalventoFilter {
  kalvento::FilterInstance instance;
  kalvento::Settings settings;
  KalventoBandRunner runner;
  void* runnerContext;
};

namespace {

// These checks back the reinterpret_casts below between KalventoPixel and YcPixel pointers: both
// types must have the same size and field offsets.
static_assert(sizeof(KalventoPixel) == sizeof(kalvento::YcPixel));
static_assert(offsetof(KalventoPixel, y) == offsetof(kalvento::YcPixel, y) &&
              offsetof(KalventoPixel, cb) == offsetof(kalvento::YcPixel, cb) &&
              offsetof(KalventoPixel, cr) == offsetof(kalvento::YcPixel, cr));

// The host's runner behind the filter's: the task types differ only in their noexcept.
void RunHostBands(void* context, int32_t count, kalvento::BandTask task, void* taskContext) noexcept {
  // `context` is the KalventoFilter that kalvento_create registered, so the host's own runner gets
  // its own context back unchanged.
  const auto* filter = static_cast<const KalventoFilter*>(context);
  filter->runner(filter->runnerContext, count, task, taskContext);
}

// Handed to Continuity when the host flags a skipped frame; it answers true whatever it is given.
bool SkipCarried(void*) noexcept { return true; }

// The cast passes Mode's numeric value through unchanged as the result's mode code.
int32_t ModeCode(kalvento::Mode mode) noexcept { return static_cast<int32_t>(mode); }

}  // namespace

extern "C" {

void kalvento_default_settings(KalventoSettings* settings) {
  // A null pointer is ignored; the bool autoKeyFrame becomes 0 or 1.
  if (settings == nullptr) return;
  const kalvento::Settings s = kalvento::DefaultSettings();
  *settings = KalventoSettings{s.lumaStrength, s.chromaStrength, s.threshold,           s.adaptA,
                               s.scLevel,      s.adaptB,         s.autoKeyFrame ? 1 : 0};
}

KalventoFilter* kalvento_create(int32_t cpuLevel, KalventoBandRunner runner, void* runnerContext) {
  void* storage = std::malloc(sizeof(KalventoFilter));
  if (storage == nullptr) return nullptr;
  // Placement new into malloc'd storage, so kalvento_destroy must run the destructor explicitly
  // before free.
  auto* filter = new (storage) KalventoFilter{{}, kalvento::DefaultSettings(), runner, runnerContext};
  // Any value outside KALVENTO_CPU_NONE..AVX512, KALVENTO_CPU_BEST (-1) among them, asks Configure
  // for kAvx512.
  kalvento::CpuLevel level = kalvento::CpuLevel::kAvx512;
  if (cpuLevel >= KALVENTO_CPU_NONE && cpuLevel <= KALVENTO_CPU_AVX512)
    level = static_cast<kalvento::CpuLevel>(cpuLevel);
  kalvento::BandRunner bands{};
  // With no host runner the BandRunner stays value-initialised; otherwise the filter itself is the
  // context, which stays at one address because it lives on the heap.
  if (runner != nullptr) bands = kalvento::BandRunner{&RunHostBands, filter};
  filter->instance.Configure(level, bands);
  return filter;
}

int32_t kalvento_cpu_level(const KalventoFilter* filter) {
  // A null filter reports KALVENTO_CPU_NONE.
  return filter == nullptr ? KALVENTO_CPU_NONE : static_cast<int32_t>(filter->instance.level());
}

void kalvento_set_settings(KalventoFilter* filter, const KalventoSettings* settings) {
  if (filter == nullptr || settings == nullptr) return;
  // Values are clamped here, once, rather than per frame; any non-zero autoKeyFrame counts as on.
  filter->settings = kalvento::ClampSettings(
      kalvento::Settings{settings->lumaStrength, settings->chromaStrength, settings->threshold, settings->adaptA,
                         settings->scLevel, settings->adaptB, settings->autoKeyFrame != 0});
}

int32_t kalvento_process(KalventoFilter* filter, KalventoFrame* frame, KalventoResult* result) {
  // The result is reset first, so a call that fails still reports mode NONE and zeros.
  if (result != nullptr) *result = KalventoResult{KALVENTO_MODE_NONE, 0, 0, 0};
  if (filter == nullptr || frame == nullptr) return -1;
  // A key frame or a restart request starts afresh whatever the index.
  const bool fresh = (frame->flags & (KALVENTO_FRAME_KEY | KALVENTO_FRAME_RESTART)) != 0;
  // The history's index is dropped before Process, so the frame restarts whatever its index.
  if (fresh) filter->instance.ForgetHistoryIndex();
  const bool afterSkip = (frame->flags & KALVENTO_FRAME_AFTER_SKIP) != 0;
  const kalvento::Continuity continuity{fresh, afterSkip ? &SkipCarried : nullptr, nullptr};
  const kalvento::FrameView view{reinterpret_cast<kalvento::YcPixel*>(frame->pixels), frame->width, frame->height,
                                 frame->pitch};
  const kalvento::FrameOutcome outcome =
      filter->instance.Process(view, frame->frameIndex, continuity, filter->settings);
  if (result != nullptr) {
    *result = KalventoResult{ModeCode(outcome.mode), outcome.restarted ? 1 : 0, outcome.sceneCut ? 1 : 0,
                             outcome.markKeyFrame ? 1 : 0};
  }
  // An unusable frame gives -1, after `result` has been filled from the outcome.
  return outcome.usable ? 0 : -1;
}

void kalvento_restart(KalventoFilter* filter) {
  if (filter != nullptr) filter->instance.ForgetHistoryIndex();
}

int32_t kalvento_move_history(KalventoFilter* filter, int32_t dx, int32_t dy, const KalventoFrame* fill) {
  if (filter == nullptr || fill == nullptr) return -1;
  const kalvento::FrameView view{reinterpret_cast<kalvento::YcPixel*>(fill->pixels), fill->width, fill->height,
                                 fill->pitch};
  // MoveHistory decides the -1 cases itself: no history held, or `fill` not matching its size.
  return filter->instance.MoveHistory(dx, dy, view) ? 0 : -1;
}

int32_t kalvento_history(KalventoFilter* filter, KalventoFrame* history) {
  if (filter == nullptr || history == nullptr) return -1;
  const kalvento::FrameView held = filter->instance.history();
  // With no history held, `history` is left as the caller gave it.
  if (held.pixels == nullptr) return -1;
  *history = KalventoFrame{reinterpret_cast<KalventoPixel*>(held.pixels),
                           held.width,
                           held.height,
                           held.pitch,
                           filter->instance.lastFrameIndex(),
                           0};
  return 0;
}

void kalvento_destroy(KalventoFilter* filter) {
  if (filter == nullptr) return;
  // The history is released before the destructor, then the malloc'd block is freed.
  filter->instance.ReleaseHistory();
  filter->~KalventoFilter();
  std::free(filter);
}

}  // extern "C"
