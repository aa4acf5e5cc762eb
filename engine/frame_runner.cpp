// SPDX-License-Identifier: LGPL-2.1-or-later
// One frame of `kalvento denoise` through the filter, and what happened to it.
#include "engine/frame_runner.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>
#if KALVENTO_HAVE_THREADS
#include <thread>
#endif

#include "modes/settings.h"
#include "video/pixel_convert.h"

namespace kalvento::engine {

using namespace kalvento::video;
using namespace kalvento::host;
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

FrameRunner::FrameRunner(const Stage& passes, bool autoKeyFrame, SceneCuts cuts, CpuLevel level, ThreadPool* pool,
                         const SampleLayout& format)
    : cuts_(cuts),
      pool_(pool),
      level_(level),
      format_(format),
      kernels_(ConvertKernelsFor(level)),
      mode_(passes.empty() ? FrameMode::kNone : ModeFor(passes.front().tracks)),
      cutCount_(CutCountFor(mode_, autoKeyFrame)) {
  const bool threads = pool != nullptr && pool->threads() > 1;
  for (const PassSettings& pass : passes) {
    passes_.push_back(Pass{filters_.size(), pass.grids, pass.shiftX, pass.shiftY, pass.align, pass.levels});
    if (pass.levels && !meter_) meter_.emplace(pool != nullptr ? FilterBands(pool) : BandRunner{});
    const int32_t* tracks = pass.tracks;
    const KalventoSettings settings{tracks[kLumaStrength], tracks[kChromaStrength], tracks[kThreshold],
                                    tracks[kAdaptA],       tracks[kScLevel],        tracks[kAdaptB],
                                    autoKeyFrame ? 1 : 0};
    for (int32_t g = 0; g < pass.grids; ++g) {
      KalventoFilter* filter =
          kalvento_create(static_cast<int32_t>(level), threads ? &RunOnPool : nullptr, threads ? pool : nullptr);
      if (filter == nullptr) {
        ReleaseFilters();
        throw std::bad_alloc();
      }
      filters_.push_back(filter);
      kalvento_set_settings(filter, &settings);
    }
    // Cuts are counted when a pass can find them.
    if (cutCount_ == CutCount::kNone) cutCount_ = CutCountFor(ModeFor(tracks), autoKeyFrame);
  }
  if (cuts_ == SceneCuts::kHost) cutCount_ = autoKeyFrame ? CutCount::kMarked : CutCount::kFound;
}

FrameRunner::FrameRunner(FilterTable* table, const int32_t tracks[kTrackCount], bool autoKeyFrame, SceneCuts cuts)
    : session_(std::in_place, table), cuts_(cuts), mode_(ModeFor(tracks)), cutCount_(CutCountFor(mode_, autoKeyFrame)) {
  if (cuts_ == SceneCuts::kHost) cutCount_ = autoKeyFrame ? CutCount::kMarked : CutCount::kFound;
  for (int32_t t = 0; t < kTrackCount; ++t) session_->SetTrackValue(t, tracks[t]);
  session_->SetCheckValue(kAutoKeyFrame, autoKeyFrame ? 1 : 0);
  session_->SetCallObserver([this](const ServiceCall& call) {
    if (call.kind == ServiceCall::kWrite && (call.flags & kKeyFrameBit) != 0 && call.frameIndex == current_) {
      marked_ = true;
    }
  });
  session_->Init();
}

void FrameRunner::SetPassSettings(int32_t pass, const int32_t tracks[kTrackCount], bool autoKeyFrame) {
  if (pass < 0 || static_cast<size_t>(pass) >= passes_.size()) return;
  const Pass& p = passes_[static_cast<size_t>(pass)];
  const KalventoSettings settings{tracks[kLumaStrength], tracks[kChromaStrength], tracks[kThreshold],  tracks[kAdaptA],
                                  tracks[kScLevel],      tracks[kAdaptB],         autoKeyFrame ? 1 : 0};
  for (int32_t g = 0; g < p.grids; ++g) kalvento_set_settings(filters_[p.first + static_cast<size_t>(g)], &settings);
}

FrameMode FrameRunner::ModeOf(const int32_t tracks[kTrackCount]) { return ModeFor(tracks); }

FrameRunner::~FrameRunner() { ReleaseFilters(); }

void FrameRunner::ReleaseFilters() {
  for (KalventoFilter* filter : filters_) kalvento_destroy(filter);
  filters_.clear();
}

void FrameRunner::Exit() {
  if (session_) session_->Exit();
  ReleaseFilters();
}

void FrameRunner::MoveHistory(KalventoFilter* filter, YcPixel* pixels, int32_t width, int32_t height, int32_t pitch,
                              Pan pan) {
  if (pan == Pan{}) return;
  KalventoFrame fill{reinterpret_cast<KalventoPixel*>(pixels), width, height, pitch, 0, 0};
  kalvento_move_history(filter, pan.dx, pan.dy, &fill);
}

void FrameRunner::MapHistory(KalventoFilter* filter, int32_t width, int32_t height) {
  KalventoFrame held{};
  // A history of another size is not continued: the frame restarts the pass.
  if (kalvento_history(filter, &held) != 0 || held.width != width || held.height != height) return;
  ApplyLevelChange(change_, reinterpret_cast<YcPixel*>(held.pixels), held.width, held.height, held.pitch,
                   pool_ != nullptr ? FilterBands(pool_) : BandRunner{});
}

KalventoResult FrameRunner::RunPass(size_t p, YcPixel* pixels, int32_t width, int32_t height, int32_t index, bool key,
                                    const Pan* pan, bool* anyCut, bool* anyMarked) {
  const Pass& pass = passes_[p];
  const uint32_t flags = key ? uint32_t{KALVENTO_FRAME_KEY} : 0u;
  const auto run = [&](KalventoFilter* filter, YcPixel* frame, int32_t w, int32_t h) {
    // The history is brought to the frame's levels where it lies, then moved with the picture.
    if (pass.levels && !key && change_.Moves()) MapHistory(filter, w, h);
    if (pass.align && !key && pan != nullptr) MoveHistory(filter, frame, w, h, w, *pan);
    KalventoFrame f{reinterpret_cast<KalventoPixel*>(frame), w, h, w, index, flags};
    KalventoResult result{};
    kalvento_process(filter, &f, &result);
    return result;
  };
  const auto bands = [&](int32_t rows, auto& body) {
    if (pool_ != nullptr) {
      pool_->ForEach(rows, body);
    } else {
      body(0, rows);
    }
  };
  KalventoResult results[std::size(kGridPlacements)] = {};
  if (pass.grids == 1 && pass.shiftX == 0 && pass.shiftY == 0) {
    results[0] = run(filters_[pass.first], pixels, width, height);
  } else {
    if (shifted_.size() < static_cast<size_t>(pass.grids)) shifted_.resize(static_cast<size_t>(pass.grids));
    // Where each grid's frame lies, moved right by dx and down by dy; the frames sized
    // here, where running out of memory can be reported, not on the grids' threads.
    GridPlacement moved[std::size(kGridPlacements)] = {};
    for (int32_t g = 0; g < pass.grids; ++g) {
      moved[g] = {(pass.shiftX + kGridPlacements[g].x) % 16, (pass.shiftY + kGridPlacements[g].y) % 16};
      shifted_[static_cast<size_t>(g)].resize(static_cast<size_t>(width + moved[g].x) *
                                              static_cast<size_t>(height + moved[g].y));
    }
    // Grid g's frame: moved right by dx and down by dy, the gap filled with its mirror
    // image (the edge row or column itself not repeated; the nearest one where the frame
    // is too small), filtered by its own instance.
    const auto grid = [&](int32_t g) {
      const int32_t dx = moved[g].x, dy = moved[g].y;
      const int32_t w = width + dx, h = height + dy;
      std::vector<YcPixel>& frame = shifted_[static_cast<size_t>(g)];
      auto pad = [&](int32_t begin, int32_t end) {
        for (int32_t r = begin; r < end; ++r) {
          const int32_t from = r >= dy ? r - dy : std::min(dy - r, height - 1);
          const YcPixel* in = pixels + static_cast<size_t>(from) * static_cast<size_t>(width);
          YcPixel* out = frame.data() + static_cast<size_t>(r) * static_cast<size_t>(w);
          for (int32_t c = 0; c < dx; ++c) out[c] = in[std::min(dx - c, width - 1)];
          std::memcpy(out + dx, in, static_cast<size_t>(width) * sizeof(YcPixel));
        }
      };
      bands(h, pad);
      results[g] = run(filters_[pass.first + static_cast<size_t>(g)], frame.data(), w, h);
    };
    // The grids' instances are independent: they run at once, each on a thread of its
    // own, their work in bands on the one pool.
#if KALVENTO_HAVE_THREADS
    std::vector<std::thread> others;
    if (pool_ != nullptr && pool_->threads() > 1) {
      const StopSignalsBlockedForNewThreads blocked;
      try {
        others.reserve(static_cast<size_t>(pass.grids - 1));
        for (int32_t g = 1; g < pass.grids; ++g) others.emplace_back(grid, g);
      } catch (const std::exception&) {
        // No thread to be had: the grids not started run here.
      }
    }
    grid(0);
    for (std::thread& other : others) other.join();
    for (int32_t g = 1 + static_cast<int32_t>(others.size()); g < pass.grids; ++g) grid(g);
#else
    for (int32_t g = 0; g < pass.grids; ++g) grid(g);
#endif
    // The frame: the grids' mean, a half to the even neighbour (the shift rounds toward
    // minus infinity and the mask keeps what it dropped, for negative chroma too), or the
    // one grid cropped.
    const int32_t bits = pass.grids == 4 ? 2 : pass.grids == 2 ? 1 : 0;
    const int32_t half = pass.grids / 2;
    const auto mean = [&](int32_t total) {
      const int32_t q = total >> bits;
      const int32_t rest = total & (pass.grids - 1);
      return static_cast<int16_t>(q + ((rest > half || (rest == half && (q & 1) != 0)) ? 1 : 0));
    };
    auto merge = [&](int32_t begin, int32_t end) {
      for (int32_t r = begin; r < end; ++r) {
        const YcPixel* in[std::size(kGridPlacements)] = {};
        for (int32_t g = 0; g < pass.grids; ++g) {
          in[g] = shifted_[static_cast<size_t>(g)].data() +
                  static_cast<size_t>(r + moved[g].y) * static_cast<size_t>(width + moved[g].x) + moved[g].x;
        }
        YcPixel* out = pixels + static_cast<size_t>(r) * static_cast<size_t>(width);
        if (pass.grids == 1) {
          std::memcpy(out, in[0], static_cast<size_t>(width) * sizeof(YcPixel));
          continue;
        }
        for (int32_t c = 0; c < width; ++c) {
          int32_t y = 0, cb = 0, cr = 0;
          for (int32_t g = 0; g < pass.grids; ++g) {
            y += in[g][c].y;
            cb += in[g][c].cb;
            cr += in[g][c].cr;
          }
          out[c] = YcPixel{mean(y), mean(cb), mean(cr)};
        }
      }
    };
    bands(height, merge);
  }
  for (int32_t g = 0; g < pass.grids; ++g) {
    *anyCut = *anyCut || results[g].sceneCut != 0;
    *anyMarked = *anyMarked || results[g].keyFrame != 0;
  }
  return results[0];
}

FrameOutcome FrameRunner::ProcessInProcess(YcPixel* pixels, uint8_t* samples, int32_t width, int32_t height,
                                           int32_t index, bool hostCut, const Pan* pan) {
  FrameOutcome outcome;
  bool key = hostCut && cuts_ == SceneCuts::kHost;
  bool anyCut = false, anyMarked = false;
  // Measured on every frame, key frames too: the next frame's change is from this one.
  change_ = meter_ ? meter_->Next(pixels, width, height, width, pan != nullptr ? *pan : Pan{}) : LevelChange{};
  for (size_t p = 0; p < passes_.size(); ++p) {
    if (p > 0) {
      // Back to samples and in again, as a run of its own would read the pass before. A
      // group of rows (a chroma row and its luma rows) converts from its own rows alone, so
      // each goes both ways at once, while its samples are still in the cache.
      auto roundTrip = [&](int32_t begin, int32_t end) {
        FilterToY4mRows(format_, kernels_, pixels, samples, begin, end);
        Y4mToFilterRows(format_, kernels_, samples, pixels, begin, end);
      };
      pool_->ForEach(ConversionRowGroups(format_), roundTrip);
    }
    bool cut = false;
    const KalventoResult result = RunPass(p, pixels, width, height, index, key, pan, &cut, &anyMarked);
    anyCut = anyCut || cut;
    const FrameMode mode = ModeOfResult(result.mode);
    if (p == 0) {
      outcome.mode = mode;
      outcome.restarted = result.restarted != 0;
    } else {
      outcome.modes += '+';
    }
    outcome.modes += FrameModeName(mode);
    // The filter's cut restarts the passes after it.
    if (cut && cuts_ == SceneCuts::kFilter) key = true;
  }
  if (passes_.empty()) outcome.modes = FrameModeName(FrameMode::kNone);  // no passes: the frame as it came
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

void FrameRunner::FinishWith(ShotNoise noise) {
  if (filters_.empty()) return;
  finish_ = std::make_unique<Finisher>(format_, pool_ != nullptr ? FilterBands(pool_) : BandRunner{}, level_);
  finishNoise_ = noise;
}

FrameOutcome FrameRunner::Process(YcPixel* pixels, uint8_t* samples, int32_t width, int32_t height, int32_t index,
                                  bool hostCut, const Pan* pan) {
  if (!session_ && finish_) {
    input_.assign(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height));
    const FrameOutcome outcome = ProcessInProcess(pixels, samples, width, height, index, hostCut, pan);
    finish_->Apply(input_.data(), pixels, finishNoise_);
    return outcome;
  }
  if (!session_) return ProcessInProcess(pixels, samples, width, height, index, hostCut, pan);
  const bool hostKey = hostCut && cuts_ == SceneCuts::kHost;
  if (hostKey) session_->SetStatusFlags(index, kKeyFrameBit);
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
  outcome.restarted = index == 0 || hostKey;
  outcome.mode = outcome.restarted ? FrameMode::kNone : mode_;
  outcome.modes = FrameModeName(outcome.mode);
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
  outcome.filterCut = !hostKey && (outcome.keyFrame || outcome.passedUnchanged);
  outcome.cut = hostKey || outcome.filterCut;
  if (hostKey) {
    outcome.sceneCut = true;
    outcome.keyFrame = true;
  }
  return outcome;
}

}  // namespace kalvento::engine
