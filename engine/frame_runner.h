// SPDX-License-Identifier: LGPL-2.1-or-later
// One frame through a chain of filter passes in-process (or a filter module through its
// table), and what happened to it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "abi/host_records.h"
#include "abi/parameters.h"
#include "api/kalvento.h"
#include "dsp/cpu.h"
#include "engine/finish.h"
#include "engine/brightness.h"
#include "engine/global_motion.h"
#include "engine/noise_level.h"
#include "engine/outcome.h"
#include "engine/passes.h"
#include "engine/thread_pool.h"
#include "host/host_session.h"
#include "modes/settings.h"
#include "video/convert_kernels.h"
#include "video/y4m.h"

namespace kalvento::engine {

using host::HostSession;
using video::ConvertKernels;
using video::SampleLayout;

// Drives the filter for one run, frame by frame, and says what happened to each frame.
//
// The built-in filter runs in-process (api/kalvento.h) and says itself what happened to
// each frame: the mode that filtered it, a restart, a scene cut, a key frame to mark.
//
// A filter module loaded with --plugin is driven through its table like any host would,
// and tells its host nothing but the key-frame bits it writes, so there the outcome is
// worked out here and nowhere else: the mode from the settings (the filter's own rule:
// motion, transform, adaptive, fixed, first match wins), a restart from this host's own
// doing (it marks no key frames and sends no restart message, so the filter restarts only
// at frame 0), a cut from the key-frame bit or, where none is written, from comparing
// the frame before and after.
class FrameRunner {
 public:
  // The built-in filter in-process, one instance per pass, with the kernels of `level` and
  // the filter's work handed to `pool` (which must outlive the runner). Between passes a
  // frame is converted back to `format`'s samples and again to the filter's pixels, as
  // when each pass is a run of its own piped into the next. The passes' scene-cut levels
  // must be resolved (not kSceneCutByHeight). No passes: every frame passes unchanged.
  FrameRunner(const Stage& passes, bool autoKeyFrame, SceneCuts cuts, CpuLevel level, ThreadPool* pool,
              const SampleLayout& format);
  // A module through its table: sets the settings and calls the filter's InitFilter;
  // `table` must outlive the runner.
  FrameRunner(FilterTable* table, const int32_t tracks[kTrackCount], bool autoKeyFrame, SceneCuts cuts);
  ~FrameRunner();
  FrameRunner(const FrameRunner&) = delete;
  FrameRunner& operator=(const FrameRunner&) = delete;

  // Filters `pixels` (width x height, pitch width, converted from `samples`) in place as
  // frame `index` through every pass; `samples` hold the last pass's input samples
  // afterwards (what the conversion back needs). `hostCut`: the host found a cut here (a
  // key frame for every pass with SceneCuts::kHost). A forward run gives frames in the
  // order 0, 1, 2, ...; a key frame may start any index afresh. `pan`: the picture's pan
  // from the frame before, which the passes that align move their history by (nullptr:
  // none is moved). The passes that follow levels have their history brought to this
  // frame's levels first, by the change measured against the frame given before.
  FrameOutcome Process(YcPixel* pixels, uint8_t* samples, int32_t width, int32_t height, int32_t index, bool hostCut,
                       const Pan* pan = nullptr);

  // New settings for pass `pass`'s instances (each of its grids) from the next frame on, the
  // history kept: for a host whose settings move while it runs (a control source). Built-in
  // filter only; the scene-cut level must be resolved.
  void SetPassSettings(int32_t pass, const int32_t tracks[kTrackCount], bool autoKeyFrame);
  // From the next frame on, each frame's result goes through the engine's own stages after
  // the passes (engine/finish.h) for noise of `noise`, against the frame as given (the
  // built-in filter in-process only).
  void FinishWith(ShotNoise noise);

  // The number of passes.
  int32_t passes() const { return static_cast<int32_t>(passes_.empty() ? 1 : passes_.size()); }

  // Calls the filter's ExitFilter (or releases the in-process filter): after the last frame.
  void Exit();

  // The mode the settings select, for a frame that does not restart (the first pass's).
  FrameMode settingsMode() const { return mode_; }
  // The mode `tracks` select, by the filter's own rule.
  static FrameMode ModeOf(const int32_t tracks[kTrackCount]);
  // What the run can tell of its scene cuts.
  CutCount cutCount() const { return cutCount_; }

 private:
  FrameOutcome ProcessInProcess(YcPixel* pixels, uint8_t* samples, int32_t width, int32_t height, int32_t index,
                                bool hostCut, const Pan* pan);
  void ReleaseFilters();
  // For an aligning pass `p` about to filter `pixels`: its history (its output of the
  // frame before) moved by `pan`, where that uncovers pixels the frame's own, so that the
  // frame is filtered against the picture where it now lies.
  void MoveHistory(KalventoFilter* filter, YcPixel* pixels, int32_t width, int32_t height, int32_t pitch, Pan pan);
  // For a pass that follows levels: its history (of width x height pixels) mapped by the
  // change of the frame in hand.
  void MapHistory(KalventoFilter* filter, int32_t width, int32_t height);
  // Pass `p` over `pixels`, on each of its grids; the result of its first grid's instance.
  KalventoResult RunPass(size_t p, YcPixel* pixels, int32_t width, int32_t height, int32_t index, bool key,
                         const Pan* pan, bool* anyCut, bool* anyMarked);

  // A pass: its instances (one per grid, from filters_[first]), where its grids lie, and
  // whether it aligns its history with the picture's pan (PassSettings::align) and with
  // the picture's levels (PassSettings::levels).
  struct Pass {
    size_t first;
    int32_t grids;
    int32_t shiftX, shiftY;
    bool align;
    bool levels;
  };

  std::optional<HostSession> session_;    // a module through its table
  std::vector<KalventoFilter*> filters_;  // the built-in filter in-process, an instance per pass and grid
  std::vector<Pass> passes_;
  SceneCuts cuts_;
  ThreadPool* pool_ = nullptr;
  CpuLevel level_ = CpuLevel::kNone;  // the in-process filter's, for the stages after the passes
  SampleLayout format_;
  ConvertKernels kernels_{};
  FrameMode mode_;
  CutCount cutCount_;
  int32_t current_ = -1;                       // the frame in the filter's hands
  bool marked_ = false;                        // the filter wrote the key-frame bit of the current frame
  std::vector<YcPixel> before_, lastOutput_;   // kUnchanged only
  std::vector<std::vector<YcPixel>> shifted_;  // a pass's frame on each of its grids
  std::unique_ptr<Finisher> finish_;           // FinishWith
  ShotNoise finishNoise_;
  std::vector<YcPixel> input_;  // the frame as given, for the stages after the passes
  std::optional<LevelMeter> meter_;            // where a pass follows levels
  LevelChange change_;                         // the frame in hand's, from the frame before
};

}  // namespace kalvento::engine
