// `kalvento denoise`: reads a clip, drives the filter frame by frame as a host, writes the result.
#include "cli/denoise.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <tuple>

#include "cli/command_line.h"
#include "cli/engine_options.h"
#include "cli/frame_pipeline.h"
#include "cli/progress.h"
#include "cli/stats.h"
#include "host/filter_module.h"
#include "host/host_session.h"
#include "video/frame_io.h"
#include "video/media.h"
#include "video/output_file.h"
#include "video/picture.h"
#include "video/pixel_convert.h"
#include "video/stop_signal.h"
#include "video/y4m.h"

namespace kalvento::host {

const SettingOption kSettingOptions[kSettingOptionCount] = {
    {"--luma-strength", kLumaStrength, "weight of the history for luma: higher smooths more"},
    {"--chroma-strength", kChromaStrength,
     "weight of the history for chroma; 0 leaves chroma alone and selects the difference-adaptive mode"},
    {"--threshold", kThreshold,
     "non-zero: difference-adaptive mode, the weights fall as the local colour difference grows; "
     "higher filters more"},
    {"--motion", kAdaptA,
     "non-zero: motion-compensated mode (overrides the others); higher accepts block matches more readily"},
    {"--scene-cut-level", kScLevel, "scene-cut sensitivity of the motion-compensated mode: higher finds more cuts"},
    {"--transform", kAdaptB,
     "non-zero (with --motion 0): transform-domain mode on luma; higher removes larger changes"},
    {"--auto-keyframe", kTrackCount,
     "mark the scene cuts that the motion-compensated mode finds as key frames; only marked cuts are counted"},
};

// lumaStrength, chromaStrength, threshold, adaptA, scLevel, adaptB.
const Preset kPresets[] = {
    {"light", "clean sources with a little grain; keeps the finest detail", {15, 8, 0, 0, 20, 0}, false},
    {"default", "the filter's own defaults: fixed weights, a moderate clean-up", {30, 15, 0, 0, 20, 0}, false},
    {"strong",
     "heavy noise on still or slow video (analogue captures); moving detail may smear",
     {60, 40, 0, 0, 20, 0},
     false},
    {"adaptive",
     "noise on moving video without a motion search: weights follow the local difference",
     {60, 30, 300, 0, 20, 0},
     false},
    {"motion",
     "pans and moving objects: motion-compensated, stronger weights, scene cuts marked",
     {60, 40, 0, 90, kSceneCutByHeight, 0},
     true},
    {"transform",
     "fine luma noise on moving video: transform-domain luma, per-pixel chroma",
     {30, 40, 0, 0, 20, 80},
     false},
};
const size_t kPresetCount = sizeof kPresets / sizeof kPresets[0];

// Measured on pans over photographs with noise of sigma 4 to 12 and on clean cartoon-like
// clips with large flat areas, each with one hard cut (scripts/motion-preset.sh). Flat
// areas decide: there the block searches tie and wander, and the cartoon clips become a
// cut on every frame from level 3 at 480 lines (searched as fields, whose blocks count
// twice) and from level 5 at other heights. One below that never storms on any clip and
// still finds the hard cut in the flat clips, the 1080-line pans and the lightly noisy
// ones; --motion 90 finds more of them at 480 lines than 50, and gains more.
int32_t SceneCutLevelForHeight(int32_t height) { return height == 480 ? 2 : 4; }

namespace {

constexpr int kDone = 0;
constexpr int kIoError = 1;
constexpr int kUsageError = 2;

// A region of the frame for the preview, in luma pixels.
struct Crop {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

struct DenoiseOptions {
  std::string input;
  std::string output;
  std::string plugin;
  std::optional<int> stream;
  std::string codec;
  std::optional<int> crf;
  std::optional<int64_t> bitrate;
  std::string preview;
  std::optional<int64_t> previewFrame;
  std::optional<Crop> previewCrop;
  std::string stats;
  std::string preset;  // its name, when one is given
  int32_t tracks[kTrackCount];
  bool sceneCutByHeight = false;  // tracks[kScLevel] is chosen from the frame height at run time
  bool autoKeyFrame = false;
  EngineOptions engine;
  bool quiet = false;
  bool help = false;
};

std::optional<int32_t> ParseInteger(const std::string& text) {
  size_t i = text.size() > 1 && text[0] == '-' ? 1 : 0;
  if (i == text.size() || text.size() - i > 10) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  if (text[0] == '-') value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

// "X,Y,W,H": four whole numbers, the size at least 1 x 1.
std::optional<Crop> ParseCrop(const std::string& text) {
  int32_t numbers[4];
  size_t start = 0;
  for (int n = 0; n < 4; ++n) {
    const size_t comma = n < 3 ? text.find(',', start) : text.size();
    if (comma == std::string::npos) return std::nullopt;
    const std::optional<int32_t> number = ParseInteger(text.substr(start, comma - start));
    if (!number || *number < 0) return std::nullopt;
    numbers[n] = *number;
    start = comma + 1;
  }
  if (numbers[2] < 1 || numbers[3] < 1) return std::nullopt;
  return Crop{numbers[0], numbers[1], numbers[2], numbers[3]};
}

std::optional<DenoiseOptions> ParseArgs(const std::vector<std::string>& args, std::string* error) {
  DenoiseOptions options;
  std::optional<std::string> output, plugin, stream, codec, crf, bitrate, preview, previewFrame, previewCrop, stats,
      presetName, threads, cpu;
  std::optional<std::string> given[kTrackCount];
  bool keyFramesGiven = false;
  CommandLine line;
  line.Value("-o,--output", &output);
  line.Value("--plugin", &plugin);
  line.Value("--stream", &stream);
  line.Value("--codec", &codec);
  line.Value("--crf", &crf);
  line.Value("--bitrate", &bitrate);
  line.Value("--preview", &preview);
  line.Value("--preview-frame", &previewFrame);
  line.Value("--preview-crop", &previewCrop);
  line.Value("--stats", &stats);
  line.Value("--preset", &presetName);
  line.Value("--threads", &threads);
  line.Value("--cpu", &cpu);
  line.Flag("-q,--quiet", &options.quiet);
  for (const SettingOption& setting : kSettingOptions) {
    if (setting.track == kTrackCount) {
      line.Flag(setting.option, &keyFramesGiven);
    } else {
      line.Value(setting.option, &given[setting.track]);
    }
  }
  std::vector<std::string> words;
  switch (line.Parse(args, &words, error)) {
    case CommandLine::kHelp:
      options.help = true;
      return options;
    case CommandLine::kError:
      return std::nullopt;
    case CommandLine::kParsed:
      break;
  }

  if (output) {
    if (output->empty()) {
      *error = "option --output needs a file name (or - for standard output)";
      return std::nullopt;
    }
    options.output = *output;
  }
  if (plugin) options.plugin = *plugin;
  const std::pair<const char*, std::optional<std::string>*> numbers[] = {
      {"--stream", &stream}, {"--crf", &crf}, {"--preview-frame", &previewFrame}};
  for (const auto& [name, text] : numbers) {
    if (!*text) continue;
    const std::optional<int32_t> number = ParseInteger(**text);
    const int32_t most = std::string(name) == "--crf" ? 63 : INT32_MAX;
    if (!number || *number < 0 || *number > most) {
      *error = std::string(name) + " must be a whole number 0.." + std::to_string(most) + ", got '" + **text + "'";
      return std::nullopt;
    }
    if (text == &stream)
      options.stream = *number;
    else if (text == &crf)
      options.crf = *number;
    else
      options.previewFrame = *number;
  }
  if (threads && !ParseThreadsValue("--threads", *threads, &options.engine, error)) return std::nullopt;
  if (cpu) {
    if (!ParseCpuValue("--cpu", *cpu, &options.engine, error)) return std::nullopt;
    options.engine.cpuGiven = true;
  }
  if (!TakeEngineDefaults(&options.engine, error)) return std::nullopt;
  if (bitrate) {
    options.bitrate = ParseBitrate(*bitrate);
    if (!options.bitrate) {
      *error = "--bitrate must be bits per second such as 4M or 800k (at least 1k), got '" + *bitrate + "'";
      return std::nullopt;
    }
  }
  const std::tuple<const char*, std::optional<std::string>*, std::string*> names[] = {
      {"--codec", &codec, &options.codec},
      {"--preview", &preview, &options.preview},
      {"--stats", &stats, &options.stats}};
  for (const auto& [name, text, target] : names) {
    if (!*text) continue;
    if ((*text)->empty() || **text == "-") {
      *error = std::string("option ") + name + " needs a " + (text == &codec ? "name" : "file name");
      return std::nullopt;
    }
    *target = **text;
  }
  if (previewCrop) {
    options.previewCrop = ParseCrop(*previewCrop);
    if (!options.previewCrop) {
      *error = "--preview-crop must be X,Y,WIDTH,HEIGHT in pixels (whole numbers, the size at least 1), got '" +
               *previewCrop + "'";
      return std::nullopt;
    }
  }
  const Preset* preset = nullptr;
  if (presetName) {
    for (size_t p = 0; p < kPresetCount; ++p) {
      if (*presetName == kPresets[p].name) preset = &kPresets[p];
    }
    if (preset == nullptr) {
      *error = "unknown preset '" + *presetName + "' (presets:";
      for (size_t p = 0; p < kPresetCount; ++p) *error += std::string(" ") + kPresets[p].name;
      *error += ")";
      return std::nullopt;
    }
    options.preset = preset->name;
  }
  for (const SettingOption& setting : kSettingOptions) {
    if (setting.track == kTrackCount || !given[setting.track]) continue;
    const std::string& text = *given[setting.track];
    const TrackBar& bar = kTrackBars[setting.track];
    const std::string range = std::to_string(bar.minimum) + ".." + std::to_string(bar.maximum);
    const std::optional<int32_t> number = ParseInteger(text);
    if (!number) {
      *error = std::string(setting.option) + " must be a whole number " + range + ", got '" + text + "'";
      return std::nullopt;
    }
    if (*number < bar.minimum || *number > bar.maximum) {
      *error = std::string(setting.option) + " must be " + range + ", got " + text;
      return std::nullopt;
    }
  }

  if (words.empty()) {
    *error = "no INPUT given";
    return std::nullopt;
  }
  if (words.size() > 1) {
    *error = "unexpected argument '" + words[1] + "' (one INPUT only)";
    return std::nullopt;
  }
  options.input = words[0];
  if (options.output.empty()) {
    *error = "no output given: use -o OUTPUT (or -o - for standard output)";
    return std::nullopt;
  }
  // A preset first, then the settings given on their own, wherever they stand.
  for (int32_t t = 0; t < kTrackCount; ++t) {
    options.tracks[t] = given[t]            ? *ParseInteger(*given[t])
                        : preset != nullptr ? preset->tracks[t]
                                            : kTrackBars[t].defaultValue;
  }
  options.sceneCutByHeight = options.tracks[kScLevel] == kSceneCutByHeight;
  options.autoKeyFrame = keyFramesGiven || (preset != nullptr && preset->autoKeyFrame);
  if (options.previewFrame && options.preview.empty()) {
    *error = "--preview-frame needs --preview FILE.png";
    return std::nullopt;
  }
  if (options.previewCrop && options.preview.empty()) {
    *error = "--preview-crop needs --preview FILE.png";
    return std::nullopt;
  }
  if (options.crf && options.bitrate) {
    *error = "give --crf or --bitrate, not both";
    return std::nullopt;
  }
  if (IsY4mName(options.output) && (!options.codec.empty() || options.crf || options.bitrate)) {
    *error = std::string(!options.codec.empty() ? "--codec"
                         : options.crf          ? "--crf"
                                                : "--bitrate") +
             " applies to encoded outputs only; '" + options.output + "' is written as Y4M";
    return std::nullopt;
  }
  return options;
}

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

// `text` broken into lines of at most `width` characters, each starting with `indent`.
std::string Wrapped(const std::string& text, const std::string& indent, size_t width) {
  std::string out;
  std::string line = indent;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(pos, end - pos);
    if (line.size() > indent.size() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line = indent;
    }
    if (line.size() > indent.size()) line += ' ';
    line += word;
    pos = end + 1;
  }
  return out + line + "\n";
}

// A file written beside the video (statistics, the preview picture): committed with it.
bool WriteWhole(OutputFile* file, const std::string& path, const std::string& bytes, std::string* error) {
  return file->Open(path, error) && file->Write(bytes.data(), bytes.size(), error);
}

class Denoiser {
 public:
  Denoiser(const DenoiseOptions& options, std::FILE* errors) : options_(options), errors_(errors) {}

  int Run() {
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
    SourceOptions sourceOptions;
    sourceOptions.stream = options_.stream;
    sourceOptions.keepOtherStreams = !IsY4mName(options_.output);
    std::string error;
    std::unique_ptr<FrameSource> source = OpenSource(options_.input, sourceOptions, &error);
    if (!source) return StopSignal() != 0 ? Interrupted(0) : Fail(kIoError, error);
    const Y4mFormat& format = source->format();
    const uint64_t pixelCount = format.LumaSamples();
    if (pixelCount > INT32_MAX / sizeof(YcPixel)) {
      return Fail(kIoError, Name(options_.input) + ": a " + format.Describe() + " frame takes " +
                                std::to_string(pixelCount * sizeof(YcPixel)) +
                                " bytes in the filter's format, more than the 2 GiB a frame may have");
    }

    // The preset's scene-cut level follows the frame height; the preview's frame and
    // crop must lie in the video.
    int32_t tracks[kTrackCount];
    std::copy(options_.tracks, options_.tracks + kTrackCount, tracks);
    if (options_.sceneCutByHeight) tracks[kScLevel] = SceneCutLevelForHeight(format.height);
    const std::optional<int64_t> knownFrames =
        source->y4mHeader().empty() ? std::nullopt : source->TotalFrames();  // Y4M: at most this many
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

    std::unique_ptr<FilterModule> module =
        options_.plugin.empty() ? FilterModule::BuiltIn() : FilterModule::Load(options_.plugin, &error);
    if (!module) return Fail(kIoError, error);
    // Before the session's InitFilter, which fills the kernel slots for the capped level.
    Engine engine(options_.engine, options_.plugin.empty(), "denoise", options_.quiet ? nullptr : errors_);

    SinkOptions sinkOptions;
    sinkOptions.codec = options_.codec;
    sinkOptions.crf = options_.crf;
    sinkOptions.bitrate = options_.bitrate;
    sinkOptions.notes = options_.quiet ? nullptr : errors_;
    bool optionRefused = false;
    sinkOptions.optionRefused = &optionRefused;
    std::unique_ptr<FrameSink> sink = OpenSink(options_.output, *source, sinkOptions, &error);
    if (!sink) return Fail(optionRefused ? kUsageError : kIoError, error);

    const size_t frameBytes = static_cast<size_t>(format.FrameBytes());
    const size_t pixels = static_cast<size_t>(pixelCount);
    const bool wantPreview = !options_.preview.empty();
    const bool wantStats = !options_.stats.empty();
    std::vector<uint8_t> previewBefore, previewAfter;
    std::vector<int16_t> lumaBefore(wantStats ? pixels : 0);
    std::string stats = StatsHeader();
    std::optional<int64_t> previewTaken;
    bool previewCut = false;

    ProgressMeter progress(errors_, !options_.quiet && IsTerminal(errors_), source->TotalFrames());
    progress_ = &progress;

    HostSession session(module->table());
    for (int32_t t = 0; t < kTrackCount; ++t) session.SetTrackValue(t, tracks[t]);
    session.SetCheckValue(kAutoKeyFrame, options_.autoKeyFrame ? 1 : 0);
    int64_t sceneCuts = 0;
    int64_t markedFrame = -1;
    session.SetCallObserver([&](const ServiceCall& call) {
      if (call.kind == ServiceCall::kWrite && (call.flags & kKeyFrameBit) != 0) {
        ++sceneCuts;
        markedFrame = call.frameIndex;
      }
    });
    session.Init();
    const char* mode = ModeName(tracks);
    const bool cutsKnown = tracks[kAdaptA] == 0 || options_.autoKeyFrame;
    // Scene cuts: marked by the filter with --auto-keyframe; without it, seen as frames
    // that come back unchanged although they differ from the frame before.
    const CutCount cutCount = tracks[kAdaptA] == 0    ? CutCount::kNone
                              : options_.autoKeyFrame ? CutCount::kMarked
                                                      : CutCount::kUnchanged;
    std::vector<YcPixel> unfiltered, lastOutput;
    if (cutCount == CutCount::kUnchanged) {
      unfiltered.resize(pixels);
      lastOutput.resize(pixels);
    }
    auto samePixels = [](const YcPixel* a, const YcPixel* b, size_t count) {
      return std::memcmp(a, b, count * sizeof(YcPixel)) == 0;
    };

    // Reading and writing beside the filter when there are threads to spare; a media
    // input keeps its reading and writing on this thread (see FramePipeline).
    const bool y4mInput = !source->y4mHeader().empty();
    FramePipeline pipeline(*source, *sink, engine.pool(), ConvertKernelsFor(engine.level()),
                           engine.threads() > 1 && y4mInput);
    // What ends the run, in the order a plain read-filter-write loop would meet it: a
    // failed write (found by Drain) comes before anything read after it.
    std::optional<int64_t> stoppedAt;  // a stop signal, after that many frames
    std::optional<std::string> readError;
    int64_t filtered = 0;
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
      const int64_t index = frame->index;
      if (index > INT32_MAX) {
        readError = Name(options_.input) + ": more than 2147483648 frames";
        break;
      }
      if (!frame->totalTrusted) progress.ForgetTotal();

      const bool previewHere = wantPreview && (!options_.previewFrame || *options_.previewFrame == index);
      if (previewHere) previewBefore.assign(frame->samples, frame->samples + frameBytes);
      for (size_t i = 0; i < lumaBefore.size(); ++i) lumaBefore[i] = frame->pixels[i].y;
      FrameJob job{};
      job.pixels = frame->pixels;
      job.width = format.width;
      job.height = format.height;
      job.pitch = format.width;
      job.frameIndex = static_cast<int32_t>(index);
      if (!unfiltered.empty()) std::copy(frame->pixels, frame->pixels + pixels, unfiltered.begin());
      session.Process(job);
      if (!unfiltered.empty()) {
        if (index > 0 && samePixels(unfiltered.data(), frame->pixels, pixels) &&
            !samePixels(unfiltered.data(), lastOutput.data(), pixels)) {
          ++sceneCuts;
          markedFrame = index;
        }
        std::copy(frame->pixels, frame->pixels + pixels, lastOutput.begin());
      }
      if (previewHere) {
        frame->keepAfter = &previewAfter;  // the samples as written
        previewTaken = index;
        previewCut = markedFrame == index;
      }
      if (wantStats) {
        // This host never marks key frames or sends the restart message, so the filter
        // restarts only at the first frame.
        const bool restarted = index == 0;
        const std::optional<bool> cut = restarted   ? std::optional(false)
                                        : cutsKnown ? std::optional(markedFrame == index)
                                                    : std::nullopt;
        stats += StatsLine({index, restarted ? "none" : mode, restarted, cut,
                            MeanLumaChange(lumaBefore.data(), frame->pixels, lumaBefore.size())});
      }
      pipeline.Done(frame);
      ++filtered;
      progress.Update(filtered, CutText(cutCount, sceneCuts));
    }
    int status = kDone;
    if (const std::optional<FramePipeline::WriteFailure> failure = pipeline.Drain()) {
      const int64_t index = failure->index;
      error = failure->error;
      if (options_.output == "-") error += " (after " + std::to_string(index) + (index == 1 ? " frame)" : " frames)");
      status = failure->stopped ? Interrupted(index) : Fail(kIoError, error);
    } else if (stoppedAt) {
      status = Interrupted(*stoppedAt);
    } else if (readError) {
      status = Fail(kIoError, *readError);
    }
    session.Exit();
    if (status != kDone) return status;
    progress.Finish();

    OutputFile statsFile, previewFile;
    if (wantStats && !WriteWhole(&statsFile, options_.stats, stats, &error)) return Fail(kIoError, error);
    std::string previewMissing;
    if (wantPreview && !previewTaken) {
      // The frame count was not known before the run: the video is kept, the picture is not made.
      const int64_t frames = source->frames();
      previewMissing = "no preview: " + Name(options_.input) + " has " + FramesText(frames) +
                       (options_.previewFrame ? ", so no frame " + std::to_string(*options_.previewFrame) : "") +
                       "; '" + options_.preview + "' is not written";
    }
    if (wantPreview && previewTaken) {
      std::string png;
      PreviewText text;
      text.frame = *previewTaken;
      text.settings = !options_.preset.empty() ? "preset " + options_.preset : std::string(mode) + " mode";
      text.sceneCut = previewCut;
      // Frames wider than 1280 pixels are shown as a crop at 100 %: by default the most
      // detailed 640 x 480 window.
      Region region{0, 0, format.width, format.height};
      if (options_.previewCrop) {
        const Crop& crop = *options_.previewCrop;
        region = {crop.x, crop.y, crop.width, crop.height};
      } else if (format.width > 1280) {
        region = DetailedRegion(format, previewBefore.data(), 640, 480);
      }
      text.crop = region.width != format.width || region.height != format.height;
      const RgbImage picture =
          SideBySide(format, source->info(), previewBefore.data(), previewAfter.data(), region, text);
      if (!EncodePng(picture, &png, &error) || !WriteWhole(&previewFile, options_.preview, png, &error)) {
        return Fail(kIoError, error);
      }
    }
    if (!sink->Finish(&error)) return Fail(kIoError, error);
    if ((wantStats && !statsFile.Commit(&error)) || (previewTaken && !previewFile.Commit(&error))) {
      return Fail(kIoError, error);
    }
    if (!previewMissing.empty()) std::fprintf(errors_, "kalvento denoise: warning: %s\n", previewMissing.c_str());
    if (!options_.quiet) {
      const int64_t frames = source->frames();
      std::fprintf(errors_, "kalvento denoise: %s\n",
                   FormatSummary(frames, CutText(cutCount, sceneCuts), progress.Seconds()).c_str());
      if (cutCount != CutCount::kNone && 4 * sceneCuts > frames) {
        std::fprintf(errors_,
                     "kalvento denoise: warning: %lld of %lld frames passed unfiltered as scene cuts, so little was "
                     "denoised: the scene-cut test is too sensitive for this video. Try a lower --scene-cut-level "
                     "(this run: %d; %s)\n",
                     static_cast<long long>(sceneCuts), static_cast<long long>(frames), tracks[kScLevel],
                     SceneCutAdvice().c_str());
      }
    }
    return kDone;
  }

 private:
  int Fail(int status, const std::string& message) {
    if (progress_ != nullptr) progress_->EndLine();
    std::fprintf(errors_, "kalvento denoise: %s\n", message.c_str());
    return status;
  }

  int Interrupted(int64_t done) {
    return Fail(kIoError, "interrupted after " + std::to_string(done) + (done == 1 ? " frame" : " frames") +
                              (options_.output == "-" ? "" : "; '" + options_.output + "' is not written"));
  }

  const DenoiseOptions& options_;
  std::FILE* errors_;
  ProgressMeter* progress_ = nullptr;  // while the frames run
};

}  // namespace

std::string DenoiseHelp() {
  std::string text =
      "usage: kalvento denoise INPUT -o OUTPUT [--preset NAME] [SETTINGS] [--stream N] [--codec NAME]\n"
      "                        [--crf N | --bitrate RATE] [--preview FILE.png [--preview-frame N]] [--stats FILE.csv]\n"
      "                        [--quiet] [--plugin MODULE] [--threads N] [--cpu LEVEL]\n"
      "\n"
      "Denoises a video. INPUT is a yuv4mpeg2 (Y4M) clip or, in builds with FFmpeg, any video file FFmpeg\n"
      "reads; - is standard input. OUTPUT ending in .y4m, or -, is written as Y4M; any other name (builds\n"
      "with FFmpeg) is the container its extension names, audio and subtitle streams copied in (converted\n"
      "where the container cannot hold them); img%03d.png names an image sequence, in or out:\n"
      "  kalvento denoise capture.mkv -o clean.mkv        FFV1, lossless (also .avi, .nut)\n"
      "  kalvento denoise capture.mp4 -o clean.mp4        H.264 (libx264) at --crf 18 (also .mov)\n"
      "  kalvento denoise capture.mp4 -o clean.ts --bitrate 8M    MPEG-2, which has no --crf\n"
      "  ffmpeg -i in.mp4 -f yuv4mpegpipe - | kalvento denoise - -o - | ffmpeg -i - out.mkv\n"
      "Y4M: 4:2:0 (C420jpeg, C420mpeg2, C420paldv, C420), 4:1:1, 4:2:2, 4:4:4 and mono, 8-bit or 9, 10,\n"
      "12, 14 or 16-bit little-endian (C420p10, C444p16, Cmono16, ...). From Y4M to Y4M the header's tags\n"
      "and each FRAME line pass through unchanged. The same layouts of other files go in exactly; other\n"
      "pixel formats are converted to the nearest of them (RGB to 4:4:4, alpha dropped, see README).\n"
      "Samples the filter leaves alone come out bit for bit. Frames are processed in decoding order as\n"
      "frames 0, 1, 2, ...\n"
      "\n"
      "Input and output:\n"
      "  --stream N             the video stream to read, as ffprobe numbers them; default: the first\n"
      "  --codec NAME           the video encoder (ffmpeg -encoders lists them); default by container\n"
      "  --crf N                quality of encoders that have a constant rate factor (libx264: 0 lossless,\n"
      "                         18 default, 51 worst)\n"
      "  --bitrate RATE         the encoder's target bit rate, e.g. 4M or 800k (for encoders without --crf)\n"
      "  --preview FILE.png     a picture of one frame before (left) and after (right) filtering, labelled\n"
      "                         with the frame, the preset or mode, and whether it was a scene cut\n"
      "  --preview-frame N      that frame, counted from 0; default: the last. Past the end of a Y4M file:\n"
      "                         refused before the run; of a stream: the video is kept, with a warning\n"
      "  --preview-crop X,Y,W,H show that part of the frame at 100 %; default: the whole frame, or above\n"
      "                         1280 pixels wide the most detailed 640 x 480 window\n"
      "  --stats FILE.csv       one row per frame: frame,mode,restarted,scene_cut,luma_change (see README)\n"
      "\n"
      "Speed (the output is the same bytes whatever they are):\n" +
      EngineOptionsHelp() +
      "\n"
      "Settings (range, default):\n";
  for (const SettingOption& setting : kSettingOptions) {
    char line[160];
    if (setting.track == kTrackCount) {
      std::snprintf(line, sizeof line, "  %-22s off\n", setting.option);
    } else {
      const TrackBar& bar = kTrackBars[setting.track];
      std::snprintf(line, sizeof line, "  %-22s %d..%d, %d\n", (std::string(setting.option) + " N").c_str(),
                    bar.minimum, bar.maximum, bar.defaultValue);
    }
    text += line;
    text += Wrapped(setting.help, "      ", 96);
  }
  text +=
      "\n"
      "Modes: the settings pick one per frame, the first that applies:\n"
      "  1. motion-compensated  --motion not 0. Frames exactly 480 lines high (NTSC) are treated as\n"
      "                         interlaced fields: one vector per 16 x 8 block of each field.\n"
      "  2. transform-domain    --transform not 0\n"
      "  3. difference-adaptive --threshold not 0, or --chroma-strength 0\n"
      "  4. fixed weights       otherwise (the defaults)\n"
      "The recursion restarts (a frame passes unchanged) at the first frame, at a frame whose size\n"
      "changes and at a scene cut in the motion-compensated mode.\n"
      "\n"
      "Presets (--preset NAME; settings given as well override it, wherever they stand):\n";
  for (size_t p = 0; p < kPresetCount; ++p) {
    const Preset& preset = kPresets[p];
    std::string values;
    for (const SettingOption& setting : kSettingOptions) {
      if (setting.track == kTrackCount) {
        if (preset.autoKeyFrame) values += std::string(" ") + setting.option;
      } else if (preset.tracks[setting.track] == kSceneCutByHeight && setting.track == kScLevel) {
        values += std::string(" ") + setting.option + " " + std::to_string(SceneCutLevelForHeight(480)) +
                  " at 480 lines, " + std::to_string(SceneCutLevelForHeight(576)) + " at other heights";
      } else if (preset.tracks[setting.track] != kTrackBars[setting.track].defaultValue) {
        values += std::string(" ") + setting.option + " " + std::to_string(preset.tracks[setting.track]);
      }
    }
    char line[200];
    std::snprintf(line, sizeof line, "  %-10s %s\n", preset.name, preset.suits);
    text += line;
    if (values.empty()) values = " the defaults";
    values.insert(0, 1, '=');
    text += Wrapped(values, "             ", 100);
  }
  text +=
      "\n"
      "Progress (frames, the total for a seekable file of plain FRAME lines, fps, time left, scene cuts)\n"
      "shows on standard error when it is a terminal; a one-line summary follows at the end. Scene cuts\n"
      "(--motion only) are counted as the filter marks them with --auto-keyframe, and without it as the\n"
      "frames that come back unchanged although they differ from the frame before. When more than a\n"
      "quarter of the frames pass unfiltered as cuts, a warning says so: lower --scene-cut-level. --quiet\n"
      "silences all three. --plugin MODULE loads the filter from a module instead of the built-in one.\n"
      "\n"
      "OUTPUT, the preview and the statistics are written under temporary names and renamed only when\n"
      "the run succeeds (an interrupted run removes them); standard output receives whole frames only,\n"
      "and is refused when it is a terminal. -oFILE, --name=VALUE and -- (the end of the options) work\n"
      "as usual; an option given twice is an error.\n"
      "Exit status: 0 done, 1 input or output error or interrupted (the message names the file and the\n"
      "frame, counted from 0), 2 usage error.\n";
  return text;
}

int RunDenoise(const std::vector<std::string>& args, std::FILE* errors) {
  std::string error;
  const std::optional<DenoiseOptions> options = ParseArgs(args, &error);
  if (!options) {
    std::fprintf(errors, "kalvento denoise: %s\n", error.c_str());
    return kUsageError;
  }
  if (options->help) {
    std::fputs(DenoiseHelp().c_str(), stdout);
    return std::fflush(stdout) == 0 ? kDone : kIoError;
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
  if (options->autoKeyFrame && options->tracks[kAdaptA] == 0 && !options->quiet) {
    std::fprintf(errors, "kalvento denoise: note: --auto-keyframe marks nothing without --motion\n");
  }
  CatchStopSignals();
  try {
    return Denoiser(*options, errors).Run();
  } catch (const std::bad_alloc&) {
    std::fprintf(errors, "kalvento denoise: out of memory\n");
    return kIoError;
  }
}

}  // namespace kalvento::host
