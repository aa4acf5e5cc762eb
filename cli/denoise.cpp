// `kalvento denoise`: reads a clip, drives the filter frame by frame as a host, writes the result.
#include "cli/denoise.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>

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
     {60, 40, 0, 50, 20, 0},
     true},
    {"transform",
     "fine luma noise on moving video: transform-domain luma, per-pixel chroma",
     {30, 40, 0, 0, 20, 80},
     false},
};
const size_t kPresetCount = sizeof kPresets / sizeof kPresets[0];

namespace {

constexpr int kDone = 0;
constexpr int kIoError = 1;
constexpr int kUsageError = 2;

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
  std::string stats;
  int32_t tracks[kTrackCount];
  bool autoKeyFrame = false;
  bool quiet = false;
  bool help = false;
  EngineOptions engine;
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

std::optional<DenoiseOptions> ParseArgs(const std::vector<std::string>& args, std::string* error) {
  DenoiseOptions options;
  std::optional<int32_t> given[kTrackCount];
  bool keyFramesGiven = false;
  const Preset* preset = nullptr;
  bool haveInput = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string word = args[i];
    std::optional<std::string> value;
    const size_t equals = word.find('=');
    if (word.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = word.substr(equals + 1);
      word.resize(equals);
    }
    // Takes the option's value from "--name=VALUE" or the next word.
    auto next = [&]() -> std::optional<std::string> {
      if (value) return value;
      if (i + 1 < args.size()) return args[++i];
      *error = "option " + word + " needs a value";
      return std::nullopt;
    };

    if (word == "-h" || word == "--help") {
      options.help = true;
      return options;
    }
    if (word == "-o" || word == "--output") {
      const auto path = next();
      if (!path) return std::nullopt;
      if (path->empty()) {
        *error = "option " + word + " needs a file name (or - for standard output)";
        return std::nullopt;
      }
      options.output = *path;
      continue;
    }
    if (word == "--plugin") {
      const auto path = next();
      if (!path) return std::nullopt;
      options.plugin = *path;
      continue;
    }
    if (word == "--stream" || word == "--crf" || word == "--preview-frame") {
      const auto text = next();
      if (!text) return std::nullopt;
      const std::optional<int32_t> number = ParseInteger(*text);
      const int32_t most = word == "--crf" ? 63 : INT32_MAX;
      if (!number || *number < 0 || *number > most) {
        *error = word + " must be a whole number 0.." + std::to_string(most) + ", got '" + *text + "'";
        return std::nullopt;
      }
      if (word == "--stream")
        options.stream = *number;
      else if (word == "--crf")
        options.crf = *number;
      else
        options.previewFrame = *number;
      continue;
    }
    if (word == "--bitrate") {
      const auto text = next();
      if (!text) return std::nullopt;
      options.bitrate = ParseBitrate(*text);
      if (!options.bitrate) {
        *error = "--bitrate must be bits per second such as 4M or 800k (at least 1k), got '" + *text + "'";
        return std::nullopt;
      }
      continue;
    }
    if (word == "--codec" || word == "--preview" || word == "--stats") {
      const auto text = next();
      if (!text) return std::nullopt;
      if (text->empty() || *text == "-") {
        *error = "option " + word + " needs a " + (word == "--codec" ? "name" : "file name");
        return std::nullopt;
      }
      (word == "--codec" ? options.codec : word == "--preview" ? options.preview : options.stats) = *text;
      continue;
    }
    if (word == "--threads" || word == "--cpu") {
      const auto text = next();
      if (!text) return std::nullopt;
      if (word == "--threads" ? !ParseThreadsValue(word, *text, &options.engine, error)
                              : !ParseCpuValue(word, *text, &options.engine, error)) {
        return std::nullopt;
      }
      options.engine.cpuGiven = options.engine.cpuGiven || word == "--cpu";
      continue;
    }
    if (word == "-q" || word == "--quiet") {
      options.quiet = true;
      continue;
    }
    if (word == "--preset") {
      const auto name = next();
      if (!name) return std::nullopt;
      preset = nullptr;
      for (size_t p = 0; p < kPresetCount; ++p) {
        if (*name == kPresets[p].name) preset = &kPresets[p];
      }
      if (preset == nullptr) {
        *error = "unknown preset '" + *name + "' (presets:";
        for (size_t p = 0; p < kPresetCount; ++p) *error += std::string(" ") + kPresets[p].name;
        *error += ")";
        return std::nullopt;
      }
      continue;
    }
    const SettingOption* setting = nullptr;
    for (const SettingOption& candidate : kSettingOptions) {
      if (word == candidate.option) setting = &candidate;
    }
    if (setting != nullptr && setting->track == kTrackCount) {
      if (value) {
        *error = "option " + word + " takes no value";
        return std::nullopt;
      }
      options.autoKeyFrame = true;
      keyFramesGiven = true;
      continue;
    }
    if (setting != nullptr) {
      const auto text = next();
      if (!text) return std::nullopt;
      const TrackBar& bar = kTrackBars[setting->track];
      const std::string range = std::to_string(bar.minimum) + ".." + std::to_string(bar.maximum);
      const std::optional<int32_t> number = ParseInteger(*text);
      if (!number) {
        *error = word + " must be a whole number " + range + ", got '" + *text + "'";
        return std::nullopt;
      }
      if (*number < bar.minimum || *number > bar.maximum) {
        *error = word + " must be " + range + ", got " + *text;
        return std::nullopt;
      }
      given[setting->track] = *number;
      continue;
    }
    if (word.size() > 1 && word[0] == '-') {
      *error = "unknown option '" + args[i] + "'";
      return std::nullopt;
    }
    if (haveInput) {
      *error = "unexpected argument '" + word + "' (one INPUT only)";
      return std::nullopt;
    }
    options.input = word;
    haveInput = true;
  }
  if (!haveInput) {
    *error = "no INPUT given";
    return std::nullopt;
  }
  if (options.output.empty()) {
    *error = "no output given: use -o OUTPUT (or -o - for standard output)";
    return std::nullopt;
  }
  // A preset first, then the settings given on their own, wherever they stand.
  for (int32_t t = 0; t < kTrackCount; ++t) {
    options.tracks[t] = given[t] ? *given[t] : preset != nullptr ? preset->tracks[t] : kTrackBars[t].defaultValue;
  }
  if (!keyFramesGiven && preset != nullptr) options.autoKeyFrame = preset->autoKeyFrame;
  if (options.crf && options.bitrate) {
    *error = "give --crf or --bitrate, not both";
    return std::nullopt;
  }
  if (options.previewFrame && options.preview.empty()) {
    *error = "--preview-frame needs --preview FILE.png";
    return std::nullopt;
  }
  if (!TakeEngineDefaults(&options.engine, error)) return std::nullopt;
  return options;
}

bool SameFile(const std::string& a, const std::string& b) {
  if (a == "-" || b == "-") return false;
  if (a == b) return true;
  std::error_code ignored;
  return std::filesystem::equivalent(a, b, ignored);
}

std::string Name(const std::string& path) { return path == "-" ? "standard input" : path; }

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
    std::unique_ptr<FrameSink> sink = OpenSink(options_.output, *source, sinkOptions, &error);
    if (!sink) return Fail(kIoError, error);

    const size_t frameBytes = static_cast<size_t>(format.FrameBytes());
    const size_t pixels = static_cast<size_t>(pixelCount);
    const bool wantPreview = !options_.preview.empty();
    const bool wantStats = !options_.stats.empty();
    std::vector<uint8_t> previewBefore, previewAfter;
    std::vector<int16_t> lumaBefore(wantStats ? pixels : 0);
    std::string stats = StatsHeader();
    std::optional<int64_t> previewTaken;

    ProgressMeter progress(errors_, !options_.quiet && IsTerminal(errors_), source->TotalFrames());

    HostSession session(module->table());
    for (int32_t t = 0; t < kTrackCount; ++t) session.SetTrackValue(t, options_.tracks[t]);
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
    const char* mode = ModeName(options_.tracks);
    const bool cutsKnown = options_.tracks[kAdaptA] == 0 || options_.autoKeyFrame;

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
      session.Process(job);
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
      if (previewHere) {
        frame->keepAfter = &previewAfter;  // the samples as written
        previewTaken = index;
      }
      pipeline.Done(frame);
      ++filtered;
      progress.Update(filtered, sceneCuts);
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
    progress.Finish();
    if (status != kDone) return status;

    OutputFile statsFile, previewFile;
    if (wantStats && !WriteWhole(&statsFile, options_.stats, stats, &error)) return Fail(kIoError, error);
    if (wantPreview) {
      if (!previewTaken) {
        const int64_t frames = source->frames();
        return Fail(kIoError,
                    "no preview: " + Name(options_.input) + " has " + std::to_string(frames) +
                        (frames == 1 ? " frame" : " frames") +
                        (options_.previewFrame ? ", so no frame " + std::to_string(*options_.previewFrame) : ""));
      }
      std::string png;
      const RgbImage picture = SideBySide(format, source->info(), previewBefore.data(), previewAfter.data());
      if (!EncodePng(picture, &png, &error) || !WriteWhole(&previewFile, options_.preview, png, &error)) {
        return Fail(kIoError, error);
      }
    }
    if (!sink->Finish(&error)) return Fail(kIoError, error);
    if ((wantStats && !statsFile.Commit(&error)) || (wantPreview && !previewFile.Commit(&error))) {
      return Fail(kIoError, error);
    }
    if (!options_.quiet) {
      std::fprintf(errors_, "kalvento denoise: %s\n",
                   FormatSummary(source->frames(), sceneCuts, progress.Seconds()).c_str());
    }
    return kDone;
  }

 private:
  int Fail(int status, const std::string& message) {
    std::fprintf(errors_, "kalvento denoise: %s\n", message.c_str());
    return status;
  }

  int Interrupted(int64_t done) {
    return Fail(kIoError, "interrupted after " + std::to_string(done) + (done == 1 ? " frame" : " frames") +
                              (options_.output == "-" ? "" : "; '" + options_.output + "' is not written"));
  }

  const DenoiseOptions& options_;
  std::FILE* errors_;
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
      "  --preview FILE.png     a picture of one frame before (left) and after (right) filtering\n"
      "  --preview-frame N      that frame, counted from 0; default: the last\n"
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
      } else if (preset.tracks[setting.track] != kTrackBars[setting.track].defaultValue) {
        values += std::string(" ") + setting.option + " " + std::to_string(preset.tracks[setting.track]);
      }
    }
    char line[200];
    std::snprintf(line, sizeof line, "  %-10s %s\n", preset.name, preset.suits);
    text += line;
    text += "             =" + (values.empty() ? std::string(" the defaults") : values) + "\n";
  }
  text +=
      "\n"
      "Progress (frames, the total for a seekable file of plain FRAME lines, fps, time left, scene cuts)\n"
      "shows on standard error when it is a terminal; a one-line summary follows at the end. Scene cuts\n"
      "are counted only as the filter marks them, i.e. with --motion and --auto-keyframe. --quiet\n"
      "silences both. --plugin MODULE loads the filter from a module instead of the built-in one.\n"
      "\n"
      "OUTPUT, the preview and the statistics are written under temporary names and renamed only when\n"
      "the run succeeds (an interrupted run removes them); standard output receives whole frames only.\n"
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
