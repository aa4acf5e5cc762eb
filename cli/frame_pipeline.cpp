// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading ahead and writing behind the filter: slots cycle from the reader to the caller
// to the writer and back, each step handing a slot on under one lock.
#include "cli/frame_pipeline.h"

#include <chrono>
#include <deque>
#include <new>

#include "video/pixel_convert.h"
#include "video/stop_signal.h"

#if KALVENTO_HAVE_THREADS
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#endif
#if KALVENTO_HAVE_THREADS && !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

namespace kalvento::cli {

using namespace kalvento::video;
namespace {

// Frames in flight with threads: one being read, one in the filter, one being written.
// Each is its samples and its pixels (6 bytes a pixel), so three keep a 1920 x 1080 run
// well under six frames of pixels beside the filter's history.
constexpr int kThreadedSlots = 3;

struct Slot {
  std::unique_ptr<uint8_t[]> samples;
  std::unique_ptr<YcPixel[]> pixels;
  FrameExtras extras;
  PipelineFrame frame;
  FramePipeline::Result result = FramePipeline::kEnd;
  std::string error;
};

#if KALVENTO_HAVE_THREADS && !defined(_WIN32)
// A signal that does nothing but make a blocking read or write return (EINTR): how the
// pipeline gets its reader out of a read that waits for input that may never come.
constexpr int kWakeSignal = SIGUSR1;
extern "C" void OnWakeSignal(int) {}
#endif

}  // namespace

struct FramePipeline::Shared {
  FrameSource& source;
  FrameSink& sink;
  ThreadPool& pool;
  ConvertKernels kernels;
  SampleLayout format;
  int32_t groups;
  size_t frameBytes;
  bool threaded;
  std::vector<std::unique_ptr<Slot>> slots;
  FrameAnalysis* analysis;  // each frame's, in reading order

  // A write that failed, and whether later frames are only dropped.
  std::optional<WriteFailure> failure;
  int64_t given = 0;     // frames given back by the caller
  int64_t finished = 0;  // of those, frames written or dropped

#if KALVENTO_HAVE_THREADS
  std::mutex mutex;
  std::condition_variable changed;  // any of the queues or counts below moved
  std::deque<Slot*> free;           // for the reader
  std::deque<Slot*> ready;          // read, for the caller
  std::deque<Slot*> toWrite;        // filtered, for the writer
  bool stopping = false;
  bool readerDone = false;
  bool writerDone = false;
  std::thread reader;
  std::thread writer;
#if !defined(_WIN32)
  struct sigaction savedWake {};
#endif
#endif

  Shared(FrameSource& source_, FrameSink& sink_, ThreadPool& pool_, const ConvertKernels& kernels_, bool threaded_,
         FrameAnalysis* analysis_)
      : source(source_),
        sink(sink_),
        pool(pool_),
        kernels(kernels_),
        format(source_.format()),
        groups(ConversionRowGroups(source_.format())),
        frameBytes(static_cast<size_t>(source_.format().FrameBytes())),
        threaded(threaded_ && KALVENTO_HAVE_THREADS),
        analysis(analysis_) {
    const size_t pixels = static_cast<size_t>(format.LumaSamples());
    for (int i = 0; i < (threaded ? kThreadedSlots : 1); ++i) {
      auto slot = std::make_unique<Slot>();
      slot->samples.reset(new uint8_t[frameBytes]);
      slot->pixels.reset(new YcPixel[pixels]);
      slot->frame.samples = slot->samples.get();
      slot->frame.pixels = slot->pixels.get();
      slots.push_back(std::move(slot));
    }
  }

  // Converts a whole frame in bands on the pool, which the filter's bands share: while
  // the filter works, the pool's threads that it leaves idle convert.
  void ToFilter(Slot* slot) {
    auto rows = [&](int32_t begin, int32_t end) {
      Y4mToFilterRows(format, kernels, slot->samples.get(), slot->pixels.get(), begin, end);
    };
    pool.ForEach(groups, rows);
  }
  void FromFilter(Slot* slot) {
    auto rows = [&](int32_t begin, int32_t end) {
      FilterToY4mRows(format, kernels, slot->pixels.get(), slot->samples.get(), begin, end);
    };
    pool.ForEach(groups, rows);
  }

  void Read(Slot* slot) {
    try {
      slot->error.clear();
      switch (source.Read(slot->samples.get(), &slot->extras, &slot->error)) {
        case FrameSource::kFrame:
          slot->result = kFrame;
          break;
        case FrameSource::kEnd:
          slot->result = kEnd;
          return;
        case FrameSource::kError:
          slot->result = kError;
          return;
      }
      slot->frame.index = source.frames() - 1;
      slot->frame.totalTrusted = source.TotalTrusted();
      slot->frame.converted = false;
      ToFilter(slot);
      if (analysis != nullptr) {
        slot->frame.found = analysis->Next(slot->pixels.get(), format.width, format.height, format.width,
                                           format.bits == 8 ? slot->samples.get() : nullptr);
      }
    } catch (const std::bad_alloc&) {
      slot->result = kError;
      slot->error = "out of memory";
    }
  }

  // Converts back and writes; false with `failure` filled when the write failed.
  bool Write(Slot* slot, std::optional<WriteFailure>* failed) {
    std::string error;
    try {
      if (!slot->frame.converted) FromFilter(slot);
      if (sink.Write(slot->samples.get(), slot->extras, &error)) return true;
    } catch (const std::bad_alloc&) {
      error = "out of memory";
    }
    *failed = WriteFailure{slot->frame.index, error, StopSignal() != 0};
    return false;
  }

#if KALVENTO_HAVE_THREADS
  void Reader() {
    for (;;) {
      Slot* slot = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stopping || !free.empty(); });
        if (stopping) break;
        slot = free.front();
        free.pop_front();
      }
      Read(slot);
      std::lock_guard<std::mutex> lock(mutex);
      ready.push_back(slot);
      changed.notify_all();
      if (slot->result != kFrame) break;  // nothing is read after the end or an error
    }
    std::lock_guard<std::mutex> lock(mutex);
    readerDone = true;
    changed.notify_all();
  }

  void Writer() {
    for (;;) {
      Slot* slot = nullptr;
      bool drop = false;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stopping || !toWrite.empty(); });
        if (toWrite.empty()) break;
        slot = toWrite.front();
        toWrite.pop_front();
        drop = failure.has_value() || stopping;  // stopping: the caller is gone, dropping what is left
      }
      std::optional<WriteFailure> failed;
      if (!drop) Write(slot, &failed);
      std::lock_guard<std::mutex> lock(mutex);
      if (failed && !failure) failure = std::move(failed);
      ++finished;
      free.push_back(slot);
      changed.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex);
    writerDone = true;
    changed.notify_all();
  }

  // Makes `thread` return from a blocking read or write, if it is in one.
  static void Wake(std::thread& thread) {
#if !defined(_WIN32)
    pthread_kill(thread.native_handle(), kWakeSignal);
#else
    (void)thread;
#endif
  }
#endif
};

FramePipeline::FramePipeline(FrameSource& source, FrameSink& sink, ThreadPool& pool, const ConvertKernels& kernels,
                             bool threaded, FrameAnalysis* analysis)
    : shared_(std::make_unique<Shared>(source, sink, pool, kernels, threaded, analysis)) {
#if KALVENTO_HAVE_THREADS
  Shared& shared = *shared_;
  if (!shared.threaded) return;
#if !defined(_WIN32)
  struct sigaction wake {};
  wake.sa_handler = OnWakeSignal;
  sigemptyset(&wake.sa_mask);
  wake.sa_flags = 0;  // no SA_RESTART: the interrupted call returns
  sigaction(kWakeSignal, &wake, &shared.savedWake);
#endif
  for (auto& slot : shared.slots) shared.free.push_back(slot.get());
  try {
    {
      const StopSignalsBlockedForNewThreads blocked;
      shared.writer = std::thread([&shared] { shared.Writer(); });
    }
    // The reader keeps the stop signals, so that Ctrl-C can end a read that waits for input.
    shared.reader = std::thread([&shared] { shared.Reader(); });
  } catch (const std::system_error&) {
    // A thread that cannot start (no memory for its stack): the frames are read and
    // written on the caller's thread. The writer, if it started, has nothing to write.
    if (shared.writer.joinable()) {
      {
        const std::lock_guard<std::mutex> lock(shared.mutex);
        shared.stopping = true;
        shared.changed.notify_all();
      }
      shared.writer.join();
      shared.stopping = false;
    }
    shared.free.clear();
    shared.threaded = false;
#if !defined(_WIN32)
    sigaction(kWakeSignal, &shared.savedWake, nullptr);
#endif
  }
#endif
}

FramePipeline::~FramePipeline() {
#if KALVENTO_HAVE_THREADS
  Shared& shared = *shared_;
  if (!shared.threaded) return;
  std::unique_lock<std::mutex> lock(shared.mutex);
  shared.stopping = true;
  shared.changed.notify_all();
  while (!shared.readerDone || !shared.writerDone) {
    // Until they notice: a thread in a blocking call is woken again and again, as the
    // signal may come just before the call begins.
    if (!shared.readerDone) Shared::Wake(shared.reader);
    if (!shared.writerDone) Shared::Wake(shared.writer);
    shared.changed.wait_for(lock, std::chrono::milliseconds(10));
  }
  lock.unlock();
  shared.reader.join();
  shared.writer.join();
#if !defined(_WIN32)
  sigaction(kWakeSignal, &shared.savedWake, nullptr);
#endif
#endif
}

FramePipeline::Result FramePipeline::Next(PipelineFrame** frame, std::string* error) {
  Shared& shared = *shared_;
  Slot* slot = shared.slots.front().get();
#if KALVENTO_HAVE_THREADS
  if (shared.threaded) {
    std::unique_lock<std::mutex> lock(shared.mutex);
    while (shared.ready.empty()) {
      // A stop signal may have gone to this thread rather than the reader: look for it.
      if (StopSignal() != 0) return kStopped;
      if (shared.readerDone) return kEnd;  // asked again after the end or an error
      shared.changed.wait_for(lock, std::chrono::milliseconds(20));
    }
    slot = shared.ready.front();
    shared.ready.pop_front();
  } else {
    shared.Read(slot);
  }
#else
  shared.Read(slot);
#endif
  if (slot->result == kError) *error = slot->error;
  *frame = slot->result == kFrame ? &slot->frame : nullptr;
  return slot->result;
}

void FramePipeline::ConvertBack(PipelineFrame* frame) {
  Shared& shared = *shared_;
  auto rows = [&](int32_t begin, int32_t end) {
    FilterToY4mRows(shared.format, shared.kernels, frame->pixels, frame->samples, begin, end);
  };
  shared.pool.ForEach(shared.groups, rows);
  frame->converted = true;
}

void FramePipeline::Done(PipelineFrame* frame) {
  Shared& shared = *shared_;
  Slot* slot = nullptr;
  for (const auto& candidate : shared.slots) {
    if (&candidate->frame == frame) slot = candidate.get();
  }
#if KALVENTO_HAVE_THREADS
  if (shared.threaded) {
    std::lock_guard<std::mutex> lock(shared.mutex);
    ++shared.given;
    shared.toWrite.push_back(slot);
    shared.changed.notify_all();
    return;
  }
#endif
  ++shared.given;
  ++shared.finished;
  std::optional<WriteFailure> failed;
  if (!shared.failure) shared.Write(slot, &failed);
  if (failed) shared.failure = std::move(failed);
}

bool FramePipeline::Failed() {
  Shared& shared = *shared_;
#if KALVENTO_HAVE_THREADS
  std::lock_guard<std::mutex> lock(shared.mutex);
#endif
  return shared.failure.has_value();
}

std::optional<FramePipeline::WriteFailure> FramePipeline::Drain() {
  Shared& shared = *shared_;
#if KALVENTO_HAVE_THREADS
  std::unique_lock<std::mutex> lock(shared.mutex);
  while (shared.threaded && shared.finished < shared.given) {
    // Ctrl-C while a write waits on a full pipe: that write fails, as it would on one thread.
    if (StopSignal() != 0) Shared::Wake(shared.writer);
    shared.changed.wait_for(lock, std::chrono::milliseconds(20));
  }
#endif
  return shared.failure;
}

}  // namespace kalvento::cli
