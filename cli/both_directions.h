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
// read again from a seekable Y4M file, or else kept in a spool file; with two or more
// stages a stage's averaged frames go to one more, each a file of whole frames at fixed
// offsets beside the output. Memory holds a few frames and two histories per pass (one
// per direction), whatever a shot's length.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/denoise_frame.h"
#include "cli/passes.h"
#include "cli/thread_pool.h"
#include "dsp/cpu.h"
#include "video/frame_io.h"

namespace kalvento::host {

// A file of whole frames at fixed offsets, removed when dropped (on POSIX systems its name
// is removed as soon as it is open, so that nothing is left whatever ends the program).
class Spool {
 public:
  Spool() = default;
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // A new file in `folder` for records of `recordBytes`.
  bool Open(const std::string& folder, size_t recordBytes, std::string* error);
  bool Write(int64_t record, const uint8_t* bytes, std::string* error);
  bool Read(int64_t record, uint8_t* bytes, std::string* error);

 private:
  bool Seek(int64_t record, std::string* error);

  std::FILE* file_ = nullptr;
  std::string path_;
  size_t recordBytes_ = 0;
  bool removed_ = false;
};

// Where spool files go for an output: its folder, or the system's temporary folder for
// standard output and for outputs that are not files (devices, FIFOs).
std::string SpoolFolderFor(const std::string& output);

// One output frame of a both-directions run, for the statistics and the preview.
struct ShotFrame {
  int64_t index;             // in the input
  const uint8_t* input;      // its samples as read
  const uint8_t* output;     // as written
  bool restarted;            // the first frame of a shot
  bool hostCut;              // the host found a cut here
  const FrameOutcome* last;  // what the last stage's forward run did to it
};

struct BothDirectionsHooks {
  // Each frame as read, converted (before any filtering); `cut`: the host found a cut there.
  std::function<void(int64_t index, const uint8_t* samples, const YcPixel* pixels, bool cut)> read;
  // The stages, asked for once, before the first shot is filtered.
  std::function<std::vector<Stage>()> stages;
  // Each frame written.
  std::function<void(const ShotFrame&)> written;
  // Pass-frames done so far.
  std::function<void(int64_t)> progress;
};

class BothDirections {
 public:
  // `pool` and the rest must outlive the run. `findPans`: a pass may align its history,
  // so each frame's pan is found as it is read. `y4mFile`: the path of the source when it
  // is a Y4M file that can be read again at any frame (empty: its frames are spooled).
  BothDirections(FrameSource& source, FrameSink& sink, ThreadPool& pool, CpuLevel level, SceneCuts cuts,
                 bool autoKeyFrame, bool findPans, std::string spoolFolder, std::string y4mFile,
                 BothDirectionsHooks hooks);
  ~BothDirections();

  enum Result { kDone, kError, kStopped };
  // Every frame of the source, shot by shot. kError with `error` (naming the input, a
  // spool or the output); kStopped after a stop signal. `written` counts the frames written.
  Result Run(std::string* error, int64_t* written);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Averages `count` samples of `bytesPerSample` (1, or 2 little-endian) into `a`: (a + b) / 2,
// a half rounded to the even neighbour.
void AverageSamples(uint8_t* a, const uint8_t* b, size_t count, int bytesPerSample);

}  // namespace kalvento::host
