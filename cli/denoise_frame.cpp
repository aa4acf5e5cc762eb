// SPDX-License-Identifier: LGPL-2.1-or-later
// One frame of `kalvento denoise` through the filter, and what happened to it.
#include "cli/denoise_frame.h"

#include <cstring>
#include <new>

#include "modes/settings.h"

namespace kalvento::host {
namespace {

// The mode the settings select, by the filter's own rule.
FrameMode ModeFor(const int32_t tracks[kTrackCount]) {
  const Settings settings{tracks[kLumaStrength],
                          tracks[kChromaStrength],
                          tracks[kThreshold],
                          tracks[kAdaptA],
                          tracks[kScLevel],
                          tracks[kAdaptB],
                          false};
  return kalvento::ModeFor(ClampSettings(settings));
}

bool SamePixels(const YcPixel* a, const YcPixel* b, size_t count) {
  return std::memcmp(a, b, count * sizeof(YcPixel)) == 0;
}

CutCount CutCountFor(FrameMode mode, bool autoKeyFrame) {
  return mode != FrameMode::kMotion ? CutCount::kNone : autoKeyFrame ? CutCount::kMarked : CutCount::kUnchanged;
}

// The filter's band tasks on the pool.
struct PoolTask {
  KalventoBandTask task;
  void* context;
  static void Run(void* self, int32_t begin, int32_t end) noexcept {
    const auto* t = static_cast<const PoolTask*>(self);
    t->task(t->context, begin, end);
  }
};

void RunOnPool(void* pool, int32_t count, KalventoBandTask task, void* taskContext) {
  PoolTask t{task, taskContext};
  static_cast<ThreadPool*>(pool)->Run(count, &PoolTask::Run, &t);
}

// The interface's mode codes are the filter's own.
static_assert(KALVENTO_MODE_NONE == static_cast<int32_t>(Mode::kNone) &&
              KALVENTO_MODE_FIXED == static_cast<int32_t>(Mode::kFixed) &&
              KALVENTO_MODE_ADAPTIVE == static_cast<int32_t>(Mode::kAdaptive) &&
              KALVENTO_MODE_MOTION == static_cast<int32_t>(Mode::kMotion) &&
              KALVENTO_MODE_TRANSFORM == static_cast<int32_t>(Mode::kTransform));

FrameMode ModeOfResult(int32_t mode) {
  return mode >= KALVENTO_MODE_FIXED && mode <= KALVENTO_MODE_TRANSFORM ? static_cast<FrameMode>(mode)
                                                                        : FrameMode::kNone;
}

}  // namespace

FrameRunner::FrameRunner(const int32_t tracks[kTrackCount], bool autoKeyFrame, CpuLevel level, ThreadPool* pool)
    : mode_(ModeFor(tracks)), cutCount_(CutCountFor(mode_, autoKeyFrame)) {
  const bool threads = pool != nullptr && pool->threads() > 1;
  filter_ = kalvento_create(static_cast<int32_t>(level), threads ? &RunOnPool : nullptr, threads ? pool : nullptr);
  if (filter_ == nullptr) throw std::bad_alloc();
  const KalventoSettings settings{tracks[kLumaStrength], tracks[kChromaStrength], tracks[kThreshold],  tracks[kAdaptA],
                                  tracks[kScLevel],      tracks[kAdaptB],         autoKeyFrame ? 1 : 0};
  kalvento_set_settings(filter_, &settings);
}

FrameRunner::FrameRunner(FilterTable* table, const int32_t tracks[kTrackCount], bool autoKeyFrame)
    : session_(std::in_place, table), mode_(ModeFor(tracks)), cutCount_(CutCountFor(mode_, autoKeyFrame)) {
  for (int32_t t = 0; t < kTrackCount; ++t) session_->SetTrackValue(t, tracks[t]);
  session_->SetCheckValue(kAutoKeyFrame, autoKeyFrame ? 1 : 0);
  session_->SetCallObserver([this](const ServiceCall& call) {
    if (call.kind == ServiceCall::kWrite && (call.flags & kKeyFrameBit) != 0 && call.frameIndex == current_) {
      marked_ = true;
    }
  });
  session_->Init();
}

FrameRunner::~FrameRunner() { kalvento_destroy(filter_); }

void FrameRunner::Exit() {
  if (session_) session_->Exit();
  kalvento_destroy(filter_);
  filter_ = nullptr;
}

FrameOutcome FrameRunner::ProcessInProcess(YcPixel* pixels, int32_t width, int32_t height, int32_t index) {
  KalventoFrame frame{reinterpret_cast<KalventoPixel*>(pixels), width, height, width, index, 0};
  KalventoResult result{};
  kalvento_process(filter_, &frame, &result);
  FrameOutcome outcome;
  outcome.mode = ModeOfResult(result.mode);
  outcome.restarted = result.restarted != 0;
  outcome.sceneCut = result.sceneCut != 0;
  outcome.keyFrame = result.keyFrame != 0;
  // An unmarked cut, as the progress line and the summary count them.
  outcome.passedUnchanged = result.sceneCut != 0 && result.keyFrame == 0;
  return outcome;
}

FrameOutcome FrameRunner::Process(YcPixel* pixels, int32_t width, int32_t height, int32_t index) {
  if (filter_ != nullptr) return ProcessInProcess(pixels, width, height, index);
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  const bool compare = cutCount_ == CutCount::kUnchanged;
  if (compare) before_.assign(pixels, pixels + count);
  FrameJob job{};
  job.pixels = pixels;
  job.width = width;
  job.height = height;
  job.pitch = width;
  job.frameIndex = index;
  current_ = index;
  marked_ = false;
  session_->Process(job);

  FrameOutcome outcome;
  outcome.restarted = index == 0;
  outcome.mode = outcome.restarted ? FrameMode::kNone : mode_;
  outcome.keyFrame = marked_;
  if (compare) {
    outcome.passedUnchanged = index > 0 && SamePixels(before_.data(), pixels, count) &&
                              !SamePixels(before_.data(), lastOutput_.data(), count);
    lastOutput_.assign(pixels, pixels + count);
  }
  // A key frame is the filter's word for a cut; the modes other than motion find none.
  const bool cutsKnown = cutCount_ != CutCount::kUnchanged;
  outcome.sceneCut = outcome.restarted ? std::optional(false)
                     : cutsKnown       ? std::optional(outcome.keyFrame)
                                       : std::nullopt;
  return outcome;
}

}  // namespace kalvento::host
