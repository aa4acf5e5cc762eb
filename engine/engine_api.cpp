// SPDX-License-Identifier: LGPL-2.1-or-later
// The engine's C interface (api/kalvento_engine.h): a run of `kalvento denoise` with frames
// pushed in and taken out, both directions keeping each shot's frames in memory.
#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "api/kalvento_engine.h"
#include "engine/both_directions.h"
#include "engine/finish.h"
#include "engine/frame_analysis.h"
#include "engine/frame_runner.h"
#include "engine/observer.h"
#include "engine/passes.h"
#include "engine/presets.h"
#include "engine/thread_pool.h"
#include "video/convert_kernels.h"
#include "video/pixel_convert.h"
#include "video/y4m.h"

namespace kalvento::engine {
namespace {

using video::ConvertKernels;
using video::FrameExtras;
using video::FrameSink;
using video::SampleLayout;

// The noise of this many first frames picks an offline chain preset's row (as the command line).
constexpr int64_t kNoiseFrames = 3;

// A shot's frames in memory, by slot.
class MemoryFrameStore : public FrameStore {
 public:
  // Every slot shares the one frame size given last, and the slot argument is not used. Both
  // directions opens each slot before its first use, so all four end up with the same size.
  bool Open(Slot, size_t frameBytes, std::string*) override {
    frameBytes_ = frameBytes;
    return true;
  }
  // The extras are dropped. An input frame is kept in kInput like any Write, by its place in the
  // shot.
  bool Keep(int64_t i, const uint8_t* samples, const FrameExtras&, std::string* error) override {
    return Write(kInput, i, samples, error);
  }
  // The input frame's number and the reader are not used: both runs read kInput by place in the
  // shot. Neither run writes to kInput while they read it.
  bool ReadInput(int64_t i, int64_t, uint8_t* into, Reader, std::string* error) override {
    return Read(kInput, i, into, error);
  }
  // Each slot is a vector of its own, so the forward run growing kForward does not touch the
  // backward run's kBackward. Slots are never shrunk. After a shot of 100 frames, a shot of 40
  // overwrites places 0..39, and 40..99 keep the earlier shot's frames.
  bool Write(Slot slot, int64_t i, const uint8_t* samples, std::string*) override {
    std::vector<std::vector<uint8_t>>& frames = slots_[slot];
    if (frames.size() <= static_cast<size_t>(i)) frames.resize(static_cast<size_t>(i) + 1);
    // Exactly frameBytes_ bytes are copied, so `samples` must hold a whole frame of the size given
    // to Open.
    frames[static_cast<size_t>(i)].assign(samples, samples + frameBytes_);
    return true;
  }
  // A place past the end fails. So does a place whose stored size differs from frameBytes_. That
  // includes a gap the resize in Write left empty: writing places 0 and 5 leaves 1..4 with size 0,
  // so reading place 3 fails.
  bool Read(Slot slot, int64_t i, uint8_t* into, std::string* error) override {
    const std::vector<std::vector<uint8_t>>& frames = slots_[slot];
    if (static_cast<size_t>(i) >= frames.size() || frames[static_cast<size_t>(i)].size() != frameBytes_) {
      *error = "frame " + std::to_string(i) + " of the shot was never kept";
      return false;
    }
    std::memcpy(into, frames[static_cast<size_t>(i)].data(), frameBytes_);
    return true;
  }

 private:
  // 0 until Open is called, so every Read before Open fails, except on a frame stored with 0
  // bytes.
  size_t frameBytes_ = 0;
  // Indexed by FrameStore::Slot, one vector of frames per slot.
  std::vector<std::vector<uint8_t>> slots_[4];
};

// One frame ready for kalvento_engine_receive. `index` is the input frame's number. With both
// directions only `samples` comes from the sink; ApiObserver fills in the rest.
struct OutputFrame {
  std::vector<uint8_t> samples;
  int64_t index = 0;
  bool cut = false, restarted = false, keyFrame = false;
  std::string modes;
};

// The output frames in order, as a sink for both directions.
class QueueSink : public FrameSink {
 public:
  // The size of every frame this sink copies, fixed for the engine's life.
  explicit QueueSink(size_t frameBytes) : frameBytes_(frameBytes) {}
  // The extras are ignored. Only the samples are queued, and index, flags and modes are set
  // afterwards by ApiObserver::Written on this same back element.
  bool Write(const uint8_t* samples, const FrameExtras&, std::string*) override {
    OutputFrame frame;
    frame.samples.assign(samples, samples + frameBytes_);
    frames.push_back(std::move(frame));
    return true;
  }
  // Nothing is held here: frames stay in `frames` until kalvento_engine_receive pops them.
  bool Finish(std::string*) override { return true; }
  // Public, so that receive and ApiObserver can reach the queue directly.
  std::deque<OutputFrame> frames;

 private:
  size_t frameBytes_;
};

}  // namespace
}  // namespace kalvento::engine

// The state behind the C handle. The `both` flag is set at Create and never changed. It picks
// which half is used: analysis, runner and `ready` for forward only, or store, sink, observer and
// bothDirections for both directions.
struct KalventoEngine {
  kalvento::video::SampleLayout format;
  kalvento::CpuLevel level = kalvento::CpuLevel::kNone;
  kalvento::engine::SceneCuts cuts = kalvento::engine::SceneCuts::kHost;
  bool autoKeyFrame = false;
  bool both = false;
  // Resolved by ResolveLevels before any runner takes them. With a chain preset, they are replaced
  // each time a shot's row is picked.
  std::vector<kalvento::engine::Stage> stages;  // empty until the noise picks them
  // Set only when the config named a chain preset. Each shot's row then comes from its measured
  // noise.
  const kalvento::engine::ChainPreset* noisePicked = nullptr;
  const kalvento::engine::NoiseRow* row = nullptr;  // the row the shot in hand runs
  // Decided once at Create, over every chain the engine might run, because the analysis must know
  // from the start whether to find pans.
  bool mayAlign = false;
  std::unique_ptr<kalvento::engine::ThreadPool> pool;
  kalvento::video::ConvertKernels kernels{};
  // How many row groups a conversion is split into, each a task for the pool.
  int32_t groups = 0;
  size_t frameBytes = 0;

  // Forward only.
  std::optional<kalvento::engine::FrameAnalysis> analysis;
  // Made when the first frame arrives, and made again each time a newly picked row differs from
  // the one in hand.
  std::optional<kalvento::engine::FrameRunner> runner;
  // The packed input of the frame being pushed, reused each push. Forward only, the filtered frame
  // is converted back into it in place before it is copied out.
  std::vector<uint8_t> samples;
  std::vector<kalvento::YcPixel> pixels;
  // Counts every frame that got past the checks in push, even where the push then failed.
  int64_t next = 0;   // the next input frame's number
  int32_t index = 0;  // the next frame's index for the passes (0 after a discontinuity)
  // Live: the shot in hand's first frame, until its second has picked the shot's row.
  std::vector<kalvento::YcPixel> firstPixels;
  std::vector<uint8_t> firstSamples;
  // The analysis's cut and pan for the first frame, kept so the first frame can be replayed
  // through new passes exactly as it first went through.
  bool firstCut = false;
  std::optional<kalvento::engine::Pan> firstPan;
  kalvento::engine::ShotNoise shotNoise;  // the shot in hand's, as its row was picked by

  // Both directions.
  std::unique_ptr<kalvento::engine::MemoryFrameStore> store;
  std::unique_ptr<kalvento::engine::QueueSink> sink;
  std::unique_ptr<kalvento::engine::FrameObserver> observer;  // what both directions tell of each frame
  // Declared after store, sink and observer, so it is destroyed before them; it refers to all
  // three.
  std::unique_ptr<kalvento::engine::BothDirections> bothDirections;

  std::deque<kalvento::engine::OutputFrame> ready;  // forward only
  // Owns the samples and modes string whose pointers receive hands out. They stay valid until the
  // next receive or destroy.
  kalvento::engine::OutputFrame current;            // the frame last received
  // Once set, every Guarded call returns KALVENTO_ENGINE_FAILED at once.
  bool failed = false;
  std::string error;
};

namespace kalvento::engine {
namespace {

// Only KALVENTO_ENGINE_FAILED sticks. KALVENTO_ENGINE_INVALID reports its message, but the engine
// goes on and the same call may be made again with better arguments.
int32_t Fail(KalventoEngine* engine, int32_t code, std::string message) {
  engine->error = std::move(message);
  if (code == KALVENTO_ENGINE_FAILED) engine->failed = true;
  return code;
}

// Truncates to size - 1 bytes and always ends with a NUL. With size 4 and "no config", the caller
// gets "no " and a NUL.
void SetMessage(char* message, size_t size, const std::string& text) {
  if (message == nullptr || size == 0) return;
  const size_t n = std::min(size - 1, text.size());
  std::memcpy(message, text.data(), n);
  message[n] = '\0';
}

// Replaces the kSceneCutByHeight marker in each pass's scene-cut track with the level for this
// frame height. Every stage list needs this before a runner or both directions uses it.
void ResolveLevels(std::vector<Stage>* stages, int32_t height) {
  for (Stage& stage : *stages) {
    for (PassSettings& pass : stage) {
      if (pass.tracks[kScLevel] == kSceneCutByHeight) pass.tracks[kScLevel] = SceneCutLevelForHeight(height);
    }
  }
}

// The stages of the chain preset's row for a shot of `noise`; e->row is that row.
std::vector<Stage> NoisePickedStages(KalventoEngine* e, const ShotNoise& noise) {
  // Sets e->row as a side effect; PickLiveRow and FinishNoise read it afterwards.
  e->row = &RowForNoise(*e->noisePicked, noise.lumaTenths);
  e->shotNoise = noise;
  std::vector<Stage> stages = RowStages(*e->row);
  ResolveLevels(&stages, e->format.height);
  return stages;
}

// The noise for the engine's stages after the passes, where the shot's row runs them.
std::optional<ShotNoise> FinishNoise(const KalventoEngine* e) {
  // nullopt without a chain preset, before any row is picked, or where the row does not ask for
  // the stages after the passes.
  if (e->noisePicked == nullptr || e->row == nullptr || !e->row->finish) return std::nullopt;
  return e->shotNoise;
}

// The forward runner of e->stages, with the engine's stages after the passes where the
// row runs them.
void MakeRunner(KalventoEngine* e) {
  // Overwrites any runner in place, so callers that replace one call Exit on the old runner first.
  e->runner.emplace(AllPasses(e->stages), e->autoKeyFrame, e->cuts, e->level, e->pool.get(), e->format);
  if (const std::optional<ShotNoise> noise = FinishNoise(e)) e->runner->FinishWith(*noise);
}

// Both directions' frames as they are written (what happened to them).
class ApiObserver : public FrameObserver {
 public:
  explicit ApiObserver(KalventoEngine* engine) : e_(engine) {}
  // Takes the queue's last frame as the one being reported. So each Written must come after its
  // frame's QueueSink::Write and before the next Write.
  void Written(const ObservedFrame& frame) override {
    OutputFrame& out = e_->sink->frames.back();
    out.index = frame.index;
    out.cut = frame.outcome.cut;
    out.restarted = frame.outcome.restarted;
    out.keyFrame = frame.outcome.keyFrame;
    out.modes = frame.outcome.modes;
  }

 private:
  KalventoEngine* e_;
};

// Whether a pass may align its history with the pan or follow the levels (measured where
// the pan puts the picture): then the pans are found.
bool MayAlign(const KalventoEngine& e) {
  // Every row of the chain preset is checked as well as the fixed stages, since any row may be
  // picked for a later shot. A row that fails to parse is skipped.
  std::vector<std::vector<Stage>> chains = {e.stages};
  if (e.noisePicked != nullptr) {
    for (size_t r = 0; r < e.noisePicked->rowCount; ++r) {
      std::string error;
      if (auto row = ParseChain(e.noisePicked->rows[r].chain, &error)) chains.push_back(*row);
    }
  }
  for (const std::vector<Stage>& chain : chains) {
    for (const PassSettings& pass : AllPasses(chain)) {
      if (pass.align || pass.levels) return true;
    }
  }
  return false;
}

// The settings of the config; false with `error` set.
bool TakeConfig(const KalventoEngineConfig& config, KalventoEngine* e, std::string* error) {
  // A preset wins over a chain. A plain preset becomes one stage of one pass with its tracks. A
  // chain preset leaves `stages` empty until a shot's noise picks a row. Each preset can only turn
  // autoKeyFrame or both directions on, never off.
  e->autoKeyFrame = config.autoKeyFrame != 0;
  e->both = config.bothDirections != 0;
  switch (config.sceneCuts) {
    case KALVENTO_CUTS_HOST:
      e->cuts = SceneCuts::kHost;
      break;
    case KALVENTO_CUTS_FILTER:
      e->cuts = SceneCuts::kFilter;
      break;
    case KALVENTO_CUTS_OFF:
      e->cuts = SceneCuts::kOff;
      break;
    default:
      *error = "sceneCuts must be KALVENTO_CUTS_HOST, _FILTER or _OFF, got " + std::to_string(config.sceneCuts);
      return false;
  }
  if (config.preset != nullptr) {
    const std::string name = config.preset;
    for (size_t p = 0; p < kPresetCount; ++p) {
      if (name != kPresets[p].name) continue;
      Stage stage(1);
      std::copy(kPresets[p].tracks, kPresets[p].tracks + kTrackCount, stage[0].tracks);
      e->stages = {stage};
      e->autoKeyFrame = e->autoKeyFrame || kPresets[p].autoKeyFrame;
      return true;
    }
    for (size_t p = 0; p < kChainPresetCount; ++p) {
      if (name != kChainPresets[p].name) continue;
      e->noisePicked = &kChainPresets[p];
      e->both = e->both || kChainPresets[p].bothDirections;
      return true;
    }
    *error = "unknown preset '" + name + "' (presets:";
    for (size_t p = 0; p < kPresetCount; ++p) *error += std::string(" ") + kPresets[p].name;
    for (size_t p = 0; p < kChainPresetCount; ++p) *error += std::string(" ") + kChainPresets[p].name;
    *error += ")";
    return false;
  }
  // Only reached without a preset. A null chain here is an error, since there would be nothing to
  // run.
  if (config.chain == nullptr) {
    *error = "give a preset or a chain";
    return false;
  }
  std::optional<std::vector<Stage>> stages = ParseChain(config.chain, error);
  if (!stages) return false;
  e->stages = std::move(*stages);
  return true;
}

// Chroma shifts halve the chroma size once per step. 1920x1080 at 4:2:0 gives 960x540 chroma
// planes, and 4:1:1 gives 480x1080.
bool TakeLayout(const KalventoEngineLayout& layout, SampleLayout* format, std::string* error) {
  if (layout.width <= 0 || layout.height <= 0 || layout.width > 65536 || layout.height > 65536) {
    *error = "the frame size must be 1..65536 each way, got " + std::to_string(layout.width) + "x" +
             std::to_string(layout.height);
    return false;
  }
  if (layout.bits < 8 || layout.bits > 16) {
    *error = "bits must be 8..16, got " + std::to_string(layout.bits);
    return false;
  }
  format->width = layout.width;
  format->height = layout.height;
  format->bits = layout.bits;
  format->mono = false;
  switch (layout.chroma) {
    case KALVENTO_CHROMA_420:
      format->chromaShiftX = 1, format->chromaShiftY = 1;
      break;
    case KALVENTO_CHROMA_422:
      format->chromaShiftX = 1, format->chromaShiftY = 0;
      break;
    case KALVENTO_CHROMA_444:
      format->chromaShiftX = 0, format->chromaShiftY = 0;
      break;
    case KALVENTO_CHROMA_411:
      format->chromaShiftX = 2, format->chromaShiftY = 0;
      break;
    case KALVENTO_CHROMA_MONO:
      format->mono = true, format->chromaShiftX = 0, format->chromaShiftY = 0;
      break;
    default:
      *error = "chroma must be one of KALVENTO_CHROMA_*, got " + std::to_string(layout.chroma);
      return false;
  }
  // The filter's frame buffer has one YcPixel per luma sample; its byte size must stay within
  // INT32_MAX.
  if (format->LumaSamples() > INT32_MAX / sizeof(YcPixel)) {
    *error = "a " + std::to_string(layout.width) + "x" + std::to_string(layout.height) +
             " frame takes more than the 2 GiB a frame may have in the filter's format";
    return false;
  }
  return true;
}

// The layout is taken before the config, so format.height is known when the fixed stages are
// resolved. The unique_ptr frees a half-built engine on every early return.
KalventoEngine* Create(const KalventoEngineConfig* config, const KalventoEngineLayout* layout, std::string* error) {
  if (config == nullptr || layout == nullptr) {
    *error = "no config or no layout";
    return nullptr;
  }
  auto e = std::make_unique<KalventoEngine>();
  if (!TakeLayout(*layout, &e->format, error) || !TakeConfig(*config, e.get(), error)) return nullptr;
  if (config->threads < 0 || config->threads > kMaxThreads) {
    *error = "threads must be 0..256, got " + std::to_string(config->threads);
    return nullptr;
  }
  if (config->cpuLevel < KALVENTO_CPU_BEST || config->cpuLevel > KALVENTO_CPU_AVX512) {
    *error = "cpuLevel must be one of KALVENTO_CPU_*, got " + std::to_string(config->cpuLevel);
    return nullptr;
  }
  const CpuLevel detected = DetectedCpuLevel();
  // Asking a level above the detected one gets the detected one, so the engine never uses
  // instructions the CPU lacks.
  e->level =
      config->cpuLevel == KALVENTO_CPU_BEST ? detected : std::min(static_cast<CpuLevel>(config->cpuLevel), detected);
  ResolveLevels(&e->stages, e->format.height);
  e->mayAlign = MayAlign(*e);
  // 0 threads means one per core as CoreCount reports.
  e->pool = std::make_unique<ThreadPool>(config->threads > 0 ? config->threads : CoreCount());
  e->kernels = video::ConvertKernelsFor(e->level);
  e->groups = video::ConversionRowGroups(e->format);
  e->frameBytes = static_cast<size_t>(e->format.FrameBytes());
  e->samples.resize(e->frameBytes);
  // Live: each shot's first two frames (PickLiveRow).
  const int64_t noiseFrames = e->noisePicked == nullptr ? 0 : e->both ? kNoiseFrames : 2;
  if (e->both) {
    // The hooks and the observer hold a raw pointer to the engine. The engine owns bothDirections,
    // so the pointer outlives the run, as both directions requires.
    KalventoEngine* self = e.get();
    e->store = std::make_unique<MemoryFrameStore>();
    e->sink = std::make_unique<QueueSink>(e->frameBytes);
    e->observer = std::make_unique<ApiObserver>(self);
    BothDirectionsHooks hooks;
    // With a chain preset, each shot's noise picks its row and the stages are stored for later
    // shots. Otherwise the fixed stages are returned for every shot.
    hooks.stages = [self](const ShotNoise& noise) {
      if (self->noisePicked != nullptr) self->stages = NoisePickedStages(self, noise);
      return self->stages;
    };
    hooks.finish = [self]() { return FinishNoise(self); };
    hooks.observer = e->observer.get();
    e->bothDirections =
        std::make_unique<BothDirections>(e->format, *e->sink, *e->pool, e->level, e->cuts, e->autoKeyFrame, e->mayAlign,
                                         noiseFrames, *e->store, std::move(hooks));
  } else {
    // One YcPixel per luma sample, rows `width` pixels apart; the same width is passed as the
    // pitch below.
    e->pixels.resize(static_cast<size_t>(e->format.LumaSamples()));
    e->analysis.emplace(e->cuts == SceneCuts::kHost, e->mayAlign, noiseFrames, FilterBands(e->pool.get()), e->level);
  }
  return e.release();
}

// The planes into the engine's packed samples.
void Pack(KalventoEngine* e, const KalventoEnginePlanes& planes) {
  const SampleLayout& f = e->format;
  const size_t bytes = static_cast<size_t>(f.BytesPerSample());
  uint8_t* at = e->samples.data();
  const int planeCount = f.mono ? 1 : 3;
  for (int p = 0; p < planeCount; ++p) {
    const int32_t width = p == 0 ? f.width : f.ChromaWidth(), height = p == 0 ? f.height : f.ChromaHeight();
    const size_t row = static_cast<size_t>(width) * bytes;
    for (int32_t y = 0; y < height; ++y) {
      std::memcpy(at, planes.data[p] + static_cast<ptrdiff_t>(y) * planes.strides[p], row);
      at += row;
    }
  }
}

// Live: a shot's row is picked without waiting for any later frame (as the command line
// does). Its first frame passes every pass unchanged (a restart), so the passes in hand
// take it (at the start, those of the row its own noise picks); its second frame,
// compared with the first, picks the row, and where that differs the new passes take the
// first frame again, as if they had run from it.
void PickLiveRow(KalventoEngine* e, const FrameFindings& found) {
  const SampleLayout& f = e->format;
  // The shot's first measured frame. The copies are of its unfiltered input, since PushForward
  // processes the frame only after this returns.
  if (found.noise->frames == 1) {
    e->firstPixels = e->pixels;
    e->firstSamples = e->samples;
    e->firstCut = found.cut;
    e->firstPan = found.pan;
    // The shot starts as a run would from here: its first frame's noise picks the passes
    // in hand (which restart here anyway), so that a shot run alone gives the same bytes.
    const NoiseRow* before = e->row;
    std::vector<Stage> stages = NoisePickedStages(e, *found.noise);
    // A new runner only where there was none or the row changed. Index 0 makes this frame a
    // restart of the new passes.
    if (!e->runner || e->row != before) {
      if (e->runner) e->runner->Exit();
      e->stages = std::move(stages);
      MakeRunner(e);
      e->index = 0;
    } else if (const std::optional<ShotNoise> noise = FinishNoise(e)) {
      e->runner->FinishWith(*noise);
    }
    return;
  }
  // The second frame: the noise now counts both frames, and the row may change.
  const NoiseRow* before = e->row;
  std::vector<Stage> stages = NoisePickedStages(e, *found.noise);
  if (e->row == before) {
    // The same passes; the stages after them by the noise measured over both frames.
    if (const std::optional<ShotNoise> noise = FinishNoise(e)) e->runner->FinishWith(*noise);
    return;
  }
  e->stages = std::move(stages);
  e->runner->Exit();
  MakeRunner(e);
  // The saved first frame runs through the new passes as their frame 0. Its output is not used,
  // because the frame already went out through the old passes; the new passes only take its
  // history.
  e->runner->Process(e->firstPixels.data(), e->firstSamples.data(), f.width, f.height, 0, e->firstCut,
                     e->firstPan ? &*e->firstPan : nullptr);
  e->index = 1;  // this frame, the new passes' second
}

// Converts the packed input to the filter's pixels in row groups on the pool, analyses them,
// processes them in place and converts them back. Each push yields exactly one frame in `ready`,
// numbered as it came in, so forward only never holds a frame back.
int32_t PushForward(KalventoEngine* e) {
  const SampleLayout& f = e->format;
  auto toFilter = [&](int32_t begin, int32_t end) {
    video::Y4mToFilterRows(f, e->kernels, e->samples.data(), e->pixels.data(), begin, end);
  };
  e->pool->ForEach(e->groups, toFilter);
  // The 8-bit samples go to the analysis as well. Deeper samples are not passed and the analysis
  // gets nullptr.
  const FrameFindings found =
      e->analysis->Next(e->pixels.data(), f.width, f.height, f.width, f.bits == 8 ? e->samples.data() : nullptr);
  // The analysis gives noise only for a shot's first noiseFrames frames, so rows are picked only
  // there.
  if (e->noisePicked != nullptr && found.noise) PickLiveRow(e, found);
  if (!e->runner) MakeRunner(e);
  const FrameOutcome outcome = e->runner->Process(e->pixels.data(), e->samples.data(), f.width, f.height, e->index,
                                                  found.cut, found.pan ? &*found.pan : nullptr);
  auto fromFilter = [&](int32_t begin, int32_t end) {
    video::FilterToY4mRows(f, e->kernels, e->pixels.data(), e->samples.data(), begin, end);
  };
  e->pool->ForEach(e->groups, fromFilter);
  OutputFrame out;
  out.samples = e->samples;
  out.index = e->next;
  out.cut = outcome.cut;
  out.restarted = outcome.restarted;
  out.keyFrame = outcome.keyFrame;
  out.modes = outcome.modes;
  e->ready.push_back(std::move(out));
  ++e->index;
  return KALVENTO_ENGINE_OK;
}

// Any result but kDone makes the engine fail for good, with "stopped" for a stop signal.
int32_t BothResult(KalventoEngine* e, BothDirections::Result result, const std::string& error) {
  if (result == BothDirections::kDone) return KALVENTO_ENGINE_OK;
  return Fail(e, KALVENTO_ENGINE_FAILED, result == BothDirections::kStopped ? "stopped" : error);
}

// Runs `body` with every exception turned into an error code.
template <typename Body>
int32_t Guarded(KalventoEngine* e, Body body) {
  // A null handle gets KALVENTO_ENGINE_INVALID with no message to read. The message of the last
  // call is cleared before each new one.
  if (e == nullptr) return KALVENTO_ENGINE_INVALID;
  if (e->failed) return KALVENTO_ENGINE_FAILED;
  e->error.clear();
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return Fail(e, KALVENTO_ENGINE_FAILED, "out of memory");
  } catch (const std::exception& failure) {
    return Fail(e, KALVENTO_ENGINE_FAILED, failure.what());
  } catch (...) {
    return Fail(e, KALVENTO_ENGINE_FAILED, "unknown failure");
  }
}

}  // namespace
}  // namespace kalvento::engine

extern "C" {

// Zeroes every field first, then names a preset, so the chain stays unused unless the caller
// clears the preset.
void kalvento_engine_default_config(KalventoEngineConfig* config) {
  if (config == nullptr) return;
  *config = KalventoEngineConfig{};
  config->preset = "default";
  config->chain = nullptr;
  config->sceneCuts = KALVENTO_CUTS_HOST;
  config->cpuLevel = KALVENTO_CPU_BEST;
  config->threads = 0;
}

// On success the caller's message is set empty. Any exception becomes the message and a null
// handle.
KalventoEngine* kalvento_engine_create(const KalventoEngineConfig* config, const KalventoEngineLayout* layout,
                                       char* message, size_t messageSize) {
  std::string error;
  try {
    KalventoEngine* engine = kalvento::engine::Create(config, layout, &error);
    kalvento::engine::SetMessage(message, messageSize, engine == nullptr ? error : std::string());
    return engine;
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  } catch (const std::exception& failure) {
    error = failure.what();
  } catch (...) {
    error = "unknown failure";
  }
  kalvento::engine::SetMessage(message, messageSize, error);
  return nullptr;
}

int32_t kalvento_engine_push(KalventoEngine* engine, const KalventoEnginePlanes* planes) {
  using namespace kalvento::engine;
  return Guarded(engine, [&]() -> int32_t {
    // A mono layout checks and packs only plane 0; the chroma pointers may be anything.
    const int planeCount = engine->format.mono ? 1 : 3;
    if (planes == nullptr) return Fail(engine, KALVENTO_ENGINE_INVALID, "no planes");
    for (int p = 0; p < planeCount; ++p) {
      const int32_t width = p == 0 ? engine->format.width : engine->format.ChromaWidth();
      // A stride may be wider than a row but not narrower, since Pack copies a full row from each.
      if (planes->data[p] == nullptr || planes->strides[p] < width * engine->format.BytesPerSample()) {
        return Fail(engine, KALVENTO_ENGINE_INVALID,
                    "plane " + std::to_string(p) + " is missing or its stride is shorter than its rows");
      }
    }
    // Checked before counting, so the number of frames pushed stays within INT32_MAX + 1.
    if (engine->next > INT32_MAX) return Fail(engine, KALVENTO_ENGINE_FAILED, "more than 2147483648 frames");
    Pack(engine, *planes);
    int32_t result = KALVENTO_ENGINE_OK;
    if (engine->both) {
      std::string error;
      result = BothResult(engine, engine->bothDirections->Push(engine->samples.data(), {}, &error), error);
    } else {
      result = PushForward(engine);
    }
    // Counted even when the push failed.
    ++engine->next;
    return result;
  });
}

// Not Guarded: a failed engine still hands out frames already queued, and the last error is kept.
// The chroma pointers point into the same block right after luma, as Pack laid it out.
int32_t kalvento_engine_receive(KalventoEngine* engine, KalventoEngineFrame* frame) {
  using namespace kalvento::engine;
  if (engine == nullptr) return KALVENTO_ENGINE_INVALID;
  if (frame == nullptr) return Fail(engine, KALVENTO_ENGINE_INVALID, "no frame to fill");
  std::deque<OutputFrame>& queue = engine->both ? engine->sink->frames : engine->ready;
  if (queue.empty()) return KALVENTO_ENGINE_AGAIN;
  engine->current = std::move(queue.front());
  queue.pop_front();
  const auto& f = engine->format;
  const int32_t bytes = f.BytesPerSample();
  const uint8_t* at = engine->current.samples.data();
  *frame = KalventoEngineFrame{};
  frame->data[0] = at;
  frame->strides[0] = f.width * bytes;
  if (!f.mono) {
    const size_t chroma = static_cast<size_t>(f.ChromaSamples()) * static_cast<size_t>(bytes);
    frame->data[1] = at + f.LumaSamples() * static_cast<uint64_t>(bytes);
    frame->data[2] = frame->data[1] + chroma;
    frame->strides[1] = frame->strides[2] = f.ChromaWidth() * bytes;
  }
  frame->index = engine->current.index;
  frame->cut = engine->current.cut;
  frame->restarted = engine->current.restarted;
  frame->keyFrame = engine->current.keyFrame;
  frame->modes = engine->current.modes.c_str();
  return KALVENTO_ENGINE_OK;
}

int32_t kalvento_engine_discontinuity(KalventoEngine* engine) {
  using namespace kalvento::engine;
  return Guarded(engine, [&]() -> int32_t {
    if (engine->both) {
      std::string error;
      return BothResult(engine, engine->bothDirections->Break(&error), error);
    }
    // The runner is kept; index 0 makes the next frame restart its passes, and the analysis
    // forgets the frame before.
    engine->index = 0;  // the passes restart at the next frame
    engine->analysis->Reset();
    return KALVENTO_ENGINE_OK;
  });
}

int32_t kalvento_engine_flush(KalventoEngine* engine) {
  using namespace kalvento::engine;
  return Guarded(engine, [&]() -> int32_t {
    // Forward only holds no frame back, so there is nothing to flush. With both directions, Finish
    // sends the shot in hand to the queue.
    if (!engine->both) return KALVENTO_ENGINE_OK;
    std::string error;
    return BothResult(engine, engine->bothDirections->Finish(&error), error);
  });
}

const char* kalvento_engine_error(const KalventoEngine* engine) {
  return engine == nullptr ? "no engine" : engine->error.c_str();
}

void kalvento_engine_destroy(KalventoEngine* engine) {
  // The forward runner is told to Exit before the engine and its members are destroyed.
  if (engine != nullptr && engine->runner) engine->runner->Exit();
  delete engine;
}

}  // extern "C"
