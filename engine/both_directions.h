// SPDX-License-Identifier: LGPL-2.1-or-later
// Both directions, offline: each shot (the frames between two cuts) is run through a
// stage's passes forward and time-reversed, and the two results are averaged per sample,
// a half rounded to the even neighbour; the shot's first frame comes from the backward
// run alone and its last from the forward run alone. Stages follow one another, each
// reading the last one's averaged frames.
//
// The two runs of a stage go on at once, each on a thread of its own with its own filter
// instances (their work in bands on the one pool), into a spool file each; then each frame
// is averaged from the two. A shot is kept on disk, not in memory: its input frames are
// read again through a frame store (the host's: the command line's reads a seekable Y4M
// file again, or else keeps them in a spool file); with two or more stages a stage's
// averaged frames go to the store too. The engine's memory holds a few frames and two
// histories per pass (one per direction), whatever a shot's length.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dsp/cpu.h"
#include "engine/frame_analysis.h"
#include "engine/frame_runner.h"
#include "engine/observer.h"
#include "engine/noise_level.h"
#include "engine/passes.h"
#include "engine/thread_pool.h"
#include "video/frame_io.h"

namespace kalvento::engine {

using video::FrameExtras;
using video::FrameSink;
using video::FrameSource;
using video::SampleLayout;

// Where both directions keep a shot's frames while they go through a stage forward and
// backward: whole frames of the source's samples, by their place in the shot (0 for its
// first frame), in four slots. The command line keeps them in spool files beside the
// output and reads the input again from a seekable Y4M file; a host may keep them in memory.
// The forward and the backward run call at once from two threads: each writes only its own
// slot, and both read kInput (ReadInput) and kBetween.
class FrameStore {
 public:
  enum Slot {
    kInput,     // the shot's frames as read (Keep, ReadInput)
    kForward,   // a stage's forward run
    kBackward,  // a stage's backward run
    kBetween,   // a stage's averaged frames, the next stage's input (two or more stages)
  };
  enum Reader { kForwardRun, kBackwardRun };

  virtual ~FrameStore() = default;
  // Makes the slot ready for frames of `frameBytes`, before its first use.
  virtual bool Open(Slot slot, size_t frameBytes, std::string* error) = 0;
  // Keeps frame `i` of the shot (input frame `extras` came with); i == 0 starts a shot.
  virtual bool Keep(int64_t i, const uint8_t* samples, const FrameExtras& extras, std::string* error) = 0;
  // Frame `i` of the shot, input frame `inputIndex`, as kept, for one of the two runs.
  virtual bool ReadInput(int64_t i, int64_t inputIndex, uint8_t* into, Reader reader, std::string* error) = 0;
  virtual bool Write(Slot slot, int64_t i, const uint8_t* samples, std::string* error) = 0;
  virtual bool Read(Slot slot, int64_t i, uint8_t* into, std::string* error) = 0;
};

// Where a run stands, for a progress display: the phase of the shot in hand and how far
// it is, and the pass-frames done in the whole run.
struct ShotPlace {
  enum Phase {
    kReading,    // the shot's frames are read and kept
    kFiltering,  // a stage's forward and backward runs
    kAveraging,  // a stage's two runs averaged (and, at the last stage, written)
  };
  Phase phase = kReading;
  int64_t shot = 0;    // counted from 1
  int64_t done = 0;    // frames of the shot through the phase (filtering: both runs' together, halved)
  int64_t frames = 0;  // the shot's frames (reading: so far)
  int32_t stage = 0;   // counted from 1 (0 while reading)
  int32_t stages = 0;  // 0 until the stages are known
  int64_t work = 0;    // pass-frames done in the run
};

struct BothDirectionsHooks {
  // The stages of each shot, asked for before it is filtered, with the shot's noise as
  // measured on its first frames (zeroes where the run measures none). An empty list:
  // the shot's frames pass unchanged.
  std::function<std::vector<Stage>(const ShotNoise& noise)> stages;
  // Pass-frames done so far.
  std::function<void(int64_t)> progress;
  // Told of each frame read and each frame written; nullptr for none. It must outlive the run.
  FrameObserver* observer = nullptr;
  // Where the run stands, after each frame of every phase and, while the forward run waits
  // for the backward one, a few times a second; always on the thread that called Run,
  // Push, Break or Finish.
  std::function<void(const ShotPlace&)> place;
  // The noise of the shot about to be written, asked for once a shot after its stages
  // ran: its frames then go through the engine's own stages after the passes
  // (engine/finish.h) before they are written. Unset, or nullopt: they do not.
  std::function<std::optional<ShotNoise>()> finish;
};

// How both directions report output frame `i` of a shot: the last stage's forward run's
// outcome, with the frame's place in the shot. A shot's first frame restarted every pass
// (mode "none"); with the host's cuts, the cut is the host's at the shot's first frame
// (`hostCut`), which the runs themselves never see.
FrameOutcome ShotOutcome(const FrameOutcome& forward, bool shotStart, bool hostCut, SceneCuts cuts);

class BothDirections {
 public:
  // `pool`, `store` and the rest must outlive the run. `findPans`: a pass may align its
  // history, so each frame's pan is found as it is read; `noiseFrames`: the noise of that
  // many first frames of each shot is measured (for the observer's Read and hooks.stages).
  BothDirections(FrameSource& source, FrameSink& sink, ThreadPool& pool, CpuLevel level, SceneCuts cuts,
                 bool autoKeyFrame, bool findPans, int64_t noiseFrames, FrameStore& store, BothDirectionsHooks hooks);
  ~BothDirections();

  // Frames pushed one at a time (no source), of `format`'s samples.
  BothDirections(const SampleLayout& format, FrameSink& sink, ThreadPool& pool, CpuLevel level, SceneCuts cuts,
                 bool autoKeyFrame, bool findPans, int64_t noiseFrames, FrameStore& store, BothDirectionsHooks hooks);

  enum Result { kDone, kError, kStopped };
  // Every frame of the source, shot by shot. kError with `error` (naming the input, a
  // spool or the output); kStopped after a stop signal. `written` counts the frames written.
  Result Run(std::string* error, int64_t* written);

  // Without a source: the next frame's samples (format.FrameBytes() of them). A shot's
  // frames go to the sink when the next shot starts (at a cut), at Break and at Finish.
  Result Push(const uint8_t* samples, FrameExtras extras, std::string* error);
  // A discontinuity: the shot in hand ends here and the analysis starts afresh.
  Result Break(std::string* error);
  // The end of the frames: the shot in hand goes out.
  Result Finish(std::string* error);
  // Frames written so far.
  int64_t written() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Averages `count` samples of `bytesPerSample` (1, or 2 little-endian) into `a`: (a + b) / 2,
// a half rounded to the even neighbour.
void AverageSamples(uint8_t* a, const uint8_t* b, size_t count, int bytesPerSample);

}  // namespace kalvento::engine
