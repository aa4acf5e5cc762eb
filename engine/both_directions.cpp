// SPDX-License-Identifier: LGPL-2.1-or-later
// Shots run forward and backward through the passes, and averaged.
#include "engine/both_directions.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <new>
#include <optional>
#if KALVENTO_HAVE_THREADS
#include <system_error>
#include <thread>
#endif

#include "engine/finish.h"
#include "engine/frame_analysis.h"
#include "video/convert_kernels.h"
#include "video/pixel_convert.h"
#include "video/stop_signal.h"

namespace kalvento::engine {

using namespace kalvento::video;
using namespace kalvento::host;
void AverageSamples(uint8_t* a, const uint8_t* b, size_t count, int bytesPerSample) {
  // (x + y) / 2, a half to the even neighbour: half up would brighten the frames by a
  // quarter of a level on average, and stages would add it up.
  auto mean = [](unsigned x, unsigned y) {
    const unsigned sum = x + y;
    const unsigned half = sum >> 1;
    return half + (sum & half & 1U);
  };
  if (bytesPerSample == 1) {
    for (size_t i = 0; i < count; ++i) a[i] = static_cast<uint8_t>(mean(a[i], b[i]));
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    const unsigned m =
        mean(unsigned{a[2 * i]} | unsigned{a[2 * i + 1]} << 8, unsigned{b[2 * i]} | unsigned{b[2 * i + 1]} << 8);
    a[2 * i] = static_cast<uint8_t>(m);
    a[2 * i + 1] = static_cast<uint8_t>(m >> 8);
  }
}

FrameOutcome ShotOutcome(const FrameOutcome& forward, bool shotStart, bool hostCut, SceneCuts cuts) {
  FrameOutcome outcome = forward;
  if (shotStart) {
    outcome.restarted = true;
    outcome.mode = FrameMode::kNone;
    outcome.modes = FrameModeName(FrameMode::kNone);
  }
  if (cuts == SceneCuts::kHost) {
    outcome.sceneCut = hostCut;
    outcome.cut = hostCut;
    outcome.filterCut = forward.filterCut && !hostCut;
  }
  return outcome;
}

struct BothDirections::State {
  FrameSource* source;  // nullptr: frames are pushed
  FrameSink& sink;
  ThreadPool& pool;
  CpuLevel level;
  SceneCuts cuts;
  bool autoKeyFrame;
  FrameStore& store;
  BothDirectionsHooks hooks;

  SampleLayout format;
  ConvertKernels kernels;
  size_t frameBytes;
  int32_t groups;
  std::vector<uint8_t> samples, other, original, held;
  std::vector<YcPixel> pixels;
  std::vector<uint8_t> backSamples;  // the backward run's, on a thread of its own
  std::vector<YcPixel> backPixels;
  std::vector<FrameExtras> extras;     // the shot's, for the output
  std::vector<FrameOutcome> outcomes;  // the last stage's forward run, for the output
  // The picture's pan from each frame of the shot to the next, found once as the frames
  // are read, for every run that aligns a pass's history: pans[i] from frame i - 1 to i
  // ((0, 0) throughout when no pass may align).
  FrameAnalysis analysis;  // each frame's cut, pan and noise as it is read
  std::vector<Pan> pans;
  // One per stage and direction: the two runs of a stage go on at once.
  std::vector<std::unique_ptr<FrameRunner>> runners, backRunners;
  std::vector<Stage> runnerStages;  // the stages the runners are for
  bool madeRunners = false;
  bool between = false;  // a stage's averaged frames are kept for the next
  bool betweenOpen = false;
  ShotNoise shotNoise;             // the shot in hand's, from its first frames
  std::optional<Finisher> finish;  // the engine's stages after the passes, once a shot asks for them
  std::vector<YcPixel> inputPixels;
  int64_t shotStart = 0;  // the input index of the shot's first frame
  bool opened = false;    // the store's slots are open
  int64_t inHand = 0;     // frames of the shot in hand
  int64_t pushed = 0;     // frames pushed (without a source)
  bool shotAtCut = false;
  std::atomic<int64_t> work{0};
  int64_t written = 0;
  ShotPlace where;  // for hooks.place
  // Frames each run of the stage in hand has filtered.
  std::atomic<int64_t> forwardDone{0}, backDone{0};

  State(FrameSource* source_, const SampleLayout& format_, FrameSink& sink_, ThreadPool& pool_, CpuLevel level_,
        SceneCuts cuts_, bool autoKeyFrame_, bool findPans, int64_t noiseFrames, FrameStore& store_,
        BothDirectionsHooks hooks_)
      : source(source_),
        sink(sink_),
        pool(pool_),
        level(level_),
        cuts(cuts_),
        autoKeyFrame(autoKeyFrame_),
        store(store_),
        hooks(std::move(hooks_)),
        format(format_),
        kernels(ConvertKernelsFor(level_)),
        frameBytes(static_cast<size_t>(format_.FrameBytes())),
        groups(ConversionRowGroups(format_)),
        samples(frameBytes),
        other(frameBytes),
        original(frameBytes),
        held(frameBytes),
        pixels(static_cast<size_t>(format_.LumaSamples())),
        analysis(cuts_ == SceneCuts::kHost, findPans, noiseFrames, FilterBands(&pool_), level_) {}

  // Frame `i` of the shot as read from the input, for the forward or the backward run.
  bool ReadInput(int64_t i, uint8_t* into, FrameStore::Reader reader, std::string* error) {
    return store.ReadInput(i, shotStart + i, into, reader, error);
  }

  void ToFilter(const uint8_t* from, YcPixel* to) {
    auto rows = [&](int32_t begin, int32_t end) { Y4mToFilterRows(format, kernels, from, to, begin, end); };
    pool.ForEach(groups, rows);
  }
  void FromFilter(const YcPixel* from, uint8_t* into) {
    auto rows = [&](int32_t begin, int32_t end) { FilterToY4mRows(format, kernels, from, into, begin, end); };
    pool.ForEach(groups, rows);
  }

  // One frame of a run through a stage's passes, in `frame`, converted through `framePixels`;
  // `pan` from the frame the run filtered before.
  FrameOutcome Filter(FrameRunner& runner, int32_t index, uint8_t* frame, YcPixel* framePixels, Pan pan) {
    ToFilter(frame, framePixels);
    const FrameOutcome outcome = runner.Process(framePixels, frame, format.width, format.height, index, false, &pan);
    FromFilter(framePixels, frame);
    work += runner.passes();
    return outcome;
  }

  void Report(ShotPlace::Phase phase, int64_t done) {
    if (!hooks.place) return;
    where.phase = phase;
    where.done = done;
    where.work = work;
    hooks.place(where);
  }

  // The two runs' frames together, halved: rising to the shot's frames whether the runs go
  // on at once or one after the other.
  void ReportRuns() { Report(ShotPlace::kFiltering, (forwardDone + backDone) / 2); }

  // The two runs of a stage go on at once on threads of their own when the pool has
  // threads to share between them (their work still in bands on the pool).
  bool Concurrent() const {
#if KALVENTO_HAVE_THREADS
    return pool.threads() > 1;
#else
    return false;
#endif
  }

  // The runners of the shot in hand's stages: those of the shot before where its stages are
  // the same (each run starts afresh at index 0 anyway), new ones where the noise picked others.
  bool MakeRunners(std::string* error) {
    std::vector<Stage> stages = hooks.stages(shotNoise);
    if (madeRunners && SameStages(stages, runnerStages)) return true;
    ExitRunners();
    for (const Stage& stage : stages) {
      runners.push_back(std::make_unique<FrameRunner>(stage, autoKeyFrame, cuts, level, &pool, format));
      backRunners.push_back(std::make_unique<FrameRunner>(stage, autoKeyFrame, cuts, level, &pool, format));
    }
    madeRunners = true;
    runnerStages = std::move(stages);
    between = runnerStages.size() > 1;
    if (between && !betweenOpen) {
      if (!store.Open(FrameStore::kBetween, frameBytes, error)) return false;
      betweenOpen = true;
    }
    backSamples.resize(frameBytes);
    backPixels.resize(pixels.size());
    return true;
  }

  void ExitRunners() {
    for (auto* list : {&runners, &backRunners}) {
      for (const std::unique_ptr<FrameRunner>& runner : *list) runner->Exit();
      list->clear();
    }
  }

  static bool SameStages(const std::vector<Stage>& a, const std::vector<Stage>& b) {
    auto samePass = [](const PassSettings& x, const PassSettings& y) {
      return std::equal(x.tracks, x.tracks + kTrackCount, y.tracks) && x.align == y.align && x.shiftX == y.shiftX &&
             x.shiftY == y.shiftY && x.grids == y.grids;
    };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](const Stage& x, const Stage& y) {
      return std::equal(x.begin(), x.end(), y.begin(), y.end(), samePass);
    });
  }

  // A shot whose stages are none: its frames as read, straight out.
  Result PassShot(int64_t count, std::string* error) {
    FrameOutcome unchanged;
    unchanged.modes = FrameModeName(FrameMode::kNone);
    for (int64_t i = 0; i < count; ++i) {
      if (StopSignal() != 0) return kStopped;
      if (!ReadInput(i, samples.data(), FrameStore::kForwardRun, error)) return kError;
      if (!sink.Write(samples.data(), extras[static_cast<size_t>(i)], error)) return kError;
      ++written;
      if (hooks.observer != nullptr) {
        const int64_t index = shotStart + i;
        const bool wants = hooks.observer->WantsSamples(index);
        const FrameOutcome outcome = ShotOutcome(unchanged, i == 0, i == 0 && shotAtCut, cuts);
        hooks.observer->Written({index, wants ? samples.data() : nullptr, wants ? samples.data() : nullptr, outcome});
      }
    }
    return kDone;
  }

  // Frame `i` of stage `s`'s input: the shot's, or the stage before's averaged frames.
  bool ReadStage(size_t s, int64_t i, uint8_t* into, FrameStore::Reader reader, std::string* error) {
    if (s == 0) return ReadInput(i, into, reader, error);
    return store.Read(FrameStore::kBetween, i, into, error);
  }

  // Stage `s` run time-reversed over the shot into the backward spool: the shot's last
  // frame first, the run starting afresh at index 0.
  // `report`: it runs on the caller's thread, and says where it is.
  Result RunBackward(size_t s, int64_t count, const std::atomic<bool>& abandon, bool report, std::string* error) {
    for (int64_t j = 0; j < count; ++j) {
      if (StopSignal() != 0 || abandon) return kStopped;
      const int64_t i = count - 1 - j;
      if (!ReadStage(s, i, backSamples.data(), FrameStore::kBackwardRun, error)) return kError;
      // Backward, the pan from frame i + 1 to frame i: the forward one's, turned round.
      const Pan pan = j == 0 ? Pan{} : Pan{-pans[static_cast<size_t>(i + 1)].dx, -pans[static_cast<size_t>(i + 1)].dy};
      Filter(*backRunners[s], static_cast<int32_t>(j), backSamples.data(), backPixels.data(), pan);
      if (!store.Write(FrameStore::kBackward, i, backSamples.data(), error)) return kError;
      backDone = j + 1;
      if (report) ReportRuns();
    }
    return kDone;
  }

  // Stage `s` run forward over the shot into the forward spool.
  Result RunForward(size_t s, int64_t count, bool last, std::string* error) {
    for (int64_t i = 0; i < count; ++i) {
      if (StopSignal() != 0) return kStopped;
      if (!ReadStage(s, i, samples.data(), FrameStore::kForwardRun, error)) return kError;
      const FrameOutcome outcome =
          Filter(*runners[s], static_cast<int32_t>(i), samples.data(), pixels.data(), pans[static_cast<size_t>(i)]);
      if (last) outcomes.push_back(outcome);
      if (!store.Write(FrameStore::kForward, i, samples.data(), error)) return kError;
      if (hooks.progress) hooks.progress(work);
      forwardDone = i + 1;
      ReportRuns();
    }
    return kDone;
  }

  // Both runs of stage `s`, at once where there are threads for it.
  Result RunBothWays(size_t s, int64_t count, bool last, std::string* error) {
    std::atomic<bool> abandon{false};
    std::string backError;
    Result backResult = kDone;
    Result forwardResult = kDone;
    outcomes.clear();
    forwardDone = 0;
    backDone = 0;
#if KALVENTO_HAVE_THREADS
    // What the backward run threw (out of memory) is thrown again here, once it has ended.
    std::exception_ptr backThrew;
    std::atomic<bool> backEnded{false};
    std::thread back;
    if (Concurrent()) {
      try {
        const StopSignalsBlockedForNewThreads blocked;
        back = std::thread([&] {
          try {
            backResult = RunBackward(s, count, abandon, false, &backError);
          } catch (...) {
            backThrew = std::current_exception();
            backResult = kError;
          }
          backEnded = true;
        });
      } catch (const std::system_error&) {
        // No thread can start (no memory for its stack): the runs go one after the other.
      }
    }
    if (back.joinable()) {
      try {
        forwardResult = RunForward(s, count, last, error);
      } catch (...) {
        abandon = true;
        back.join();
        throw;
      }
      if (forwardResult != kDone) abandon = true;
      // The backward run still going: where it is, a few times a second.
      while (!backEnded) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ReportRuns();
      }
      back.join();
      ReportRuns();  // both runs' last frames, whichever ended last
      if (backThrew) std::rethrow_exception(backThrew);
    } else {
#else
    {
#endif
      backResult = RunBackward(s, count, abandon, true, &backError);
      if (backResult == kDone) forwardResult = RunForward(s, count, last, error);
    }
    if (forwardResult != kDone) return forwardResult;
    if (backResult == kError) *error = backError;
    return backResult;
  }

  // The shot in the input spool, `count` frames, through every stage; the last stage's
  // frames written out.
  Result RunShot(int64_t count, std::string* error) {
    if (!MakeRunners(error)) return kError;
    where.frames = count;
    where.stages = static_cast<int32_t>(runners.size());
    if (runners.empty()) return PassShot(count, error);
    std::optional<ShotNoise> noise;
    for (size_t s = 0; s < runners.size(); ++s) {
      const bool last = s + 1 == runners.size();
      where.stage = static_cast<int32_t>(s + 1);
      const Result result = RunBothWays(s, count, last, error);
      if (result != kDone) return result;
      if (hooks.progress) hooks.progress(work);
      if (last && hooks.finish) noise = hooks.finish();
      // Each frame the mean of the two runs', but the first (the backward run's alone) and
      // the last (the forward run's alone).
      for (int64_t i = 0; i < count; ++i) {
        if (StopSignal() != 0) return kStopped;
        if (!store.Read(FrameStore::kForward, i, samples.data(), error) ||
            !store.Read(FrameStore::kBackward, i, other.data(), error)) {
          return kError;
        }
        if (i == 0) {
          samples.swap(other);
        } else if (i + 1 < count) {
          AverageSamples(samples.data(), other.data(), frameBytes / static_cast<size_t>(format.BytesPerSample()),
                         format.BytesPerSample());
        }
        if (!last) {
          if (!store.Write(FrameStore::kBetween, i, samples.data(), error)) return kError;
          Report(ShotPlace::kAveraging, i + 1);
          continue;
        }
        // The input as read only where it is wanted: reading it back costs a read per frame.
        const bool readInput = noise.has_value();
        if (readInput && !ReadInput(i, original.data(), FrameStore::kForwardRun, error)) return kError;
        if (noise) FinishFrame(*noise);
        if (!sink.Write(samples.data(), extras[static_cast<size_t>(i)], error)) return kError;
        ++written;
        Report(ShotPlace::kAveraging, i + 1);
        if (hooks.observer != nullptr) {
          const int64_t index = shotStart + i;
          // The samples only where they are wanted (the input was read back above if so).
          const bool wants = hooks.observer->WantsSamples(index);
          if (wants && !readInput && !ReadInput(i, original.data(), FrameStore::kForwardRun, error)) return kError;
          const FrameOutcome outcome = ShotOutcome(outcomes[static_cast<size_t>(i)], i == 0, i == 0 && shotAtCut, cuts);
          hooks.observer->Written(
              {index, wants ? original.data() : nullptr, wants ? samples.data() : nullptr, outcome});
        }
      }
    }
    return kDone;
  }

  // The averaged frame in `samples` through the engine's stages after the passes, against
  // the input as read in `original`; samples they leave alone keep their bytes.
  void FinishFrame(ShotNoise noise) {
    if (!finish) {
      finish.emplace(format, FilterBands(&pool), level);
      inputPixels.resize(pixels.size());
    }
    ToFilter(original.data(), inputPixels.data());
    ToFilter(samples.data(), pixels.data());
    finish->Apply(inputPixels.data(), pixels.data(), noise);
    FromFilter(pixels.data(), samples.data());
  }

  bool Open(std::string* error) {
    opened = true;
    return store.Open(FrameStore::kInput, frameBytes, error) && store.Open(FrameStore::kBackward, frameBytes, error) &&
           store.Open(FrameStore::kForward, frameBytes, error);
  }

  // The frame in `samples`, input frame `index`: the shot before it is filtered and
  // written first where a cut (or a break) comes before it.
  Result Take(int64_t index, FrameExtras frameExtras, std::string* error) {
    ToFilter(samples.data(), pixels.data());
    const FrameFindings found = analysis.Next(pixels.data(), format.width, format.height, format.width,
                                              format.bits == 8 ? samples.data() : nullptr);
    const bool cut = found.cut;
    const Pan pan = found.pan.value_or(Pan{});
    if (hooks.observer != nullptr) hooks.observer->Read(index, found);
    if (cut && inHand > 0) {
      // The shot before the cut is whole: the frame in hand waits in `held`.
      held.swap(samples);
      const Result result = EndShot(error);
      if (result != kDone) return result;
      held.swap(samples);
    }
    if (inHand == 0) {
      shotStart = index;
      shotAtCut = cut;
      shotNoise = {};
      ++where.shot;
      where.stage = 0;
    }
    if (found.noise) shotNoise = *found.noise;
    if (!store.Keep(inHand, samples.data(), frameExtras, error)) return kError;
    extras.push_back(std::move(frameExtras));
    pans.push_back(inHand == 0 ? Pan{} : pan);
    ++inHand;
    where.frames = inHand;
    Report(ShotPlace::kReading, inHand);
    return kDone;
  }

  // The shot in hand through every stage and out.
  Result EndShot(std::string* error) {
    const Result result = inHand > 0 ? RunShot(inHand, error) : kDone;
    inHand = 0;
    extras.clear();
    pans.clear();
    return result;
  }

  Result Run(std::string* error) {
    if (!Open(error)) return kError;
    for (;;) {
      FrameExtras frameExtras;
      const FrameSource::Result got = source->Read(samples.data(), &frameExtras, error);
      if (StopSignal() != 0) return kStopped;
      if (got == FrameSource::kError) return kError;
      if (got == FrameSource::kEnd) break;
      const int64_t index = source->frames() - 1;
      if (index > INT32_MAX) {
        *error = "more than 2147483648 frames";
        return kError;
      }
      const Result result = Take(index, std::move(frameExtras), error);
      if (result != kDone) return result;
    }
    return EndShot(error);
  }
};

BothDirections::BothDirections(FrameSource& source, FrameSink& sink, ThreadPool& pool, CpuLevel level, SceneCuts cuts,
                               bool autoKeyFrame, bool findPans, int64_t noiseFrames, FrameStore& store,
                               BothDirectionsHooks hooks)
    : state_(std::make_unique<State>(&source, source.format(), sink, pool, level, cuts, autoKeyFrame, findPans,
                                     noiseFrames, store, std::move(hooks))) {}

BothDirections::BothDirections(const SampleLayout& format, FrameSink& sink, ThreadPool& pool, CpuLevel level,
                               SceneCuts cuts, bool autoKeyFrame, bool findPans, int64_t noiseFrames, FrameStore& store,
                               BothDirectionsHooks hooks)
    : state_(std::make_unique<State>(nullptr, format, sink, pool, level, cuts, autoKeyFrame, findPans, noiseFrames,
                                     store, std::move(hooks))) {}

BothDirections::~BothDirections() = default;

BothDirections::Result BothDirections::Push(const uint8_t* samples, FrameExtras extras, std::string* error) {
  State& s = *state_;
  if (!s.opened && !s.Open(error)) return kError;
  if (s.pushed > INT32_MAX) {
    *error = "more than 2147483648 frames";
    return kError;
  }
  std::copy(samples, samples + s.frameBytes, s.samples.begin());
  return s.Take(s.pushed++, std::move(extras), error);
}

BothDirections::Result BothDirections::Break(std::string* error) {
  State& s = *state_;
  s.analysis.Reset();
  return s.EndShot(error);
}

BothDirections::Result BothDirections::Finish(std::string* error) { return state_->EndShot(error); }

int64_t BothDirections::written() const { return state_->written; }

BothDirections::Result BothDirections::Run(std::string* error, int64_t* written) {
  const Result result = state_->Run(error);
  *written = state_->written;
  return result;
}

}  // namespace kalvento::engine
