// One frame of `kalvento denoise` through the filter, and what happened to it.
#include "cli/denoise_frame.h"

#include <cstring>

namespace kalvento::host {
namespace {

// The filter's choice of mode, first match wins.
FrameMode ModeFor(const int32_t tracks[kTrackCount]) {
  if (tracks[kAdaptA] != 0) return FrameMode::kMotion;
  if (tracks[kAdaptB] != 0) return FrameMode::kTransform;
  if (tracks[kThreshold] != 0 || tracks[kChromaStrength] == 0) return FrameMode::kAdaptive;
  return FrameMode::kFixed;
}

bool SamePixels(const YcPixel* a, const YcPixel* b, size_t count) {
  return std::memcmp(a, b, count * sizeof(YcPixel)) == 0;
}

}  // namespace

const char* FrameModeName(FrameMode mode) {
  switch (mode) {
    case FrameMode::kNone:
      return "none";
    case FrameMode::kFixed:
      return "fixed";
    case FrameMode::kAdaptive:
      return "adaptive";
    case FrameMode::kMotion:
      return "motion";
    case FrameMode::kTransform:
      return "transform";
  }
  return "none";
}

FrameRunner::FrameRunner(FilterTable* table, const int32_t tracks[kTrackCount], bool autoKeyFrame)
    : session_(table),
      mode_(ModeFor(tracks)),
      cutCount_(mode_ != FrameMode::kMotion ? CutCount::kNone
                : autoKeyFrame              ? CutCount::kMarked
                                            : CutCount::kUnchanged) {
  for (int32_t t = 0; t < kTrackCount; ++t) session_.SetTrackValue(t, tracks[t]);
  session_.SetCheckValue(kAutoKeyFrame, autoKeyFrame ? 1 : 0);
  session_.SetCallObserver([this](const ServiceCall& call) {
    if (call.kind == ServiceCall::kWrite && (call.flags & kKeyFrameBit) != 0 && call.frameIndex == current_) {
      marked_ = true;
    }
  });
  session_.Init();
}

FrameOutcome FrameRunner::Process(YcPixel* pixels, int32_t width, int32_t height, int32_t index) {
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
  session_.Process(job);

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
