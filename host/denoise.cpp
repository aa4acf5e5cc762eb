/*
 * Carries out the denoise command: ParseArgs turns the words into options (a preset first, then
 * the settings given on their own), and a Denoiser reads the Y4M header, loads the filter module
 * (built in or from --plugin), opens the output and then, frame by frame, converts the samples to
 * the filter's pixels, runs the session's Process, converts them back and writes frame line and
 * samples together. A call observer on the session counts key-frame writes as scene cuts for the
 * progress meter and the summary. The output is committed only when the loop ends without failure.
 * RunDenoise joins parsing, help, stop-signal catching and out-of-memory reporting, returning 0, 1
 * or 2.
 */
#include "host/denoise.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>

#include "host/filter_module.h"
#include "host/host_session.h"
#include "host/output_file.h"
#include "host/pixel_convert.h"
#include "host/progress.h"
#include "host/stop_signal.h"
#include "host/y4m.h"

namespace kalvento::host {

// Each option's track index into kTrackBars; the entry with track kTrackCount is the
// --auto-keyframe flag, which takes no value in ParseArgs and shows as "off" in the help.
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
    {"strong", "heavy noise on still or slow video (analogue captures); moving detail may smear",
     {60, 40, 0, 0, 20, 0}, false},
    {"adaptive", "noise on moving video without a motion search: weights follow the local difference",
     {60, 30, 300, 0, 20, 0}, false},
    {"motion", "pans and moving objects: motion-compensated, stronger weights, scene cuts marked",
     {60, 40, 0, 50, 20, 0}, true},
    {"transform", "fine luma noise on moving video: transform-domain luma, per-pixel chroma",
     {30, 40, 0, 0, 20, 80}, false},
};
// Derived from the array, so a new preset row is counted and listed in the help without further
// change.
const size_t kPresetCount = sizeof kPresets / sizeof kPresets[0];

namespace {

// The exit statuses the help text lists: 0 done, 1 input, output or interruption, 2 usage.
constexpr int kDone = 0;
constexpr int kIoError = 1;
constexpr int kUsageError = 2;

struct DenoiseOptions {
  std::string input;
  std::string output;
  std::string plugin;
  // Filled only at the end of ParseArgs, once preset and explicit settings are known.
  int32_t tracks[kTrackCount];
  bool autoKeyFrame = false;
  bool quiet = false;
  bool help = false;
};

// Accepts an optional '-' and 1 to 10 digits; ten digits stay below 10^10, so the int64 sum cannot
// overflow before the int32 range check. "2147483648" fails that check, "-2147483648" passes;
// "+5", "" and "-" are rejected.
std::optional<int32_t> ParseInteger(const std::string& text) {
  // A lone "-" is not taken as a sign; it then fails the digit test.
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

// Walks the words once; options may stand before or after INPUT, and a later occurrence of an
// option replaces an earlier one.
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
    // Only long options split at '='; "-o=x" stays one word and ends as an unknown option.
    if (word.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = word.substr(equals + 1);
      word.resize(equals);
    }
    // Takes the option's value from "--name=VALUE" or the next word.
    auto next = [&]() -> std::optional<std::string> {
      if (value) return value;
      // Advances i past the value, so the loop does not see it again as a word.
      if (i + 1 < args.size()) return args[++i];
      *error = "option " + word + " needs a value";
      return std::nullopt;
    };

    // Help returns at once, so missing INPUT or output is not reported with it.
    if (word == "-h" || word == "--help") {
      options.help = true;
      return options;
    }
    if (word == "-o" || word == "--output") {
      const auto path = next();
      if (!path) return std::nullopt;
      // An empty name is refused here because the check after the loop reads an empty output as
      // none given.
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
    if (word == "-q" || word == "--quiet") {
      options.quiet = true;
      continue;
    }
    if (word == "--preset") {
      const auto name = next();
      if (!name) return std::nullopt;
      // Cleared first, so a later --preset fully replaces an earlier one.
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
    // The flag: "--auto-keyframe=1" is refused rather than read as a value.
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
      // Range comes from the track's bar, so the error message and the check use the same limits.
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
    // A bare "-" falls through to INPUT, meaning standard input.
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
    // An explicit setting wins, then the preset, then the bar's default: with --preset strong
    // --luma-strength 10, luma is 10 and chroma strength 40.
    options.tracks[t] = given[t] ? *given[t] : preset != nullptr ? preset->tracks[t] : kTrackBars[t].defaultValue;
  }
  // The flag can only switch key frames on, so the preset's choice is used only when the flag is
  // absent.
  if (!keyFramesGiven && preset != nullptr) options.autoKeyFrame = preset->autoKeyFrame;
  return options;
}

// "-" never matches, since standard streams cannot be the same file by name; equivalent reports
// false through the ignored error_code when either path does not exist, as a new output usually
// does.
bool SameFile(const std::string& a, const std::string& b) {
  if (a == "-" || b == "-") return false;
  if (a == b) return true;
  std::error_code ignored;
  return std::filesystem::equivalent(a, b, ignored);
}

// The size of a regular file behind `file`; nullopt for pipes, terminals and the like.
std::optional<uint64_t> RegularFileSize(std::FILE* file) {
#if defined(_WIN32)
  struct _stat64 info;
  if (_fstat64(_fileno(file), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) return std::nullopt;
#else
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
#endif
  // A negative size is taken as unknown rather than cast to a huge total.
  if (info.st_size < 0) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

std::string Name(const std::string& path) { return path == "-" ? "standard input" : path; }

// `text` broken into lines of at most `width` characters, each starting with `indent`.
std::string Wrapped(const std::string& text, const std::string& indent, size_t width) {
  std::string out;
  std::string line = indent;
  size_t pos = 0;
  // Splits at single spaces; a word longer than `width` still gets its own line, since a line is
  // broken only when it already holds a word.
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
    // Skips the space; past the last word pos exceeds the size and the loop ends.
    pos = end + 1;
  }
  return out + line + "\n";
}

// Holds options by reference, so the options must outlive the Denoiser, as they do in RunDenoise.
class Denoiser {
 public:
  Denoiser(const DenoiseOptions& options, std::FILE* errors) : options_(options), errors_(errors) {}

  int Run() {
    // Checked before the output is opened, so the input is never truncated or replaced by its own
    // output.
    if (SameFile(options_.input, options_.output)) {
      return Fail(kUsageError, "the output '" + options_.output + "' is the input; write to another file");
    }
    std::FILE* input = OpenInput(options_.input);
    if (input == nullptr) return Fail(kIoError, Name(options_.input) + ": cannot read: " + std::strerror(errno));
    // A null pointer is given for stdin so the deleter never closes standard input.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(input == stdin ? nullptr : input, &std::fclose);

    Y4mReader reader(input);
    std::string error;
    if (!reader.ReadHeader(&error)) return Fail(kIoError, Name(options_.input) + ": " + error);
    const Y4mFormat& format = reader.format();
    const uint64_t pixelCount = format.LumaSamples();
    // The same limit as the element's: the pixel buffer below must stay within INT32_MAX bytes.
    if (pixelCount > INT32_MAX / sizeof(YcPixel)) {
      return Fail(kIoError, Name(options_.input) + ": a " + format.Describe() + " frame takes " +
                                std::to_string(pixelCount * sizeof(YcPixel)) +
                                " bytes in the filter's format, more than the 2 GiB a frame may have");
    }

    std::unique_ptr<FilterModule> module =
        options_.plugin.empty() ? FilterModule::BuiltIn() : FilterModule::Load(options_.plugin, &error);
    if (!module) return Fail(kIoError, error);

    OutputFile output;
    if (!output.Open(options_.output, &error)) return Fail(kIoError, error);
    // The header line is written as read, tags included.
    if (!output.Write(reader.headerLine().data(), reader.headerLine().size(), &error)) return Fail(kIoError, error);

    // The frame line goes just before the samples so that a frame leaves in one write.
    const size_t frameBytes = static_cast<size_t>(format.FrameBytes());
    // kMaxY4mLine spare bytes before the samples leave room to copy the frame line right in front
    // of them.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kMaxY4mLine + frameBytes]);
    uint8_t* const samples = buffer.get() + kMaxY4mLine;
    std::unique_ptr<YcPixel[]> pixels(new YcPixel[static_cast<size_t>(pixelCount)]);

    std::optional<int64_t> total;
    if (const auto size = RegularFileSize(input)) {
      // The total is known only if the bytes after the header divide into whole frames of plain
      // lines: with P bytes per frame, a remainder of 10P gives 10, 10P + 3 leaves it unknown. The
      // min guards a file shorter than its header.
      const uint64_t rest = *size - std::min<uint64_t>(*size, reader.headerLine().size());
      const uint64_t perFrame = frameBytes + kPlainFrameLine.size();
      if (rest % perFrame == 0) total = static_cast<int64_t>(rest / perFrame);
    }
    // The meter draws only when errors go to a terminal and --quiet is off; it still times the run
    // for the summary.
    ProgressMeter progress(errors_, !options_.quiet && IsTerminal(errors_), total);

    HostSession session(module->table());
    for (int32_t t = 0; t < kTrackCount; ++t) session.SetTrackValue(t, options_.tracks[t]);
    session.SetCheckValue(kAutoKeyFrame, options_.autoKeyFrame ? 1 : 0);
    int64_t sceneCuts = 0;
    // sceneCuts is captured by reference and outlives every call, since Exit runs before Run
    // returns.
    session.SetCallObserver([&sceneCuts](const ServiceCall& call) {
      if (call.kind == ServiceCall::kWrite && (call.flags & kKeyFrameBit) != 0) ++sceneCuts;
    });
    // Init follows the settings so the session starts with them.
    session.Init();

    const bool toStdout = options_.output == "-";
    std::string frameLine;
    int status = kDone;
    for (;;) {
      const Y4mReader::Result got = reader.ReadFrame(&frameLine, samples, &error);
      // Checked after each read: a frame just read but not processed is not counted in the
      // message.
      if (StopSignal() != 0) {
        const int64_t done = got == Y4mReader::kFrame ? reader.frames() - 1 : reader.frames();
        status = Fail(kIoError, "interrupted after " + std::to_string(done) + (done == 1 ? " frame" : " frames") +
                                    (toStdout ? "" : "; '" + options_.output + "' is not written"));
        break;
      }
      if (got == Y4mReader::kEnd) break;
      if (got == Y4mReader::kError) {
        status = Fail(kIoError, Name(options_.input) + ": " + error);
        break;
      }
      // frames() counts the frame just read, so the index counts from 0.
      const int64_t index = reader.frames() - 1;
      // The job's frame index is an int32_t, so the run stops rather than wrap.
      if (index > INT32_MAX) {
        status = Fail(kIoError, Name(options_.input) + ": more than 2147483648 frames");
        break;
      }
      // A frame line with tags changes the bytes per frame, so a total worked out from the file
      // size no longer holds.
      if (frameLine != kPlainFrameLine) progress.ForgetTotal();

      // The frame is converted, filtered in the pixel buffer and converted back into the same
      // sample buffer.
      Y4mToFilter(format, samples, pixels.get());
      FrameJob job{};
      job.pixels = pixels.get();
      job.width = format.width;
      job.height = format.height;
      // The pixels are packed, so the pitch is the width in pixels.
      job.pitch = format.width;
      job.frameIndex = static_cast<int32_t>(index);
      session.Process(job);
      FilterToY4m(format, pixels.get(), samples);

      // The frame line goes into the spare bytes so header and samples leave in one write.
      uint8_t* const start = samples - frameLine.size();
      std::memcpy(start, frameLine.data(), frameLine.size());
      const bool written = output.Write(start, frameLine.size() + frameBytes, &error);
      // Standard output is flushed after every frame, so a failure leaves only whole frames
      // written; errno then names the cause.
      if (toStdout && (!written || std::fflush(stdout) != 0)) {
        const int64_t done = reader.frames() - 1;
        status = Fail(kIoError, std::string("cannot write standard output: ") + std::strerror(errno) + " (after " +
                                    std::to_string(done) + (done == 1 ? " frame)" : " frames)"));
        break;
      }
      if (!written) {
        status = Fail(kIoError, error);
        break;
      }
      progress.Update(reader.frames(), sceneCuts);
    }
    // Exit runs on every path out of the loop, failure included, before the meter finishes.
    session.Exit();
    progress.Finish();
    if (status != kDone) return status;
    // Reached only after a run without failure, so a failed or interrupted run is never committed.
    if (!output.Commit(&error)) return Fail(kIoError, error);
    if (!options_.quiet) {
      std::fprintf(errors_, "kalvento denoise: %s\n", FormatSummary(reader.frames(), sceneCuts, progress.Seconds()).c_str());
    }
    return kDone;
  }

 private:
  int Fail(int status, const std::string& message) {
    std::fprintf(errors_, "kalvento denoise: %s\n", message.c_str());
    return status;
  }

  const DenoiseOptions& options_;
  std::FILE* errors_;
};

}  // namespace

// Built from the option, bar and preset tables, so ranges, defaults and presets shown match what
// ParseArgs accepts.
std::string DenoiseHelp() {
  std::string text =
      "usage: kalvento denoise INPUT -o OUTPUT [--preset NAME] [SETTINGS] [--quiet] [--plugin MODULE]\n"
      "\n"
      "Denoises a yuv4mpeg2 (Y4M) clip. INPUT and OUTPUT are files, or - for standard input and output:\n"
      "  ffmpeg -i in.mp4 -f yuv4mpegpipe - | kalvento denoise - -o - | ffmpeg -i - out.mkv\n"
      "Formats: 4:2:0 (C420jpeg, C420mpeg2, C420paldv, C420), 4:1:1, 4:2:2, 4:4:4 and mono, 8-bit or\n"
      "9, 10, 12, 14 or 16-bit little-endian (C420p10, C444p16, Cmono16, ...). The header's tags (frame\n"
      "rate, aspect, interlacing, X tags) and each FRAME line pass through unchanged; samples the filter\n"
      "leaves alone come out bit for bit. Frames are processed in order as frames 0, 1, 2, ...\n"
      "\n"
      "Settings (range, default):\n";
  for (const SettingOption& setting : kSettingOptions) {
    char line[160];
    if (setting.track == kTrackCount) {
      std::snprintf(line, sizeof line, "  %-22s off\n", setting.option);
    } else {
      const TrackBar& bar = kTrackBars[setting.track];
      // The option and " N" are padded to 22 columns so the ranges line up.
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
      "OUTPUT is written under a temporary name and renamed only when the run succeeds (an interrupted\n"
      "run removes it); standard output receives whole frames only. Exit status: 0 done, 1 input or\n"
      "output error or interrupted (the message names the file and the frame, counted from 0), 2 usage\n"
      "error.\n";
  return text;
}

// Parsing errors give status 2 before any file is opened; help goes to standard output and fails
// with 1 only if it cannot be flushed.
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
  // Only a note: the run continues, since without --motion the filter marks no cuts.
  if (options->autoKeyFrame && options->tracks[kAdaptA] == 0 && !options->quiet) {
    std::fprintf(errors, "kalvento denoise: note: --auto-keyframe marks nothing without --motion\n");
  }
  // Caught before Run so the loop's StopSignal checks see an interruption.
  CatchStopSignals();
  try {
    return Denoiser(*options, errors).Run();
  } catch (const std::bad_alloc&) {
    std::fprintf(errors, "kalvento denoise: out of memory\n");
    return kIoError;
  }
}

}  // namespace kalvento::host
