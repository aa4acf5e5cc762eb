// SPDX-License-Identifier: LGPL-2.1-or-later
// The frames of `kalvento denoise` on their way around the filter: read and converted to
// the filter's pixels ahead of it, converted back and written behind it, on threads of
// their own, while the caller runs the filter on the frame in hand.
//
// The caller sees the same sequence as a plain loop of read, filter, write: frames come
// in the input's order and are written in it; a write that fails stops every later write
// (the frames after it are dropped, as a plain loop would never have filtered them), and
// the run's outcome is decided by the first thing that went wrong in that loop's order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "abi/host_records.h"
#include "cli/engine_names.h"
#include "engine/frame_analysis.h"
#include "engine/thread_pool.h"
#include "video/convert_kernels.h"
#include "video/frame_io.h"

namespace kalvento::cli {

// One frame in the filter's hands.
struct PipelineFrame {
  int64_t index = 0;           // in the input, counted from 0
  uint8_t* samples = nullptr;  // as read; the writer converts the filtered pixels back into them
  YcPixel* pixels = nullptr;   // width x height (pitch = width), converted from the samples
  bool totalTrusted = true;    // the source's TotalTrusted() once this frame was read
  FrameFindings found;         // the analysis of the frame as read (its cut, pan, noise)
  bool converted = false;      // the pixels are converted back into the samples (ConvertBack)
};

class FramePipeline {
 public:
  // `threaded`: a reader and a writer thread, three frames in flight. Only for Y4M input:
  // a media source and its output share the decoder's state, so they keep to one thread,
  // and each step runs on the caller. Either way the conversions run in bands on `pool`.
  // `analysis`: each frame is analysed as it is read (engine/frame_analysis.h: its cut,
  // pan and noise, as the run asks), beside the filtering of the frames before it; nullptr
  // for none. It must outlive the pipeline.
  FramePipeline(video::FrameSource& source, video::FrameSink& sink, engine::ThreadPool& pool,
                const video::ConvertKernels& kernels, bool threaded, FrameAnalysis* analysis = nullptr);
  // Stops reading (a read waiting for input is interrupted) and ends the threads; frames
  // given back but not yet written are dropped: call Drain first to have them written.
  ~FramePipeline();
  FramePipeline(const FramePipeline&) = delete;
  FramePipeline& operator=(const FramePipeline&) = delete;

  enum Result { kFrame, kEnd, kError, kStopped };
  // The next frame, read and converted. kEnd at the end of the input; kError with the
  // source's message; kStopped when a stop signal came while waiting for the reader.
  Result Next(PipelineFrame** frame, std::string* error);

  // Converts the filtered pixels of the frame in hand back into its samples now, for a
  // caller that wants the samples as they will be written; the writer then only writes them.
  void ConvertBack(PipelineFrame* frame);

  // Gives back the frame Next returned, filtered, to be converted back (unless it was) and written.
  void Done(PipelineFrame* frame);

  // Whether a write has failed (nothing after it will be written).
  bool Failed();

  struct WriteFailure {
    int64_t index;      // the frame whose write failed
    std::string error;  // the sink's message
    bool stopped;       // a stop signal had come when it failed
  };
  // Waits until every frame given back is written, or one failed: then that failure.
  // After a stop signal, a write that waits on a full pipe is interrupted.
  std::optional<WriteFailure> Drain();

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace kalvento::cli
