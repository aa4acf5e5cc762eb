// SPDX-License-Identifier: LGPL-2.1-or-later
// One frame of `kalvento denoise` through the filter, and what happened to it.
#include "cli/denoise_frame.h"

#include <cstring>
#include <new>

#include "modes/settings.h"
#include "video/pixel_convert.h"

namespace kalvento::host {
namespace {

// The mode the settings select, by the filter's own rule.
FrameMode ModeFor(const int32_t tracks[kTrackCount]) {
  // The six tracks go into Settings in the filter's field order, with the last field false.
  // ClampSettings runs before the mode is picked, so track values outside their ranges pick the
  // mode the filter would pick for them.
  const Settings settings{tracks[kLumaStrength],
                          tracks[kChromaStrength],
                          tracks[kThreshold],
                          tracks[kAdaptA],
                          tracks[kScLevel],
                          tracks[kAdaptB],
                          false};
  return kalvento::ModeFor(ClampSettings(settings));
}

// `count` is in pixels, not bytes, so it is scaled by the pixel size. The comparison is byte for
// byte.
bool SamePixels(const YcPixel* a, const YcPixel* b, size_t count) {
  return std::memcmp(a, b, count * sizeof(YcPixel)) == 0;
}

// Only the motion mode reports cuts. With auto key frame the filter marks them; without it they
// can only be seen as frames that come back unchanged. For example, fixed mode gives kNone
// whatever autoKeyFrame is.
CutCount CutCountFor(FrameMode mode, bool autoKeyFrame) {
  return mode != FrameMode::kMotion ? CutCount::kNone : autoKeyFrame ? CutCount::kMarked : CutCount::kUnchanged;
}

// The filter's band tasks on the pool.
struct PoolTask {
  KalventoBandTask task;
  void* context;
  // Adapts the pool's (self, begin, end) callback to the filter's (context, begin, end) band task.
  // It recovers both from the PoolTask that self points at.
  static void Run(void* self, int32_t begin, int32_t end) noexcept {
    const auto* t = static_cast<const PoolTask*>(self);
    t->task(t->context, begin, end);
  }
};

// `t` lives on this stack frame and nothing else keeps it alive. The pool's Run must be done with
// every band before it returns.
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

// Only the codes from fixed through transform are cast. KALVENTO_MODE_NONE and any unknown code
// become kNone, and the cast relies on FrameMode sharing the codes checked above.
FrameMode ModeOfResult(int32_t mode) {
  return mode >= KALVENTO_MODE_FIXED && mode <= KALVENTO_MODE_TRANSFORM ? static_cast<FrameMode>(mode)
                                                                        : FrameMode::kNone;
}

}  // namespace

// Builds one in-process filter per pass in pass order, so filters_[p] and align_[p] both belong to
// passes[p]. mode_ and the first cutCount_ come from the first pass, so `passes` must not be
// empty.
FrameRunner::FrameRunner(const Stage& passes, bool autoKeyFrame, SceneCuts cuts, CpuLevel level, ThreadPool* pool,
                         const Y4mFormat& format)
    : cuts_(cuts),
      pool_(pool),
      format_(format),
      kernels_(ConvertKernelsFor(level)),
      mode_(ModeFor(passes.front().tracks)),
      cutCount_(CutCountFor(mode_, autoKeyFrame)) {
  // Bands go to the pool only when it has more than one thread. Otherwise the filter gets no
  // runner and no pool, and it runs its bands itself.
  const bool threads = pool != nullptr && pool->threads() > 1;
  for (const PassSettings& pass : passes) {
    KalventoFilter* filter =
        kalvento_create(static_cast<int32_t>(level), threads ? &RunOnPool : nullptr, threads ? pool : nullptr);
    // A constructor that throws gets no destructor call, so the filters made for earlier passes
    // are destroyed here before bad_alloc is thrown.
    if (filter == nullptr) {
      ReleaseFilters();
      throw std::bad_alloc();
    }
    filters_.push_back(filter);
    align_.push_back(pass.align);
    const int32_t* tracks = pass.tracks;
    // The same six track values ModeFor reads, plus the auto key frame check as 1 or 0. Each pass
    // gets its own copy of these settings.
    const KalventoSettings settings{tracks[kLumaStrength], tracks[kChromaStrength], tracks[kThreshold],
                                    tracks[kAdaptA],       tracks[kScLevel],        tracks[kAdaptB],
                                    autoKeyFrame ? 1 : 0};
    kalvento_set_settings(filter, &settings);
    // Cuts are counted when a pass can find them.
    if (cutCount_ == CutCount::kNone) cutCount_ = CutCountFor(ModeFor(tracks), autoKeyFrame);
  }
  // Host cuts override whatever the passes chose. The filter marks the host's cuts as key frames
  // when auto key frame is on; otherwise they count as cuts found.
  if (cuts_ == SceneCuts::kHost) cutCount_ = autoKeyFrame ? CutCount::kMarked : CutCount::kFound;
}

// The module path: no filters_ are made, so Process always takes the session branch for a runner
// built here. Cut counting is settled before the session is set up.
FrameRunner::FrameRunner(FilterTable* table, const int32_t tracks[kTrackCount], bool autoKeyFrame, SceneCuts cuts)
    : session_(std::in_place, table), cuts_(cuts), mode_(ModeFor(tracks)), cutCount_(CutCountFor(mode_, autoKeyFrame)) {
  if (cuts_ == SceneCuts::kHost) cutCount_ = autoKeyFrame ? CutCount::kMarked : CutCount::kFound;
  // Every track and the auto key frame check are set before Init, which is called last.
  for (int32_t t = 0; t < kTrackCount; ++t) session_->SetTrackValue(t, tracks[t]);
  session_->SetCheckValue(kAutoKeyFrame, autoKeyFrame ? 1 : 0);
  // A write that carries the key-frame bit for the frame now in Process sets marked_. current_ and
  // marked_ are set just before session_->Process, so a mark is never credited to another frame.
  session_->SetCallObserver([this](const ServiceCall& call) {
    if (call.kind == ServiceCall::kWrite && (call.flags & kKeyFrameBit) != 0 && call.frameIndex == current_) {
      marked_ = true;
    }
  });
  session_->Init();
}

FrameMode FrameRunner::ModeOf(const int32_t tracks[kTrackCount]) { return ModeFor(tracks); }

FrameRunner::~FrameRunner() { ReleaseFilters(); }

// The list is cleared so that a later call, such as the destructor after Exit, destroys nothing
// twice.
void FrameRunner::ReleaseFilters() {
  for (KalventoFilter* filter : filters_) kalvento_destroy(filter);
  filters_.clear();
}

void FrameRunner::Exit() {
  if (session_) session_->Exit();
  ReleaseFilters();
}

void FrameRunner::MoveHistory(size_t p, YcPixel* pixels, int32_t width, int32_t height, Pan pan) {
  // A zero pan leaves the history where it is.
  if (pan == Pan{}) return;
  // A frame of `width` pitch with index 0 and no flags, handed to the filter as the buffer for its
  // history move.
  KalventoFrame fill{reinterpret_cast<KalventoPixel*>(pixels), width, height, width, 0, 0};
  kalvento_move_history(filters_[p], pan.dx, pan.dy, &fill);
}

FrameOutcome FrameRunner::ProcessInProcess(YcPixel* pixels, uint8_t* samples, int32_t width, int32_t height,
                                           int32_t index, bool hostCut, const Pan* pan) {
  FrameOutcome outcome;
  // A host cut is a key frame for the passes only when host cuts are chosen. It may also become
  // one after a pass, when that pass's own cut is followed (filter mode).
  bool key = hostCut && cuts_ == SceneCuts::kHost;
  bool anyCut = false, anyMarked = false;
  for (size_t p = 0; p < filters_.size(); ++p) {
    // Passes after the first: all row groups are written back to samples before any is read in
    // again. This puts the pass's output through the sample format's rounding. pool_ is used
    // unchecked here, so a chain of more than one pass needs a pool.
    if (p > 0) {
      // Back to samples and in again, as a run of its own would read the pass before.
      auto back = [&](int32_t begin, int32_t end) { FilterToY4mRows(format_, kernels_, pixels, samples, begin, end); };
      auto in = [&](int32_t begin, int32_t end) { Y4mToFilterRows(format_, kernels_, samples, pixels, begin, end); };
      const int32_t groups = ConversionRowGroups(format_);
      pool_->ForEach(groups, back);
      pool_->ForEach(groups, in);
    }
    // Only align passes move their history, and not on a key frame, where the history restarts
    // anyway.
    if (align_[p] && !key && pan != nullptr) MoveHistory(p, pixels, width, height, *pan);
    KalventoFrame frame{reinterpret_cast<KalventoPixel*>(pixels), width, height, width, index,
                        key ? uint32_t{KALVENTO_FRAME_KEY} : 0u};
    KalventoResult result{};
    kalvento_process(filters_[p], &frame, &result);
    const FrameMode mode = ModeOfResult(result.mode);
    // The outcome's mode and restart flag come from the first pass only. `modes` names every pass,
    // for example "motion+transform".
    if (p == 0) {
      outcome.mode = mode;
      outcome.restarted = result.restarted != 0;
    } else {
      outcome.modes += '+';
    }
    outcome.modes += FrameModeName(mode);
    anyCut = anyCut || result.sceneCut != 0;
    anyMarked = anyMarked || result.keyFrame != 0;
    // The filter's cut restarts the passes after it.
    if (result.sceneCut != 0 && cuts_ == SceneCuts::kFilter) key = true;
  }
  // With host cuts, the cut flags follow hostCut, and filterCut keeps only a filter cut on a frame
  // the host did not cut.
  if (cuts_ == SceneCuts::kHost) {
    outcome.sceneCut = hostCut;
    outcome.keyFrame = hostCut;
    outcome.cut = hostCut;
    outcome.filterCut = anyCut && !hostCut;
  } else {
    outcome.sceneCut = anyCut;
    outcome.keyFrame = anyMarked;
    // An unmarked cut, as the progress line and the summary count them.
    outcome.passedUnchanged = anyCut && !anyMarked;
    outcome.cut = anyCut;
    outcome.filterCut = anyCut;
  }
  return outcome;
}

FrameOutcome FrameRunner::Process(YcPixel* pixels, uint8_t* samples, int32_t width, int32_t height, int32_t index,
                                  bool hostCut, const Pan* pan) {
  // In-process filters take their own path; everything below serves the loaded module's session.
  if (!filters_.empty()) return ProcessInProcess(pixels, samples, width, height, index, hostCut, pan);
  const bool hostKey = hostCut && cuts_ == SceneCuts::kHost;
  if (hostKey) session_->SetStatusFlags(index, kKeyFrameBit);
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  // The input is kept only when cuts are counted as unchanged frames, since only that test
  // compares against it.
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
  // The session reports no restart, so one is assumed at frame 0 and at each host key frame, and
  // the mode is then shown as none.
  outcome.restarted = index == 0 || hostKey;
  outcome.mode = outcome.restarted ? FrameMode::kNone : mode_;
  outcome.modes = FrameModeName(outcome.mode);
  outcome.keyFrame = marked_;
  if (compare) {
    // An unmarked cut: the frame came back exactly as it went in, yet that input differs from the
    // last output. Frame 0 is excluded, as it always passes unchanged.
    outcome.passedUnchanged = index > 0 && SamePixels(before_.data(), pixels, count) &&
                              !SamePixels(before_.data(), lastOutput_.data(), count);
    lastOutput_.assign(pixels, pixels + count);
  }
  // A key frame is the filter's word for a cut; the modes other than motion find none.
  const bool cutsKnown = cutCount_ != CutCount::kUnchanged;
  // With cuts counted as unchanged frames, whether this frame was a scene cut is unknown
  // (nullopt). Otherwise a restart is never a cut and a mark is one.
  outcome.sceneCut = outcome.restarted ? std::optional(false)
                     : cutsKnown       ? std::optional(outcome.keyFrame)
                                       : std::nullopt;
  outcome.filterCut = !hostKey && (outcome.keyFrame || outcome.passedUnchanged);
  outcome.cut = hostKey || outcome.filterCut;
  // The host key is forced in after filterCut is computed, so a host cut never counts as a filter
  // cut.
  if (hostKey) {
    outcome.sceneCut = true;
    outcome.keyFrame = true;
  }
  return outcome;
}

}  // namespace kalvento::host
