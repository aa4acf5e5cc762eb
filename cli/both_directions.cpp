// SPDX-License-Identifier: LGPL-2.1-or-later
// Shots run forward and backward through the passes, and averaged.
#include "cli/both_directions.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#if KALVENTO_HAVE_THREADS
#include <system_error>
#include <thread>
#endif

#include "host/scene_cuts.h"
#include "video/convert_kernels.h"
#include "video/pixel_convert.h"
#include "video/stop_signal.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace kalvento::host {
namespace {

// The lock of what both runs of a stage read; nothing to lock in a build without threads.
#if KALVENTO_HAVE_THREADS
using ReadLock = std::mutex;
using ReadGuard = std::lock_guard<std::mutex>;
#else
struct ReadLock {};
struct ReadGuard {
  explicit ReadGuard(ReadLock&) {}
};
#endif

int ProcessId() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

int SeekTo(std::FILE* file, int64_t offset) {
#if defined(_WIN32)
  return _fseeki64(file, offset, SEEK_SET);
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET);
#endif
}

}  // namespace

Spool::~Spool() {
  if (file_ != nullptr) std::fclose(file_);
  if (!path_.empty() && !removed_) std::remove(path_.c_str());
}

bool Spool::Open(const std::string& folder, size_t recordBytes, std::string* error) {
  static std::atomic<int> counter{0};
  path_ = (std::filesystem::path(folder) /
           (".kalvento-spool-" + std::to_string(ProcessId()) + "-" + std::to_string(counter++)))
              .string();
  recordBytes_ = recordBytes;
  file_ = std::fopen(path_.c_str(), "w+b");
  if (file_ == nullptr) {
    *error = "cannot make a spool file in '" + folder + "' for both directions: " + std::strerror(errno);
    path_.clear();
    return false;
  }
#if !defined(_WIN32)
  removed_ = std::remove(path_.c_str()) == 0;  // open files outlive their names here
#endif
  return true;
}

bool Spool::Seek(int64_t record, std::string* error) {
  if (SeekTo(file_, record * static_cast<int64_t>(recordBytes_)) == 0) return true;
  *error = "spool file '" + path_ + "': " + std::strerror(errno);
  return false;
}

bool Spool::Write(int64_t record, const uint8_t* bytes, std::string* error) {
  if (!Seek(record, error)) return false;
  if (std::fwrite(bytes, 1, recordBytes_, file_) == recordBytes_ && std::fflush(file_) == 0) return true;
  *error =
      "cannot write the spool file '" + path_ + "' (both directions keep each shot on disk): " + std::strerror(errno);
  return false;
}

bool Spool::Read(int64_t record, uint8_t* bytes, std::string* error) {
  if (!Seek(record, error)) return false;
  if (std::fread(bytes, 1, recordBytes_, file_) == recordBytes_) return true;
  *error = "cannot read back the spool file '" + path_ + "'";
  return false;
}

std::string SpoolFolderFor(const std::string& output) {
  std::error_code ignored;
  // Standard output, or an output that is no file (/dev/null, a FIFO, a terminal): its
  // folder is no place for large files (/dev lives in memory).
  const std::filesystem::file_status status = std::filesystem::status(output, ignored);
  if (output == "-" || (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))) {
    return std::filesystem::temp_directory_path(ignored).string();
  }
  const std::filesystem::path parent = std::filesystem::path(output).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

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

struct BothDirections::State {
  FrameSource& source;
  FrameSink& sink;
  ThreadPool& pool;
  CpuLevel level;
  SceneCuts cuts;
  bool autoKeyFrame;
  std::string folder;
  std::string y4mPath;
  BothDirectionsHooks hooks;

  Y4mFormat format;
  ConvertKernels kernels;
  size_t frameBytes;
  int32_t groups;
  std::vector<uint8_t> samples, other, original, held;
  std::vector<YcPixel> pixels;
  std::vector<uint8_t> backSamples;  // the backward run's, on a thread of its own
  std::vector<YcPixel> backPixels;
  std::vector<FrameExtras> extras;  // the shot's, for the output
  std::vector<FrameOutcome> outcomes;  // the last stage's forward run, for the output
  // The picture's pan from each frame of the shot to the next, found once as the frames
  // are read, for every run that aligns a pass's history: pans[i] from frame i - 1 to i
  // ((0, 0) throughout when no pass may align).
  std::optional<GlobalMotion> motion;
  std::vector<Pan> pans;
  // One per stage and direction: the two runs of a stage go on at once.
  std::vector<std::unique_ptr<FrameRunner>> runners, backRunners;
  Spool input, backward, forward, between;
  ReadLock readLock;             // `input` and `between`, read by both runs
  std::FILE* y4m = nullptr;      // the source read again, when it is a Y4M file
  std::FILE* y4mBack = nullptr;  // the same for the backward run
  std::vector<int64_t> offsets;  // there, where each frame's samples of the shot start
  int64_t shotStart = 0;         // the input index of the shot's first frame
  bool shotAtCut = false;
  std::atomic<int64_t> work{0};
  int64_t written = 0;

  State(FrameSource& source_, FrameSink& sink_, ThreadPool& pool_, CpuLevel level_, SceneCuts cuts_, bool autoKeyFrame_,
        bool findPans, std::string folder_, std::string y4mPath_, BothDirectionsHooks hooks_)
      : source(source_),
        sink(sink_),
        pool(pool_),
        level(level_),
        cuts(cuts_),
        autoKeyFrame(autoKeyFrame_),
        folder(std::move(folder_)),
        y4mPath(std::move(y4mPath_)),
        hooks(std::move(hooks_)),
        format(source_.format()),
        kernels(ConvertKernelsFor(level_)),
        frameBytes(static_cast<size_t>(source_.format().FrameBytes())),
        groups(ConversionRowGroups(source_.format())),
        samples(frameBytes),
        other(frameBytes),
        original(frameBytes),
        held(frameBytes),
        pixels(static_cast<size_t>(source_.format().LumaSamples())) {
    if (findPans) motion.emplace(PanBands(pool));
  }

  ~State() {
    if (y4m != nullptr) std::fclose(y4m);
    if (y4mBack != nullptr) std::fclose(y4mBack);
  }

  // Frame `i` of the shot as read from the input, through `file` when the source is a Y4M
  // file (each run has its own).
  bool ReadInput(int64_t i, uint8_t* into, std::FILE* file, std::string* error) {
    if (file == nullptr) {
      const ReadGuard hold(readLock);
      return input.Read(i, into, error);
    }
    if (SeekTo(file, offsets[static_cast<size_t>(i)]) == 0 && std::fread(into, 1, frameBytes, file) == frameBytes) {
      return true;
    }
    *error = "cannot read frame " + std::to_string(shotStart + i) + " again (the file changed while it was read)";
    return false;
  }

  // Keeps frame `count` of the shot for reading again.
  bool KeepInput(int64_t count, const FrameExtras& frameExtras, std::string* error) {
    if (y4m == nullptr) return input.Write(count, samples.data(), error);
    if (count == 0) offsets.clear();
    // Where the reader found it: frames before --start were passed over, not counted here.
    if (frameExtras.offset < 0) {
      *error = "cannot tell where frame " + std::to_string(shotStart + count) + " lies in the file";
      return false;
    }
    offsets.push_back(frameExtras.offset);
    return true;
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

  // The two runs of a stage go on at once on threads of their own when the pool has
  // threads to share between them (their work still in bands on the pool).
  bool Concurrent() const {
#if KALVENTO_HAVE_THREADS
    return pool.threads() > 1;
#else
    return false;
#endif
  }

  bool MakeRunners(std::string* error) {
    const std::vector<Stage> stages = hooks.stages();
    for (const Stage& stage : stages) {
      runners.push_back(std::make_unique<FrameRunner>(stage, autoKeyFrame, cuts, level, &pool, format));
      backRunners.push_back(std::make_unique<FrameRunner>(stage, autoKeyFrame, cuts, level, &pool, format));
    }
    if (stages.size() > 1 && !between.Open(folder, frameBytes, error)) return false;
    backSamples.resize(frameBytes);
    backPixels.resize(pixels.size());
    return true;
  }

  // Frame `i` of stage `s`'s input: the shot's, or the stage before's averaged frames.
  bool ReadStage(size_t s, int64_t i, uint8_t* into, std::FILE* file, std::string* error) {
    if (s == 0) return ReadInput(i, into, file, error);
    const ReadGuard hold(readLock);
    return between.Read(i, into, error);
  }

  // Stage `s` run time-reversed over the shot into the backward spool: the shot's last
  // frame first, the run starting afresh at index 0.
  Result RunBackward(size_t s, int64_t count, const std::atomic<bool>& abandon, std::string* error) {
    for (int64_t j = 0; j < count; ++j) {
      if (StopSignal() != 0 || abandon) return kStopped;
      const int64_t i = count - 1 - j;
      if (!ReadStage(s, i, backSamples.data(), y4mBack, error)) return kError;
      // Backward, the pan from frame i + 1 to frame i: the forward one's, turned round.
      const Pan pan = j == 0 ? Pan{} : Pan{-pans[static_cast<size_t>(i + 1)].dx, -pans[static_cast<size_t>(i + 1)].dy};
      Filter(*backRunners[s], static_cast<int32_t>(j), backSamples.data(), backPixels.data(), pan);
      if (!backward.Write(i, backSamples.data(), error)) return kError;
    }
    return kDone;
  }

  // Stage `s` run forward over the shot into the forward spool.
  Result RunForward(size_t s, int64_t count, bool last, std::string* error) {
    for (int64_t i = 0; i < count; ++i) {
      if (StopSignal() != 0) return kStopped;
      if (!ReadStage(s, i, samples.data(), y4m, error)) return kError;
      const FrameOutcome outcome =
          Filter(*runners[s], static_cast<int32_t>(i), samples.data(), pixels.data(), pans[static_cast<size_t>(i)]);
      if (last) outcomes.push_back(outcome);
      if (!forward.Write(i, samples.data(), error)) return kError;
      if (hooks.progress) hooks.progress(work);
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
#if KALVENTO_HAVE_THREADS
    // What the backward run threw (out of memory) is thrown again here, once it has ended.
    std::exception_ptr backThrew;
    std::thread back;
    if (Concurrent()) {
      try {
        const StopSignalsBlockedForNewThreads blocked;
        back = std::thread([&] {
          try {
            backResult = RunBackward(s, count, abandon, &backError);
          } catch (...) {
            backThrew = std::current_exception();
            backResult = kError;
          }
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
      back.join();
      if (backThrew) std::rethrow_exception(backThrew);
    } else {
#else
    {
#endif
      backResult = RunBackward(s, count, abandon, &backError);
      if (backResult == kDone) forwardResult = RunForward(s, count, last, error);
    }
    if (forwardResult != kDone) return forwardResult;
    if (backResult == kError) *error = backError;
    return backResult;
  }

  // The shot in the input spool, `count` frames, through every stage; the last stage's
  // frames written out.
  Result RunShot(int64_t count, std::string* error) {
    if (runners.empty() && !MakeRunners(error)) return kError;
    for (size_t s = 0; s < runners.size(); ++s) {
      const bool last = s + 1 == runners.size();
      const Result result = RunBothWays(s, count, last, error);
      if (result != kDone) return result;
      if (hooks.progress) hooks.progress(work);
      // Each frame the mean of the two runs', but the first (the backward run's alone) and
      // the last (the forward run's alone).
      for (int64_t i = 0; i < count; ++i) {
        if (StopSignal() != 0) return kStopped;
        if (!forward.Read(i, samples.data(), error) || !backward.Read(i, other.data(), error)) return kError;
        if (i == 0) {
          samples.swap(other);
        } else if (i + 1 < count) {
          AverageSamples(samples.data(), other.data(), frameBytes / static_cast<size_t>(format.BytesPerSample()),
                         format.BytesPerSample());
        }
        if (!last) {
          if (!between.Write(i, samples.data(), error)) return kError;
          continue;
        }
        if (!sink.Write(samples.data(), extras[static_cast<size_t>(i)], error)) return kError;
        ++written;
        if (hooks.written) {
          if (!ReadInput(i, original.data(), y4m, error)) return kError;
          const ShotFrame frame{shotStart + i,   original.data(), samples.data(), i == 0,
                                i == 0 && shotAtCut, &outcomes[static_cast<size_t>(i)]};
          hooks.written(frame);
        }
      }
    }
    return kDone;
  }

  Result Run(std::string* error) {
    if (!y4mPath.empty()) {
      y4m = std::fopen(y4mPath.c_str(), "rb");
      y4mBack = std::fopen(y4mPath.c_str(), "rb");
      if (y4m == nullptr || y4mBack == nullptr) {  // then the frames are spooled as from any input
        if (y4m != nullptr) std::fclose(y4m);
        if (y4mBack != nullptr) std::fclose(y4mBack);
        y4m = y4mBack = nullptr;
      }
    }
    if ((y4m == nullptr && !input.Open(folder, frameBytes, error)) || !backward.Open(folder, frameBytes, error) ||
        !forward.Open(folder, frameBytes, error)) {
      return kError;
    }
    std::optional<SceneCutDetector> detector;
    if (cuts == SceneCuts::kHost) detector.emplace();
    int64_t count = 0;  // frames of the shot in hand
    for (;;) {
      FrameExtras frameExtras;
      const FrameSource::Result got = source.Read(samples.data(), &frameExtras, error);
      if (StopSignal() != 0) return kStopped;
      if (got == FrameSource::kError) return kError;
      if (got == FrameSource::kEnd) break;
      const int64_t index = source.frames() - 1;
      if (index > INT32_MAX) {
        *error = "more than 2147483648 frames";
        return kError;
      }
      ToFilter(samples.data(), pixels.data());
      const bool cut = detector && detector->Next(pixels.data(), format.width, format.height, format.width);
      const Pan pan = motion ? motion->Next(pixels.data(), format.width, format.height, format.width) : Pan{};
      if (hooks.read) hooks.read(index, samples.data(), pixels.data(), cut);
      if (cut && count > 0) {
        // The shot before the cut is whole: the frame in hand waits in `held`.
        held.swap(samples);
        const Result result = RunShot(count, error);
        if (result != kDone) return result;
        held.swap(samples);
        count = 0;
        extras.clear();
        pans.clear();
      }
      if (count == 0) {
        shotStart = index;
        shotAtCut = cut;
      }
      if (!KeepInput(count, frameExtras, error)) return kError;
      extras.push_back(std::move(frameExtras));
      pans.push_back(count == 0 ? Pan{} : pan);
      ++count;
    }
    return count > 0 ? RunShot(count, error) : kDone;
  }
};

BothDirections::BothDirections(FrameSource& source, FrameSink& sink, ThreadPool& pool, CpuLevel level, SceneCuts cuts,
                               bool autoKeyFrame, bool findPans, std::string spoolFolder, std::string y4mFile,
                               BothDirectionsHooks hooks)
    : state_(std::make_unique<State>(source, sink, pool, level, cuts, autoKeyFrame, findPans, std::move(spoolFolder),
                                     std::move(y4mFile), std::move(hooks))) {}

BothDirections::~BothDirections() = default;

BothDirections::Result BothDirections::Run(std::string* error, int64_t* written) {
  const Result result = state_->Run(error);
  *written = state_->written;
  return result;
}

}  // namespace kalvento::host
