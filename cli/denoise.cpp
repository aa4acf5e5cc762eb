// SPDX-License-Identifier: LGPL-2.1-or-later
// `kalvento denoise`: reads a clip, drives the filter frame by frame as a host, writes the result.
#include "cli/denoise.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include "cli/denoise_options.h"
#include "cli/engine_options.h"
#include "cli/frame_pipeline.h"
#include "cli/frame_range.h"
#include "cli/progress.h"
#include "cli/spool.h"
#include "cli/stats.h"
#include "cli/units.h"
#include "engine/finish.h"
#include "engine/frame_analysis.h"
#include "engine/frame_runner.h"
#include "engine/observer.h"
#include "host/filter_module.h"
#include "video/frame_io.h"
#include "video/media.h"
#include "video/output_file.h"
#include "video/picture.h"
#include "video/pixel_convert.h"
#include "video/stop_signal.h"
#include "video/y4m.h"

namespace kalvento::cli {

using namespace kalvento::video;
using namespace kalvento::host;
namespace {

constexpr int kDone = 0;
constexpr int kIoError = 1;
constexpr int kUsageError = 2;
constexpr int kInputDamaged = 3;  // the output is written, but frames of the input were lost

bool SameFile(const std::string& a, const std::string& b) {
  if (a == "-" || b == "-") return false;
  if (a == b) return true;
  std::error_code ignored;
  return std::filesystem::equivalent(a, b, ignored);
}

std::string Name(const std::string& path) { return path == "-" ? "standard input" : path; }

std::string FramesText(int64_t frames) { return std::to_string(frames) + (frames == 1 ? " frame" : " frames"); }

// What the storm warning suggests.
std::string SceneCutAdvice() {
  return "--preset motion takes " + std::to_string(SceneCutLevelForHeight(480)) + " at 480 lines and " +
         std::to_string(SceneCutLevelForHeight(576)) + " at other heights";
}

// A file written beside the video (statistics, the preview picture): committed with it.
bool WriteWhole(OutputFile* file, const std::string& path, const std::string& bytes, std::string* error) {
  return file->Open(path, error) && file->Write(bytes.data(), bytes.size(), error) && file->Flush(error);
}

// One run. Each step returns kDone to go on, or the exit status after printing why not.
// It is also the run's observer (engine/observer.h): the statistics, the preview and the
// count of cuts are kept from what either road tells of each frame.
class Denoiser : public FrameObserver {
 public:
  Denoiser(const DenoiseOptions& options, std::FILE* errors) : options_(options), errors_(errors) {}

  int Run() {
    int status = CheckOutputNames();
    if (status == kDone) status = OpenInput();
    if (status == kDone) status = CheckPreviewFits();
    if (status == kDone) status = OpenFilterAndOutput();
    if (status != kDone) return status;
    StartFrames();
    status = options_.bothDirections ? FilterBothDirections() : FilterFrames();
    if (status != kDone) return status;
    progress_->Finish();
    status = FinishOutputs();
    return status == kDone ? ReportDamage() : status;
  }

 private:
  // Faults in the names of the outputs, known before anything is opened.
  int CheckOutputNames() {
    for (const std::string* other : {&options_.output, &options_.stats, &options_.preview}) {
      if (!other->empty() && SameFile(options_.input, *other)) {
        return Fail(kUsageError, "the output '" + *other + "' is the input; write to another file");
      }
    }
    const std::string* outputs[] = {&options_.output, &options_.stats, &options_.preview};
    for (size_t a = 0; a < 3; ++a) {
      for (size_t b = a + 1; b < 3; ++b) {
        if (!outputs[a]->empty() && *outputs[a] != "-" &&
            std::filesystem::path(*outputs[a]).lexically_normal() ==
                std::filesystem::path(*outputs[b]).lexically_normal()) {
          return Fail(kUsageError, "'" + *outputs[a] + "' is named for two outputs; give each its own file");
        }
      }
    }
    if (const int status = CheckReplaced(); status != kDone) return status;
    if (!options_.spoolDir.empty()) {
      if (const std::string fault = SpoolFolderFault(options_.spoolDir); !fault.empty()) return Fail(kIoError, fault);
    }
    // Known before any frame is read, not after the whole run.
    const struct {
      const char* option;
      const std::string* path;
      const char* example;
    } besides[] = {{"--stats", &options_.stats, "stats.csv"}, {"--preview", &options_.preview, "preview.png"}};
    for (const auto& beside : besides) {
      std::error_code ignored;
      if (!beside.path->empty() && std::filesystem::is_directory(*beside.path, ignored)) {
        return Fail(kIoError, "'" + *beside.path + "' is a directory: name the file for " + beside.option + ", e.g. " +
                                  beside.option + " " +
                                  (std::filesystem::path(*beside.path) / beside.example).string());
      }
    }
    return kDone;
  }

  // An existing file is replaced only with -y (--overwrite), as ffmpeg does.
  int CheckReplaced() {
    if (options_.overwrite) return kDone;
    for (const std::string* path : {&options_.output, &options_.stats, &options_.preview}) {
      if (path->empty()) continue;
      const std::string replaced = ReplacedFile(*path);
      if (!replaced.empty()) {
        return Fail(kIoError,
                    "'" + replaced + "' already exists" +
                        (options_.noOverwrite ? " and -n keeps it" : ": give -y (--overwrite) to replace it"));
      }
    }
    return kDone;
  }

  // The source, whose frames must fit the filter's format; the settings for its frame height.
  int OpenInput() {
    SourceOptions sourceOptions;
    sourceOptions.stream = options_.stream;
    // A frame range's sound cannot be cut to its frames: --frames writes the video alone.
    sourceOptions.keepOtherStreams =
        !WritesY4m(options_.output, options_.container) && !options_.noAudio && !options_.frames;
    sourceOptions.start = options_.startMicroseconds;
    sourceOptions.duration = options_.durationMicroseconds;
    sourceOptions.startNumber = options_.startNumber;
    std::string error;
    std::optional<FrameRange> frames = options_.frames;
    if (frames && options_.firstFrameTime) {
      // Where it cannot be found by its time, the frames before it are decoded and passed over.
      SourceOptions seeking = sourceOptions;
      seeking.firstPts = options_.firstFrameTime;
      source_ = OpenSource(options_.input, seeking, &error);
      if (source_) frames = FrameRange{0, frames->last == INT64_MAX ? INT64_MAX : frames->last - frames->first};
    }
    if (!source_) source_ = OpenSource(options_.input, sourceOptions, &error);
    if (!source_) return StopSignal() != 0 ? Interrupted(0) : Fail(kIoError, error);
    WarnOfUnknownRate();
    const SampleLayout& format = source_->format();
    if (frames) source_ = OnlyFrames(std::move(source_), *frames);
    const uint64_t pixelCount = format.LumaSamples();
    if (pixelCount > INT32_MAX / sizeof(YcPixel)) {
      return Fail(kIoError, Name(options_.input) + ": a " + format.Describe() + " frame takes " +
                                std::to_string(pixelCount * sizeof(YcPixel)) +
                                " bytes in the filter's format, more than the 2 GiB a frame may have");
    }
    // The preset's scene-cut level follows the frame height.
    std::copy(options_.tracks, options_.tracks + kTrackCount, tracks_);
    if (options_.sceneCutByHeight) tracks_[kScLevel] = SceneCutLevelForHeight(format.height);
    stages_ = options_.stages;
    if (stages_.empty() && options_.noisePicked == nullptr) {
      stages_.emplace_back(1);
      std::copy(tracks_, tracks_ + kTrackCount, stages_[0][0].tracks);
    }
    ResolveLevels(&stages_);
    return kDone;
  }

  // A Y4M input without a rate (no F tag, or F0:0, the format's "unknown"): 25 fps is
  // taken wherever a rate is needed, and said.
  void WarnOfUnknownRate() const {
    if (source_->y4mHeader().empty() || source_->info().frameRate.Known()) return;
    std::vector<std::string> uses;
    if (options_.startMicroseconds > 0 || options_.durationMicroseconds) uses.push_back("--start and --duration count");
    if (!IsY4mName(options_.output)) uses.push_back("'" + options_.output + "' is written at");
    if (uses.empty()) return;
    std::string text = Name(options_.input) + " states no frame rate: ";
    for (size_t i = 0; i < uses.size(); ++i) text += (i > 0 ? ", and " : "") + uses[i] + " 25 fps";
    Warn(errors_, text);
  }

  // Each pass's scene-cut level for the frame height, where its preset leaves it to that.
  void ResolveLevels(std::vector<Stage>* stages) const {
    for (Stage& stage : *stages) {
      for (PassSettings& pass : stage) {
        if (pass.tracks[kScLevel] == kSceneCutByHeight) {
          pass.tracks[kScLevel] = SceneCutLevelForHeight(source_->format().height);
        }
      }
    }
  }

  // The preview's frame and crop must lie in the video, where that is known before the run.
  int CheckPreviewFits() {
    const SampleLayout& format = source_->format();
    const std::optional<int64_t> knownFrames =
        source_->y4mHeader().empty() ? std::nullopt : source_->TotalFrames();  // Y4M: at most this many
    if (options_.previewFrame && knownFrames && *options_.previewFrame >= *knownFrames) {
      return Fail(kUsageError, "--preview-frame " + std::to_string(*options_.previewFrame) +
                                   " is past the end: " + Name(options_.input) + " has " + FramesText(*knownFrames) +
                                   (*knownFrames > 0 ? " (0 to " + std::to_string(*knownFrames - 1) + ")" : ""));
    }
    if (options_.previewCrop) {
      const Crop& crop = *options_.previewCrop;
      if (int64_t{crop.x} + crop.width > format.width || int64_t{crop.y} + crop.height > format.height) {
        return Fail(kUsageError, "--preview-crop " + std::to_string(crop.x) + "," + std::to_string(crop.y) + "," +
                                     std::to_string(crop.width) + "," + std::to_string(crop.height) +
                                     " reaches outside the " + std::to_string(format.width) + "x" +
                                     std::to_string(format.height) + " frame");
      }
    }
    return kDone;
  }

  int OpenFilterAndOutput() {
    std::string error;
    module_ = options_.plugin.empty() ? FilterModule::BuiltIn() : FilterModule::Load(options_.plugin, &error);
    if (!module_) return Fail(kIoError, error);
    // The built-in filter runs in-process with the engine's level and pool; a module keeps
    // its own defaults.
    engine_.emplace(options_.engine, false, "denoise", options_.quiet ? nullptr : errors_);

    SinkOptions sinkOptions;
    sinkOptions.codec = options_.codec;
    sinkOptions.crf = options_.crf;
    sinkOptions.bitrate = options_.bitrate;
    sinkOptions.encoderOptions = options_.encoderOptions;
    sinkOptions.pixelFormat = options_.pixelFormat;
    sinkOptions.container = options_.container;
    sinkOptions.autorotate = options_.autorotate;
    sinkOptions.notes = options_.quiet ? nullptr : errors_;
    bool optionRefused = false;
    sinkOptions.optionRefused = &optionRefused;
    sink_ = OpenSink(options_.output, *source_, sinkOptions, &error);
    if (!sink_) return Fail(optionRefused ? kUsageError : kIoError, error);
    return kDone;
  }

  void StartFrames() {
    stats_ = StatsHeader(options_.noisePicked != nullptr);
    if (options_.bothDirections) return;  // the stages may wait for the first frames
    progress_.emplace(errors_, !options_.quiet && IsTerminal(errors_), source_->TotalFrames(), 1);
    if (options_.noisePicked == nullptr) StartRunner();  // else at the first frame, once its noise is known
  }

  void StartRunner() {
    passes_ = PassCount(stages_);
    progress_->SetPasses(passes_);
    if (options_.plugin.empty()) {
      runner_.emplace(AllPasses(stages_), options_.autoKeyFrame, options_.sceneCuts, engine_->level(), &engine_->pool(),
                      source_->format());
      if (const std::optional<ShotNoise> noise = FinishNoise()) runner_->FinishWith(*noise);
    } else {
      runner_.emplace(module_->table(), tracks_, options_.autoKeyFrame, options_.sceneCuts);
    }
    cutCount_ = runner_->cutCount();
    settingsMode_ = runner_->settingsMode();
  }

  // The stages of a chain preset's row for the shot in hand (the shots_-th), whose noise is
  // `noise`; row_ is that row. Said wherever it differs from the row said last, unless
  // `quietly`.
  std::vector<Stage> NoisePickedStages(const ShotNoise& noise, bool quietly = false) {
    const ChainPreset& preset = *options_.noisePicked;
    row_ = &RowForNoise(preset, noise.lumaTenths);
    shotNoise_ = noise;
    std::vector<Stage> stages = RowStages(*row_);
    ResolveLevels(&stages);
    if (!options_.quiet && !quietly && row_ != saidRow_) {
      saidRow_ = row_;
      progress_->EndLine();
      const std::string shot = shots_ <= 1 ? "" : "shot " + std::to_string(shots_) + ": ";
      const std::string frames = FramesText(noise.frames);
      std::fprintf(errors_,
                   "kalvento denoise: note: --preset %s: %snoise sigma %.1f (chroma %.1f) in the first %s, %s\n",
                   preset.name, shot.c_str(), noise.lumaTenths / 10.0, noise.chromaTenths / 10.0, frames.c_str(),
                   row_->chain[0] == '\0' ? "no passes (clean: the frames pass unchanged)"
                                          : ("passes " + std::string(row_->chain)).c_str());
    }
    return stages;
  }

  // The noise for the engine's stages after the passes, where the shot's row runs them.
  std::optional<ShotNoise> FinishNoise() const {
    if (options_.noisePicked == nullptr || row_ == nullptr || !row_->finish) return std::nullopt;
    return shotNoise_;
  }

  // One more shot of row_ (-1: one less), for the summary.
  void CountShot(int64_t add = 1) {
    rowShots_.resize(options_.noisePicked->rowCount);
    rowShots_[static_cast<size_t>(row_ - options_.noisePicked->rows)] += add;
  }

  // Live: a shot's row is picked without waiting for any later frame. Its first frame
  // passes every pass unchanged (a restart), so the passes in hand take it (at the run's
  // start, those of the row its own noise picks); its second frame, compared with the
  // first, picks the row, and where that differs the new passes take the first frame
  // again, as if they had run from it. A shot of one frame keeps the row in hand.
  void PickLiveRow(PipelineFrame* frame) {
    const SampleLayout& format = source_->format();
    const ShotNoise& noise = *frame->found.noise;
    if (noise.frames == 1) {
      ++shots_;
      shotStart_ = frame->index;
      firstPixels_.assign(frame->pixels, frame->pixels + format.LumaSamples());
      firstSamples_.assign(frame->samples, frame->samples + format.FrameBytes());
      firstCut_ = frame->found.cut;
      firstPan_ = frame->found.pan;
      // The shot starts as a run would from here: its first frame's noise picks the passes
      // in hand (which restart here anyway), so that a shot run alone gives the same bytes.
      const NoiseRow* before = row_;
      std::vector<Stage> stages = NoisePickedStages(noise, true);
      if (!runner_ || row_ != before) {
        if (runner_) runner_->Exit();
        runner_.reset();
        stages_ = std::move(stages);
        runnerStart_ = frame->index;
        StartRunner();
      } else if (const std::optional<ShotNoise> finish = FinishNoise()) {
        runner_->FinishWith(*finish);
      }
      CountShot();
      return;
    }
    const NoiseRow* before = row_;
    std::vector<Stage> stages = NoisePickedStages(noise);
    if (row_ == before) {
      // The same passes; the stages after them by the noise measured over both frames.
      if (const std::optional<ShotNoise> finish = FinishNoise()) runner_->FinishWith(*finish);
      return;
    }
    const NoiseRow* picked = row_;
    row_ = before;
    CountShot(-1);
    row_ = picked;
    CountShot();
    stages_ = std::move(stages);
    runner_->Exit();
    runner_.reset();
    runnerStart_ = shotStart_;
    StartRunner();
    const FrameOutcome first = runner_->Process(firstPixels_.data(), firstSamples_.data(), format.width, format.height,
                                                0, firstCut_, firstPan_ ? &*firstPan_ : nullptr);
    if (!options_.stats.empty()) {
      // The first frame's row, as the shot's.
      const size_t end = stats_.find('\n', firstStats_);
      stats_.replace(
          firstStats_, end + 1 - firstStats_,
          StatsLine({shotStart_, first.modes.c_str(), first.restarted, first.sceneCut, firstChange_, RowName()}));
    }
  }

  // Both directions, shot by shot (see engine/both_directions.h): frames are read and written
  // on this thread, their work in bands on the pool.
  int FilterBothDirections() {
    const std::optional<int64_t> total = source_->TotalFrames();
    int32_t work = 0;  // pass-frames per frame, once the stages are known
    progress_.emplace(errors_, !options_.quiet && IsTerminal(errors_), total, 1);
    for (const Stage& stage : stages_) work += 2 * static_cast<int32_t>(stage.size());
    BothDirectionsHooks hooks;
    hooks.stages = [&](const ShotNoise& noise) {
      if (options_.noisePicked != nullptr) {
        ++shots_;
        stages_ = NoisePickedStages(noise);
        CountShot();
        work = 0;
        for (const Stage& stage : stages_) work += 2 * static_cast<int32_t>(stage.size());
      }
      passes_ = work;
      progress_->SetPasses(work);
      return stages_;
    };
    hooks.place = [&](const ShotPlace& place) {
      progress_->Update(place.work, CutText(cutCount_, sceneCuts_), PlaceText(place));
    };
    hooks.finish = [&]() { return FinishNoise(); };
    hooks.observer = this;
    settingsMode_ = FrameRunner::ModeOf(stages_.empty() ? tracks_ : stages_.front().front().tracks);
    cutCount_ = options_.sceneCuts == SceneCuts::kHost ? (options_.autoKeyFrame ? CutCount::kMarked : CutCount::kFound)
                                                       : CutCount::kNone;
    // A Y4M file is read again shot by shot, backward; anything else is spooled.
    std::error_code ignored;
    const bool seekable = !source_->y4mHeader().empty() && options_.input != "-" && !options_.frames &&
                          std::filesystem::is_regular_file(options_.input, ignored);
    SpoolFrameStore store(options_.spoolDir.empty() ? SpoolFolderFor(options_.output) : options_.spoolDir,
                          seekable ? options_.input : "");
    BothDirections both(*source_, *sink_, engine_->pool(), engine_->level(), options_.sceneCuts, options_.autoKeyFrame,
                        MayAlign(), NoiseFrames(), store, std::move(hooks));
    std::string error;
    int64_t written = 0;
    switch (both.Run(&error, &written)) {
      case BothDirections::kDone:
        return kDone;
      case BothDirections::kStopped:
        return Interrupted(written);
      case BothDirections::kError:
        break;
    }
    if (error.rfind("spool", 0) != 0 && error.rfind("cannot", 0) != 0 &&
        error.rfind(Name(options_.input) + ": ", 0) != 0) {
      error = Name(options_.input) + ": " + error;
    }
    return Fail(kIoError, error);
  }

  // The frames of each shot whose noise picks a chain preset's row: the first two live
  // (see PickLiveRow), a few offline; none without a chain preset.
  int64_t NoiseFrames() const {
    if (options_.noisePicked == nullptr) return 0;
    return options_.bothDirections ? kNoiseFrames : 2;
  }

  // Whether a pass may align its history with the pan or follow the levels (measured
  // where the pan puts the picture): then the pipeline finds the pans.
  bool MayAlign() const {
    std::vector<std::vector<Stage>> chains = {stages_};
    if (options_.noisePicked != nullptr) {
      for (size_t r = 0; r < options_.noisePicked->rowCount; ++r) {
        std::string error;
        if (auto row = ParseChain(options_.noisePicked->rows[r].chain, &error)) chains.push_back(*row);
      }
    }
    for (const std::vector<Stage>& chain : chains) {
      for (const PassSettings& pass : AllPasses(chain)) {
        if (pass.align || pass.levels) return true;
      }
    }
    return false;
  }

  // Every frame through the filter, read and written beside it when there are threads to
  // spare; a media input keeps its reading and writing on this thread (see FramePipeline).
  int FilterFrames() {
    const bool y4mInput = !source_->y4mHeader().empty();
    FrameAnalysis analysis(options_.sceneCuts == SceneCuts::kHost, MayAlign(), NoiseFrames(),
                           FilterBands(&engine_->pool()), engine_->level());
    FramePipeline pipeline(*source_, *sink_, engine_->pool(), ConvertKernelsFor(engine_->level()),
                           engine_->threads() > 1 && y4mInput, &analysis);
    std::optional<int64_t> stoppedAt;  // a stop signal, after that many frames
    std::optional<std::string> readError;
    int64_t filtered = 0;
    std::string error;
    while (!pipeline.Failed()) {
      PipelineFrame* frame = nullptr;
      const FramePipeline::Result got = pipeline.Next(&frame, &error);
      if (StopSignal() != 0) {
        stoppedAt = filtered;
        break;
      }
      if (got == FramePipeline::kEnd) break;
      if (got != FramePipeline::kFrame) {
        readError = error.rfind(Name(options_.input) + ": ", 0) == 0 ? error : Name(options_.input) + ": " + error;
        break;
      }
      if (frame->index > INT32_MAX) {
        readError = Name(options_.input) + ": more than 2147483648 frames";
        break;
      }
      if (!frame->totalTrusted) progress_->ForgetTotal();
      Read(frame->index, frame->found);
      FilterFrame(&pipeline, frame);
      pipeline.Done(frame);
      ++filtered;
      progress_->Update(filtered * passes_, CutText(runner_->cutCount(), sceneCuts_));
    }
    const int status = EndOfFrames(pipeline.Drain(), stoppedAt, readError);
    if (runner_) runner_->Exit();
    return status;
  }

  // One frame through the filter, then told to the observer as both directions tell theirs.
  void FilterFrame(FramePipeline* pipeline, PipelineFrame* frame) {
    const SampleLayout& format = source_->format();
    const int64_t index = frame->index;
    // The samples as read, kept only where they are wanted; the writer's conversion back is
    // done here then, so that the samples as written are seen too.
    const bool wants = WantsSamples(index);
    if (wants) input_.assign(frame->samples, frame->samples + static_cast<size_t>(format.FrameBytes()));
    if (options_.noisePicked != nullptr && frame->found.noise) PickLiveRow(frame);
    const FrameOutcome outcome = runner_->Process(frame->pixels, frame->samples, format.width, format.height,
                                                  static_cast<int32_t>(index - runnerStart_), frame->found.cut,
                                                  frame->found.pan ? &*frame->found.pan : nullptr);
    if (wants) pipeline->ConvertBack(frame);
    // Live: a shot's first frame, whose line of statistics its second frame may rewrite.
    shotFirst_ = options_.noisePicked != nullptr && frame->found.noise && frame->found.noise->frames == 1;
    Written({index, wants ? input_.data() : nullptr, wants ? frame->samples : nullptr, outcome});
    shotFirst_ = false;
  }

  bool PreviewAt(int64_t index) const {
    return !options_.preview.empty() && (!options_.previewFrame || *options_.previewFrame == index);
  }

  // The observer's side: what the statistics, the preview and the count of cuts keep of
  // each frame written.
  bool WantsSamples(int64_t index) const override { return !options_.stats.empty() || PreviewAt(index); }

  void Written(const ObservedFrame& frame) override {
    const FrameOutcome& outcome = frame.outcome;
    if (outcome.cut) ++sceneCuts_;
    if (outcome.filterCut) ++filterCuts_;
    const size_t bytes = static_cast<size_t>(source_->format().FrameBytes());
    if (PreviewAt(frame.index)) {
      previewBefore_.assign(frame.input, frame.input + bytes);
      previewAfter_.assign(frame.output, frame.output + bytes);
      previewTaken_ = frame.index;
      previewCut_ = outcome.cut;
    }
    if (!options_.stats.empty()) {
      const double change = MeanLumaChange(source_->format(), frame.input, frame.output);
      if (shotFirst_) {
        firstStats_ = stats_.size();
        firstChange_ = change;
      }
      stats_ += StatsLine({frame.index, outcome.modes.c_str(), outcome.restarted, outcome.sceneCut, change, RowName()});
    }
  }

  // What ended the run, in the order a plain read-filter-write loop would meet it: a
  // failed write (found by Drain) comes before anything read after it.
  int EndOfFrames(const std::optional<FramePipeline::WriteFailure>& failure, std::optional<int64_t> stoppedAt,
                  const std::optional<std::string>& readError) {
    if (failure) {
      const int64_t index = failure->index;
      std::string error = failure->error;
      if (options_.output == "-") error += " (after " + std::to_string(index) + (index == 1 ? " frame)" : " frames)");
      return failure->stopped ? Interrupted(index) : Fail(kIoError, error);
    }
    if (stoppedAt) return Interrupted(*stoppedAt);
    if (readError) return Fail(kIoError, *readError);
    return kDone;
  }

  // The statistics and the preview, then the video; each committed only when all are written.
  int FinishOutputs() {
    const bool wantStats = !options_.stats.empty();
    const bool wantPreview = !options_.preview.empty();
    std::string error;
    OutputFile statsFile, previewFile;
    if (wantStats && !WriteWhole(&statsFile, options_.stats, stats_, &error)) return Fail(kIoError, error);
    if (wantPreview && previewTaken_ && !WritePreview(&previewFile, &error)) return Fail(kIoError, error);
    if (!sink_->Finish(&error)) return Fail(kIoError, error);
    if ((wantStats && !statsFile.Commit(&error)) || (previewTaken_ && !previewFile.Commit(&error))) {
      return Fail(kIoError, error);
    }
    if (wantPreview && !previewTaken_) {
      // The frame count was not known before the run: the video is kept, the picture is not made.
      const std::string missing =
          "no preview: " + Name(options_.input) + " has " + FramesText(source_->frames()) +
          (options_.previewFrame ? ", so no frame " + std::to_string(*options_.previewFrame) : "") + "; '" +
          options_.preview + "' is not written";
      std::fprintf(errors_, "kalvento denoise: warning: %s\n", missing.c_str());
    }
    if (!options_.quiet) Summarize();
    return kDone;
  }

  bool WritePreview(OutputFile* file, std::string* error) {
    const SampleLayout& format = source_->format();
    PreviewText text;
    text.frame = *previewTaken_;
    text.settings =
        !options_.preset.empty() ? "preset " + options_.preset : std::string(FrameModeName(settingsMode_)) + " mode";
    text.sceneCut = previewCut_;
    // Frames wider than 1280 pixels are shown as a crop at 100 %: by default the most
    // detailed 640 x 480 window.
    Region region{0, 0, format.width, format.height};
    if (options_.previewCrop) {
      const Crop& crop = *options_.previewCrop;
      region = {crop.x, crop.y, crop.width, crop.height};
    } else if (format.width > 1280) {
      region = DetailedRegion(format, previewBefore_.data(), 640, 480);
    }
    text.crop = region.width != format.width || region.height != format.height;
    const RgbImage picture =
        SideBySide(format, source_->info(), previewBefore_.data(), previewAfter_.data(), region, text);
    std::string png;
    return EncodePng(picture, &png, error) && WriteWhole(file, options_.preview, png, error);
  }

  // The row the shot in hand runs, for the statistics; nullptr without a chain preset.
  const char* RowName() const { return options_.noisePicked == nullptr ? nullptr : row_ ? row_->name : ""; }

  // "shots by noise: 1 clean, 2 heavy": how many shots ran each row of a chain preset.
  std::string RowSummary() const {
    std::string text;
    for (size_t r = 0; r < rowShots_.size(); ++r) {
      if (rowShots_[r] == 0) continue;
      text += (text.empty() ? "" : ", ") + std::to_string(rowShots_[r]) + " " + options_.noisePicked->rows[r].name;
    }
    return text.empty() ? text : "shots by noise: " + text;
  }

  // The summary line, and the warning when so many frames passed as cuts that little was denoised.
  void Summarize() {
    const int64_t frames = source_->frames();
    std::string cuts = CutText(cutCount_, sceneCuts_);
    if (const std::string rows = RowSummary(); !rows.empty()) cuts += (cuts.empty() ? "" : ", ") + rows;
    std::fprintf(errors_, "kalvento denoise: %s\n", FormatSummary(frames, cuts, progress_->Seconds(), passes_).c_str());
    if (4 * filterCuts_ > frames) {
      // With the host's cuts the summary counts those; these are the motion mode's own.
      const char* which = options_.sceneCuts == SceneCuts::kHost ? "the motion mode's own scene cuts" : "scene cuts";
      std::fprintf(errors_,
                   "kalvento denoise: warning: %lld of %lld frames passed unfiltered as %s, so little was "
                   "denoised: the scene-cut test is too sensitive for this video. Try a lower --scene-cut-level "
                   "(this run: %d; %s)\n",
                   static_cast<long long>(filterCuts_), static_cast<long long>(frames), which, MotionLevel(),
                   SceneCutAdvice().c_str());
    }
  }

  // Frames of a damaged input that did not decode or never came: the output keeps every
  // frame that decoded, and the exit status says that something was lost.
  int ReportDamage() {
    const InputDamage damage = source_->Damage();
    if (!damage.lost()) return kDone;
    for (const std::string& report : damage.reports) {
      std::fprintf(errors_, "kalvento denoise: warning: %s: %s\n", Name(options_.input).c_str(), report.c_str());
    }
    const std::string concealed =
        damage.framesConcealed > 0 ? ", " + std::to_string(damage.framesConcealed) + " concealed" : "";
    std::fprintf(errors_,
                 "kalvento denoise: warning: the input is damaged: '%s' has the %s that decoded, %lld lost%s "
                 "(exit status 3)\n",
                 options_.output == "-" ? "standard output" : options_.output.c_str(),
                 FramesText(source_->frames()).c_str(), static_cast<long long>(damage.framesLost), concealed.c_str());
    return kInputDamaged;
  }

  // The scene-cut level of the first motion-compensated pass.
  int32_t MotionLevel() const {
    for (const Stage& stage : stages_) {
      for (const PassSettings& pass : stage) {
        if (pass.tracks[kAdaptA] != 0) return pass.tracks[kScLevel];
      }
    }
    return tracks_[kScLevel];
  }

  int Fail(int status, const std::string& message) {
    if (progress_) progress_->EndLine();
    std::fprintf(errors_, "kalvento denoise: %s\n", message.c_str());
    return status;
  }

  int Interrupted(int64_t done) {
    return Fail(kIoError, "interrupted after " + std::to_string(done) + (done == 1 ? " frame" : " frames") +
                              (options_.output == "-" ? "" : "; '" + options_.output + "' is not written"));
  }

  const DenoiseOptions& options_;
  std::FILE* errors_;
  // Declared in the order they are made, so destroyed in the reverse: the runner's session
  // before the module whose table it holds, the engine (its pool, the level's cap) after
  // the runner and the sink.
  std::unique_ptr<FrameSource> source_;
  int32_t tracks_[kTrackCount] = {};  // the settings, the scene-cut level chosen for the frame height
  std::unique_ptr<FilterModule> module_;
  std::optional<Engine> engine_;
  std::unique_ptr<FrameSink> sink_;
  std::optional<ProgressMeter> progress_;  // while the frames run
  std::optional<FrameRunner> runner_;
  std::vector<Stage> stages_;  // the passes, scene-cut levels resolved
  int32_t passes_ = 1;         // pass-frames per frame of the video
  CutCount cutCount_ = CutCount::kNone;
  FrameMode settingsMode_ = FrameMode::kFixed;
  static constexpr int64_t kNoiseFrames = 3;  // an offline chain preset looks at this many frames of each shot
  const NoiseRow* row_ = nullptr;             // the row the shot in hand runs (chain presets)
  ShotNoise shotNoise_;                       // the noise that picked it
  std::vector<int64_t> rowShots_;             // the shots that ran each row
  int64_t shots_ = 0;
  const NoiseRow* saidRow_ = nullptr;  // the row the last note named
  // Live: the input frame the runner's frame 0 is; the shot in hand's first frame, kept
  // until its second has picked the shot's row.
  int64_t runnerStart_ = 0, shotStart_ = 0;
  std::vector<YcPixel> firstPixels_;
  std::vector<uint8_t> firstSamples_;
  bool firstCut_ = false;
  std::optional<Pan> firstPan_;
  size_t firstStats_ = 0;  // where its line of statistics starts
  double firstChange_ = 0;
  bool shotFirst_ = false;  // the frame being written is a live shot's first
  int64_t filterCuts_ = 0;  // frames a pass's own scene-cut test passed unfiltered
  // What the frames leave for the end of the run.
  std::vector<uint8_t> input_;  // the frame in hand as read, where the observer wants it
  std::string stats_;
  std::vector<uint8_t> previewBefore_, previewAfter_;
  std::optional<int64_t> previewTaken_;
  bool previewCut_ = false;
  int64_t sceneCuts_ = 0;
};

}  // namespace

int RunDenoise(const std::vector<std::string>& args, std::FILE* errors) {
  std::string error;
  const std::optional<DenoiseOptions> options = ParseArgs(args, &error);
  if (!options) {
    std::fprintf(errors, "kalvento denoise: %s\n", error.c_str());
    return kUsageError;
  }
  if (options->help) {
    if (WriteText(stdout, DenoiseHelp(), &error)) return kDone;
    std::fprintf(errors, "kalvento denoise: %s\n", error.c_str());
    return kIoError;
  }
  if (options->output == "-" && IsTerminal(stdout)) {
    std::fprintf(errors,
                 "kalvento denoise: will not write video to a terminal: send standard output to a file or a "
                 "pipe (-o - | ffmpeg -i - ...), or name a file with -o\n");
    return kUsageError;
  }
  if (options->input == "-" && IsTerminal(stdin)) {
    std::fprintf(errors,
                 "kalvento denoise: waiting for a video stream on standard input (the terminal); pipe one in, "
                 "e.g. ffmpeg -i clip.mp4 -f yuv4mpegpipe - | kalvento denoise - -o OUTPUT\n");
  }
  if (options->autoKeyFrame && options->tracks[kAdaptA] == 0 && options->sceneCuts != SceneCuts::kHost &&
      options->stages.empty() && !options->quiet) {
    std::fprintf(errors, "kalvento denoise: note: --auto-keyframe marks nothing without --motion\n");
  }
  CatchStopSignals();
  if (!options->plan.empty()) return RunUnit(*options, errors);
  return RunDenoiseOptions(*options, errors);
}

int RunDenoiseOptions(const DenoiseOptions& options, std::FILE* errors) {
  try {
    return Denoiser(options, errors).Run();
  } catch (const std::bad_alloc&) {
    // The run's objects are gone by now: their temporary files removed.
    std::fprintf(errors, "kalvento denoise: out of memory\n");
    return kIoError;
  } catch (const std::system_error& failure) {
    // What the thread library throws when a thread or lock cannot be had, mostly for want
    // of memory (a thread's stack).
    std::fprintf(errors, "kalvento denoise: out of memory (%s)\n", failure.what());
    return kIoError;
  }
}

}  // namespace kalvento::cli
