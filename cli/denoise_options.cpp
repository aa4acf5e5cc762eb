// SPDX-License-Identifier: LGPL-2.1-or-later
// The options of `kalvento denoise`: the settings and presets, the parsing of the words,
// the help text.
#include "cli/denoise_options.h"

#include <cstdio>
#include <string>
#include <tuple>
#include <utility>

#include "cli/command_line.h"
#include "video/frame_io.h"

namespace kalvento::cli {

using namespace kalvento::video;

namespace {

// Where each whole number goes: a setting by its track index, then the run's own numbers.
enum NumberTarget : int32_t { kStream = kTrackCount, kCrf, kPreviewFrame, kNumberTargetCount };

// An option that takes a whole number: its name and range, and where the number goes.
struct NumberOption {
  // The option's name and range, as ParseIntegerOption checks them.
  IntegerOption option;
  // A track index for a setting, or one of kStream, kCrf and kPreviewFrame; it indexes
  // GivenValues::numbers.
  int32_t target;  // NumberTarget
};

// A setting takes its track bar's range, and out of it is refused with the range alone.
constexpr NumberOption SettingNumber(int32_t track) {
  // Name from the setting's option entry, range from its track bar. rangeMessage is set only for
  // settings.
  return {{.name = kSettingOptions[track].option,
           .minimum = kTrackBars[track].minimum,
           .maximum = kTrackBars[track].maximum,
           .rangeMessage = true},
          track};
}

// Every option of the command that takes a whole number.
constexpr NumberOption kNumberOptions[] = {
    {{.name = "--stream", .minimum = 0, .maximum = INT32_MAX}, kStream},
    {{.name = "--crf", .minimum = 0, .maximum = 63}, kCrf},
    {{.name = "--preview-frame", .minimum = 0, .maximum = INT32_MAX}, kPreviewFrame},
    SettingNumber(kLumaStrength),
    SettingNumber(kChromaStrength),
    SettingNumber(kThreshold),
    SettingNumber(kAdaptA),
    SettingNumber(kScLevel),
    SettingNumber(kAdaptB),
};
// Only the count is checked, so adding a target without an option, or an option without a target,
// fails to compile.
static_assert(sizeof kNumberOptions / sizeof kNumberOptions[0] == kNumberTargetCount, "one option per target");

// Linear search over kNumberOptions. It returns nullptr for a target no option has.
const char* NumberName(int32_t target) {
  for (const NumberOption& number : kNumberOptions) {
    if (number.target == target) return number.option.name;
  }
  return nullptr;
}

// The values as given, before any is checked.
struct GivenValues {
  // Each optional tells an absent option from one given empty, as with --output=, so that the Take
  // functions can refuse the empty ones.
  std::optional<std::string> output, plugin, codec, bitrate, preview, previewCrop, stats, preset, threads, cpu;
  std::optional<std::string> pixelFormat, container, start, duration, startNumber;
  std::vector<std::string> encoderOptions;
  bool overwrite = false, noOverwrite = false, noAutorotate = false;
  std::optional<std::string> passes, sceneCuts;
  bool bothDirections = false;
  std::optional<std::string> frames, plan, unit, spoolDir;
  bool noAudio = false;
  // Raw text of every whole-number option. Settings sit at their track index and the run's numbers
  // after them.
  std::optional<std::string> numbers[kNumberTargetCount];  // by NumberTarget
  bool autoKeyFrame = false;
};

// Of two options each given twice, CommandLine names the one declared first here.
void DeclareOptions(CommandLine* line, GivenValues* given, bool* quiet) {
  // Registers the text slot for a target under the name kNumberOptions gives it, so names and
  // ranges live in one table.
  auto number = [&](int32_t target) { line->Value(NumberName(target), &given->numbers[target]); };
  line->Value("-o,--output", &given->output);
  line->Value("--plugin", &given->plugin);
  number(kStream);
  line->Value("--codec", &given->codec);
  number(kCrf);
  line->Value("--bitrate", &given->bitrate);
  line->Values("--encoder-option", &given->encoderOptions);
  line->Value("--pix-fmt", &given->pixelFormat);
  line->Value("--format", &given->container);
  line->Flag("-y,--overwrite", &given->overwrite);
  line->Flag("-n,--no-overwrite", &given->noOverwrite);
  line->Value("--start", &given->start);
  line->Value("--duration", &given->duration);
  line->Value("--start-number", &given->startNumber);
  line->Flag("--no-autorotate", &given->noAutorotate);
  line->Value("--preview", &given->preview);
  number(kPreviewFrame);
  line->Value("--preview-crop", &given->previewCrop);
  line->Value("--stats", &given->stats);
  line->Value("--preset", &given->preset);
  line->Value("--threads", &given->threads);
  line->Value("--cpu", &given->cpu);
  // --quiet writes straight into the options; it needs no check.
  line->Flag("-q,--quiet", quiet);
  // The one setting entry whose track is kTrackCount is a flag (auto keyframe); every other entry
  // takes a number.
  for (const SettingOption& setting : kSettingOptions) {
    if (setting.track == kTrackCount) {
      line->Flag(setting.option, &given->autoKeyFrame);
    } else {
      number(setting.track);
    }
  }
  line->Value("--passes", &given->passes);
  line->Flag("--both-directions", &given->bothDirections);
  line->Value("--spool-dir", &given->spoolDir);
  line->Value("--scene-cuts", &given->sceneCuts);
  line->Value("--frames", &given->frames);
  line->Flag("--no-audio", &given->noAudio);
  line->Value("--plan", &given->plan);
  line->Value("--unit", &given->unit);
}

// --frames, --no-audio, --plan and --unit.
bool TakeRunPart(const GivenValues& given, DenoiseOptions* options, std::string* error) {
  // Copied whether or not a plan is given.
  options->noAudio = given.noAudio;
  if (given.spoolDir) {
    // An empty folder, as from --spool-dir=, is refused rather than taken as the current one.
    if (given.spoolDir->empty()) {
      *error = "option --spool-dir needs a folder";
      return false;
    }
    options->spoolDir = *given.spoolDir;
  }
  if (given.frames) {
    options->frames = ParseFrameRange(*given.frames);
    if (!options->frames) {
      *error =
          "--frames must be FIRST-LAST, frames counted from 0 and both included (0-299), or FIRST- to the end, "
          "got '" +
          *given.frames + "'";
      return false;
    }
    // --frames excludes both --start and --duration. The message names --start when both are
    // given.
    if (given.start || given.duration) {
      *error = std::string("give --frames or ") + (given.start ? "--start" : "--duration") + ", not both";
      return false;
    }
  }
  // Checked before the plan exists, so --unit alone is refused with this message rather than any
  // other.
  if (given.unit && !given.plan) {
    *error = "--unit needs --plan PLAN.json";
    return false;
  }
  // Without a plan nothing else is checked here; the checks below only refuse options that clash
  // with a plan.
  if (!given.plan) return true;
  if (given.plan->empty()) {
    *error = "option --plan needs a file name";
    return false;
  }
  options->plan = *given.plan;
  // The plan holds the settings and the part of the input; a unit writes its own statistics.
  const std::pair<const char*, bool> planned[] = {
      {"--preset", given.preset.has_value()},      {"--passes", given.passes.has_value()},
      {"--both-directions", given.bothDirections}, {"--scene-cuts", given.sceneCuts.has_value()},
      {"--frames", given.frames.has_value()},      {"--start", given.start.has_value()},
      {"--duration", given.duration.has_value()},  {"--stats", given.stats.has_value()},
      {"--preview", given.preview.has_value()},    {"--plugin", given.plugin.has_value()},
      {"--auto-keyframe", given.autoKeyFrame},     {"--stream", given.numbers[kStream].has_value()}};
  for (const auto& [name, present] : planned) {
    if (present) {
      *error = std::string(name) + " does not go with --plan: the plan holds the settings and each unit's frames";
      return false;
    }
  }
  // A unit is written losslessly, video alone; the output is encoded once, by merge.
  const std::pair<const char*, bool> encoding[] = {
      {"--codec", given.codec.has_value()},         {"--crf", given.numbers[kCrf].has_value()},
      {"--bitrate", given.bitrate.has_value()},     {"--encoder-option", !given.encoderOptions.empty()},
      {"--pix-fmt", given.pixelFormat.has_value()}, {"--format", given.container.has_value()},
      {"--no-autorotate", given.noAutorotate}};
  for (const auto& [name, present] : encoding) {
    if (present) {
      *error = std::string(name) +
               " does not go with --plan: each unit is written losslessly and the output is encoded once, by "
               "kalvento merge PLAN.json DIR -o OUTPUT " +
               name + " ...";
      return false;
    }
  }
  // Settings given as numbers clash with the plan. The auto keyframe flag is already refused in
  // the list above.
  for (const SettingOption& setting : kSettingOptions) {
    if (setting.track < kTrackCount && given.numbers[setting.track]) {
      *error = std::string(setting.option) + " does not go with --plan: the plan holds the settings";
      return false;
    }
  }
  // Parsed as 0..INT32_MAX, with ParseIntegerOption writing the error. Without --unit,
  // options->unit is left as it was.
  if (given.unit) {
    const std::optional<int32_t> unit =
        ParseIntegerOption({.name = "--unit", .minimum = 0, .maximum = INT32_MAX}, *given.unit, error);
    if (!unit) return false;
    options->unit = *unit;
  }
  return true;
}

// The given whole numbers of the settings (`settings`) or of the others, each in its range.
bool TakeNumbers(const GivenValues& given, bool settings, std::optional<int32_t>* numbers, std::string* error) {
  // Walks kNumberOptions in table order, so the first faulty option in that order is reported.
  // `settings` picks the track targets or the run's own numbers, so each call handles half the
  // table.
  for (const NumberOption& number : kNumberOptions) {
    const std::optional<std::string>& text = given.numbers[number.target];
    if ((number.target < kTrackCount) != settings || !text) continue;
    // On failure the slot is empty and ParseIntegerOption has written the error.
    numbers[number.target] = ParseIntegerOption(number.option, *text, error);
    if (!numbers[number.target]) return false;
  }
  return true;
}

bool TakeEngine(const GivenValues& given, EngineOptions* engine, std::string* error) {
  // --threads is read before --cpu, and cpuGiven records that a level was asked for.
  // TakeEngineDefaults then completes the engine options.
  if (given.threads && !ParseThreadsValue("--threads", *given.threads, engine, error)) return false;
  if (given.cpu) {
    if (!ParseCpuValue("--cpu", *given.cpu, engine, error)) return false;
    engine->cpuGiven = true;
  }
  return TakeEngineDefaults(engine, error);
}

// --codec, --preview and --stats: a name each, not "-".
bool TakeNames(const GivenValues& given, DenoiseOptions* options, std::string* error) {
  // Each entry is the option's name, the text given, and where an accepted value goes.
  const std::tuple<const char*, const std::optional<std::string>*, std::string*> names[] = {
      {"--codec", &given.codec, &options->codec},
      {"--preview", &given.preview, &options->preview},
      {"--stats", &given.stats, &options->stats}};
  for (const auto& [name, text, target] : names) {
    if (!*text) continue;
    // Empty or "-" is refused. The message asks for a name for --codec and a file name for the
    // other two.
    if ((*text)->empty() || **text == "-") {
      *error = std::string("option ") + name + " needs a " + (text == &given.codec ? "name" : "file name");
      return false;
    }
    *target = **text;
  }
  return true;
}

// "X,Y,W,H": four whole numbers, the size at least 1 x 1.
std::optional<Crop> ParseCrop(const std::string& text) {
  // For example, "10,20,640,480": the first three fields end at a comma and the last runs to the
  // end of the text, giving x 10, y 20, 640 x 480. "10,20,640" fails at the third find.
  int32_t numbers[4];
  size_t start = 0;
  for (int n = 0; n < 4; ++n) {
    const size_t comma = n < 3 ? text.find(',', start) : text.size();
    if (comma == std::string::npos) return std::nullopt;
    const std::optional<int32_t> number = ParseWholeNumber(text.substr(start, comma - start));
    // Negative numbers are refused, and so is anything ParseWholeNumber does not accept.
    if (!number || *number < 0) return std::nullopt;
    numbers[n] = *number;
    // After the last field this points past the text and is not read again.
    start = comma + 1;
  }
  // The offsets may be 0, but the width and height must be at least 1.
  if (numbers[2] < 1 || numbers[3] < 1) return std::nullopt;
  return Crop{numbers[0], numbers[1], numbers[2], numbers[3]};
}

bool TakeBitrate(const std::optional<std::string>& text, DenoiseOptions* options, std::string* error) {
  if (!text) return true;
  options->bitrate = ParseBitrate(*text);
  if (options->bitrate) return true;
  *error = "--bitrate must be bits per second such as 4M or 800k (at least 1k), got '" + *text + "'";
  return false;
}

bool TakeCrop(const std::optional<std::string>& text, DenoiseOptions* options, std::string* error) {
  if (!text) return true;
  options->previewCrop = ParseCrop(*text);
  if (options->previewCrop) return true;
  *error =
      "--preview-crop must be X,Y,WIDTH,HEIGHT in pixels (whole numbers, the size at least 1), got '" + *text + "'";
  return false;
}

// The options of media input and output: each value on its own.
bool TakeMediaValues(const GivenValues& given, DenoiseOptions* options, std::string* error) {
  for (const std::string& pair : given.encoderOptions) {
    // Split at the first '=': the key must not be empty, while the value may be empty or hold more
    // '='. For example, "x264-params=a=b" gives the key x264-params and the value a=b.
    const size_t equals = pair.find('=');
    if (equals == 0 || equals == std::string::npos) {
      *error = "--encoder-option must be KEY=VALUE (an option of the encoder, as in preset=slow), got '" + pair + "'";
      return false;
    }
    options->encoderOptions.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
  }
  // --pix-fmt and --format need a non-empty name.
  for (const auto& [name, text, target] : {std::tuple("--pix-fmt", &given.pixelFormat, &options->pixelFormat),
                                           std::tuple("--format", &given.container, &options->container)}) {
    if (!*text) continue;
    if ((*text)->empty()) {
      *error = std::string("option ") + name + " needs a name";
      return false;
    }
    *target = **text;
  }
  // Both flags are copied as given; CheckMediaCombinations refuses them together.
  options->overwrite = given.overwrite;
  options->noOverwrite = given.noOverwrite;
  options->autorotate = !given.noAutorotate;
  // A start of 0 is accepted, but a duration must be above 0.
  if (given.start) {
    const std::optional<int64_t> start = ParseTime(*given.start);
    if (!start) {
      *error = "--start must be a time such as 90, 1:30, 00:01:30.5 or 1500ms, got '" + *given.start + "'";
      return false;
    }
    options->startMicroseconds = *start;
  }
  if (given.duration) {
    options->durationMicroseconds = ParseTime(*given.duration);
    if (!options->durationMicroseconds || *options->durationMicroseconds == 0) {
      *error = "--duration must be a time above 0 such as 10, 1:30 or 500ms, got '" + *given.duration + "'";
      return false;
    }
  }
  if (given.startNumber) {
    const std::optional<int32_t> number =
        ParseIntegerOption({.name = "--start-number", .minimum = 0, .maximum = INT32_MAX}, *given.startNumber, error);
    if (!number) return false;
    options->startNumber = *number;
  }
  return true;
}

// A name in neither table is refused. The error lists every plain preset and then every chain
// preset, in table order.
bool FindPreset(const std::optional<std::string>& name, const Preset** preset, std::string* error) {
  if (!name) return true;
  // No break: if two presets share a name, the last one wins. *preset must be null on entry, as
  // ParseArgs sets it.
  for (size_t p = 0; p < kPresetCount; ++p) {
    if (*name == kPresets[p].name) *preset = &kPresets[p];
  }
  if (*preset != nullptr) return true;
  for (size_t p = 0; p < kChainPresetCount; ++p) {
    // A chain preset is accepted here with *preset left null; TakeChain picks it up.
    if (*name == kChainPresets[p].name) return true;
  }
  *error = "unknown preset '" + *name + "' (presets:";
  for (size_t p = 0; p < kPresetCount; ++p) *error += std::string(" ") + kPresets[p].name;
  for (size_t p = 0; p < kChainPresetCount; ++p) *error += std::string(" ") + kChainPresets[p].name;
  *error += ")";
  return false;
}

// --passes, --both-directions, --scene-cuts and the chain presets; the settings given on
// their own belong to a single pass.
bool TakeChain(const GivenValues& given, DenoiseOptions* options, std::string* error) {
  // Without --scene-cuts, options->sceneCuts keeps the value it starts with.
  if (given.sceneCuts) {
    const std::string& text = *given.sceneCuts;
    if (text == "host") {
      options->sceneCuts = SceneCuts::kHost;
    } else if (text == "filter") {
      options->sceneCuts = SceneCuts::kFilter;
    } else if (text == "off") {
      options->sceneCuts = SceneCuts::kOff;
    } else {
      *error = "--scene-cuts must be host, filter or off, got '" + text + "'";
      return false;
    }
  }
  const ChainPreset* chainPreset = nullptr;
  for (size_t p = 0; p < kChainPresetCount; ++p) {
    if (given.preset && *given.preset == kChainPresets[p].name) chainPreset = &kChainPresets[p];
  }
  // Any preset clashes with --passes, and the message shows how to name the preset inside a pass
  // instead.
  if (given.passes && given.preset) {
    *error = "give --passes or --preset, not both (name a preset in a pass: --passes " + *given.preset + "+transform)";
    return false;
  }
  // With a chain, settings must go in a pass. setting.option + 2 drops the leading "--", so
  // --luma-strength 70 is suggested as --passes motion:luma-strength=70+transform.
  if (given.passes || chainPreset != nullptr) {
    for (const SettingOption& setting : kSettingOptions) {
      if (setting.track < kTrackCount && given.numbers[setting.track]) {
        *error = std::string(setting.option) +
                 " applies to one pass: give it in a pass instead, e.g. --passes motion:" + (setting.option + 2) + "=" +
                 *given.numbers[setting.track] + "+transform";
        return false;
      }
    }
  }
  // Both directions comes from the flag or from a chain preset that asks for it.
  options->bothDirections = given.bothDirections || (chainPreset != nullptr && chainPreset->bothDirections);
  if (chainPreset != nullptr) {
    options->preset = chainPreset->name;
    options->noisePicked = chainPreset;
  }
  if (given.passes) {
    std::optional<std::vector<Stage>> stages = ParseChain(*given.passes, error);
    if (!stages) return false;
    options->stages = std::move(*stages);
  }
  // A chain is a chain preset, both directions, or more than one pass. Any of them needs several
  // filter instances, which --plugin cannot give.
  const bool chain = options->noisePicked != nullptr || options->bothDirections || PassCount(options->stages) > 1;
  if (chain && given.plugin) {
    *error = std::string(options->bothDirections ? "--both-directions" : "a chain of passes") +
             " needs filter instances of its own; a module loaded with --plugin has one instance behind its "
             "table: leave out --plugin (the built-in filter gives the same bytes)";
    return false;
  }
  return true;
}

// Every value on its own, the settings last, after the preset they override; the first
// fault in this order is the one reported.
bool TakeValues(const GivenValues& given, DenoiseOptions* options, std::optional<int32_t>* numbers,
                const Preset** preset, std::string* error) {
  // "-" passes here, meaning standard output; only an empty name is refused.
  if (given.output) {
    if (given.output->empty()) {
      *error = "option --output needs a file name (or - for standard output)";
      return false;
    }
    options->output = *given.output;
  }
  if (given.plugin) options->plugin = *given.plugin;
  // The run's numbers are taken first and the settings last (below), after the preset they
  // override.
  if (!TakeNumbers(given, false, numbers, error)) return false;
  options->stream = numbers[kStream];
  options->crf = numbers[kCrf];
  options->previewFrame = numbers[kPreviewFrame];
  // Short-circuits in this order, so only the first failure's message stays in *error.
  if (!TakeEngine(given, &options->engine, error) || !TakeBitrate(given.bitrate, options, error) ||
      !TakeMediaValues(given, options, error) || !TakeNames(given, options, error) ||
      !TakeCrop(given.previewCrop, options, error) || !FindPreset(given.preset, preset, error)) {
    return false;
  }
  // Only a plain preset is recorded here; TakeChain records a chain preset's name.
  if (*preset != nullptr) options->preset = (*preset)->name;
  return TakeNumbers(given, true, numbers, error);
}

// The media options that need or exclude others.
bool CheckMediaCombinations(const DenoiseOptions& options, std::string* error) {
  // Only one of the two overwrite flags may be given.
  if (options.overwrite && options.noOverwrite) {
    *error = "give -y (--overwrite) or -n (--no-overwrite), not both";
    return false;
  }
  // If several encoder options are given, the first in this order is named.
  const char* encoding = !options.encoderOptions.empty() ? "--encoder-option"
                         : !options.pixelFormat.empty()  ? "--pix-fmt"
                         : !options.container.empty()    ? "--format"
                                                         : nullptr;
  if (WritesY4m(options.output, options.container) && encoding != nullptr) {
    *error = std::string(encoding) + " applies to encoded outputs only; '" + options.output + "' is written as Y4M";
    return false;
  }
  // --start-number needs a '%' in the input name.
  if (options.startNumber && options.input.find('%') == std::string::npos) {
    *error = "--start-number applies to an image sequence named with its frame number, such as img%04d.png";
    return false;
  }
  return true;
}

// The options that need or exclude others.
bool CheckCombinations(const DenoiseOptions& options, std::string* error) {
  // A preview frame and a preview crop both need --preview.
  if (options.previewFrame && options.preview.empty()) {
    *error = "--preview-frame needs --preview FILE.png";
    return false;
  }
  if (options.previewCrop && options.preview.empty()) {
    *error = "--preview-crop needs --preview FILE.png";
    return false;
  }
  if (options.crf && options.bitrate) {
    *error = "give --crf or --bitrate, not both";
    return false;
  }
  // If several encoding options are given, the first of --codec, --crf and --bitrate is named.
  if (WritesY4m(options.output, options.container) && (!options.codec.empty() || options.crf || options.bitrate)) {
    *error = std::string(!options.codec.empty() ? "--codec"
                         : options.crf          ? "--crf"
                                                : "--bitrate") +
             " applies to encoded outputs only; '" + options.output + "' is written as Y4M";
    return false;
  }
  return CheckMediaCombinations(options, error);
}

}  // namespace

// The steps run in a fixed order: declare, parse the words, take each value, take the input and
// output, resolve the tracks, then check run part, chain and combinations. Each step may rely on
// fields the steps before it set.
std::optional<DenoiseOptions> ParseArgs(const std::vector<std::string>& args, std::string* error) {
  DenoiseOptions options;
  GivenValues given;
  CommandLine line;
  DeclareOptions(&line, &given, &options.quiet);
  std::vector<std::string> words;
  switch (line.Parse(args, &words, error)) {
    // Help returns before any value is checked, so faulty options, a missing input and a missing
    // output are all ignored with --help.
    case CommandLine::kHelp:
      options.help = true;
      return options;
    case CommandLine::kError:
      return std::nullopt;
    case CommandLine::kParsed:
      break;
  }
  std::optional<int32_t> numbers[kNumberTargetCount];
  const Preset* preset = nullptr;
  // Faults in the values are reported before a missing or extra INPUT.
  if (!TakeValues(given, &options, numbers, &preset, error)) return std::nullopt;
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
    // For each track, a number given on the command line wins, then the preset's value, then the
    // track's default. For example, --preset X --luma-strength 70 gives luma 70 and takes every
    // other track from X.
    options.tracks[t] = numbers[t] ? *numbers[t] : preset != nullptr ? preset->tracks[t] : kTrackBars[t].defaultValue;
  }
  // A scene cut level holding the marker kSceneCutByHeight, whether given or from a preset, asks
  // for a level picked by frame height.
  options.sceneCutByHeight = options.tracks[kScLevel] == kSceneCutByHeight;
  if (!TakeRunPart(given, &options, error)) return std::nullopt;
  // Auto keyframe comes from the flag or from a plain preset that sets it.
  options.autoKeyFrame = given.autoKeyFrame || (preset != nullptr && preset->autoKeyFrame);
  if (!TakeChain(given, &options, error)) return std::nullopt;
  if (!CheckCombinations(options, error)) return std::nullopt;
  return options;
}

// Examples traced: "1500ms" → unit 1000, whole 1500 → 1500000. "1:30" → 1·60+30 = 90 s → 90000000.
// "00:01:30.5" → 90 s plus 5·100000 → 90500000. "2.5ms" → 2·1000 + 5·100 = 2500.
std::optional<int64_t> ParseTime(const std::string& text) {
  // Seconds with a unit: 2s, 500ms, 250us; or [[HH:]MM:]SS; either with a fraction.
  std::string number = text;
  int64_t unit = 1000000;
  // Suffixes are tried only without a colon. "ms" is tried before "s", so "500ms" is not read as
  // "500m" seconds. The text must be longer than the suffix, so "s" alone is not stripped.
  if (text.find(':') == std::string::npos) {
    for (const auto& [suffix, scale] : {std::pair<std::string, int64_t>("ms", 1000), {"us", 1}, {"s", 1000000}}) {
      if (number.size() > suffix.size() && number.compare(number.size() - suffix.size(), suffix.size(), suffix) == 0) {
        number.resize(number.size() - suffix.size());
        unit = scale;
        break;
      }
    }
  }
  int64_t whole = 0;
  size_t i = 0;
  // At most three fields, because a ':' is followed only after the first two. The first field has
  // no limit, while each later one must be below 60.
  for (int field = 0;; ++field) {
    const size_t begin = i;
    int64_t value = 0;
    // Each field stops after 12 digits; a 13th digit is left unread and then fails the end check.
    while (i < number.size() && number[i] >= '0' && number[i] <= '9' && i - begin < 12) {
      value = value * 10 + (number[i++] - '0');
    }
    if (i == begin || (field > 0 && value >= 60)) return std::nullopt;
    whole = whole * 60 + value;
    if (i < number.size() && number[i] == ':' && field < 2) {
      ++i;
      continue;
    }
    break;
  }
  int64_t fraction = 0;
  if (i < number.size() && number[i] == '.') {
    const size_t begin = ++i;
    // Each fraction digit is worth a tenth of the one before, in the unit's microseconds. Digits
    // finer than a microsecond add 0 once the scale reaches 0.
    for (int64_t scale = unit; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
      scale /= 10;
      fraction += (number[i] - '0') * scale;
    }
    if (i == begin) return std::nullopt;
  }
  // Anything left over is refused, such as a sign, a space or an unknown suffix. An empty text
  // fails earlier, since its first field has no digits.
  if (i != number.size()) return std::nullopt;
  return whole * unit + fraction;
}

namespace {

// `text` broken into lines of at most `width` characters, each starting with `indent`.
std::string Wrapped(const std::string& text, const std::string& indent, size_t width) {
  std::string out;
  std::string line = indent;
  size_t pos = 0;
  while (pos < text.size()) {
    // Words are split on single spaces. A word longer than the width still goes on a line of its
    // own rather than being cut.
    size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(pos, end - pos);
    // A break is made only when the line already holds a word, so a line never holds just the
    // indent.
    if (line.size() > indent.size() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line = indent;
    }
    if (line.size() > indent.size()) line += ' ';
    line += word;
    // This skips the space. After the last word pos passes the end, and the loop stops.
    pos = end + 1;
  }
  return out + line + "\n";
}

// The intro ends on the "Speed" heading because DenoiseHelp puts EngineOptionsHelp straight after
// it.
constexpr char kHelpIntro[] =
    "usage: kalvento denoise INPUT -o OUTPUT [--preset NAME] [SETTINGS] [--stream N] [--codec NAME]\n"
    "                        [--crf N | --bitrate RATE] [--encoder-option KEY=VALUE ...] [--pix-fmt NAME]\n"
    "                        [--format NAME] [-y | -n] [--start TIME] [--duration TIME] [--start-number N]\n"
    "                        [--no-autorotate]\n"
    "                        [--preview FILE.png [--preview-frame N] [--preview-crop X,Y,W,H]]\n"
    "                        [--stats FILE.csv] [--quiet] [--plugin MODULE] [--threads N] [--cpu LEVEL]\n"
    "                        [--passes CHAIN] [--both-directions] [--spool-dir DIR]\n"
    "                        [--scene-cuts host|filter|off] [--frames FIRST-LAST] [--no-audio]\n"
    "       kalvento denoise INPUT --plan PLAN.json [--unit K] -o DIR/ [--spool-dir DIR] [--threads N]\n"
    "                        [--cpu LEVEL] [--quiet]\n"
    "\n"
    "Denoises a video. INPUT is a yuv4mpeg2 (Y4M) clip or, in builds with FFmpeg, any video file FFmpeg\n"
    "reads; - is standard input. OUTPUT ending in .y4m, or -, is written as Y4M; any other name (builds\n"
    "with FFmpeg) is the container its extension names, audio and subtitle streams copied in (converted\n"
    "where the container cannot hold them); img%03d.png names an image sequence, in or out:\n"
    "  kalvento denoise capture.mkv -o clean.mkv        FFV1, lossless (also .avi, .nut)\n"
    "  kalvento denoise capture.mp4 -o clean.mp4        H.264 (libx264) at --crf 18 (also .mov)\n"
    "  kalvento denoise capture.mp4 -o clean.ts         MPEG-2 at a fixed quantiser scale (ffmpeg's -q:v 3)\n"
    "  kalvento denoise capture.mp4 -o clean.webm       VP9 at --crf 31 (row-mt 1, cpu-used 4)\n"
    "  ffmpeg -i in.mp4 -f yuv4mpegpipe - | kalvento denoise - -o - | ffmpeg -i - out.mkv\n"
    "Y4M: 4:2:0 (C420jpeg, C420mpeg2, C420paldv, C420), 4:1:1, 4:2:2, 4:4:4 and mono, 8-bit or 9, 10,\n"
    "12, 14 or 16-bit little-endian (C420p10, C444p16, Cmono16, ...). From Y4M to Y4M the header's tags\n"
    "and each FRAME line pass through unchanged. The same layouts of other files go in exactly; other\n"
    "pixel formats are converted to the nearest of them (RGB to 4:4:4, alpha dropped, see man kalvento).\n"
    "Samples the filter leaves alone come out bit for bit (for RGB pictures: the input's pixels). Frames\n"
    "are processed in presentation order, as the decoder gives them, as frames 0, 1, 2, ...\n"
    "\n"
    "Input and output:\n"
    "  --stream N             the video stream to read, as ffprobe numbers them; default: the first\n"
    "  --codec NAME           the video encoder (ffmpeg -encoders lists them); default by container\n"
    "  --crf N                quality of encoders that have a constant rate factor (libx264: 0 lossless,\n"
    "                         18 default, 51 worst)\n"
    "  --bitrate RATE         the encoder's target bit rate, e.g. 4M or 800k (for encoders without --crf);\n"
    "                         without either, each lossy encoder gets a quality of its own (see man kalvento)\n"
    "  --encoder-option KEY=VALUE\n"
    "                         an option of the encoder (ffmpeg -h encoder=NAME lists them): preset=slow,\n"
    "                         tune=grain, x264-params=..., g=50, profile=high, cpu-used=2, q=4 (-q:v);\n"
    "                         repeatable, and over this program's defaults\n"
    "  --pix-fmt NAME         the encoder's pixel format (ffmpeg -pix_fmts); default: the input's, or the\n"
    "                         nearest the encoder takes\n"
    "  --format NAME          the container (ffmpeg -muxers), for names that do not say it (/dev/null;\n"
    "                         -o - --format matroska writes it to standard output)\n"
    "  -y, --overwrite        replace outputs that exist (without it they are refused, as with -n)\n"
    "  -n, --no-overwrite     never replace an output that exists\n"
    "  --start TIME           start that far into the input (ffmpeg's -ss: 90, 1:30, 00:01:30.5, 500ms)\n"
    "  --duration TIME        read that much of the input (ffmpeg's -t)\n"
    "  --start-number N       an image sequence's first number; default: the lowest of the files there\n"
    "  --frames FIRST-LAST    only those frames, counted from 0, both included (FIRST- to the end): exact\n"
    "                         whatever the timestamps; the video alone (a range's sound is not cut to it)\n"
    "  --no-audio             the video alone: no audio or subtitle stream copied\n"
    "  --plan PLAN.json       denoise one unit of a plan (kalvento plan) into the folder -o names; a\n"
    "                         complete unit is not run again. The plan holds the settings\n"
    "  --unit K               the unit, from 0; default: SLURM_ARRAY_TASK_ID or JOB_COMPLETION_INDEX\n"
    "  --no-autorotate        keep the frames as stored where the container cannot hold the input's\n"
    "                         display matrix (by default they are turned upright, as ffmpeg does)\n"
    "  --preview FILE.png     a picture of one frame before (left) and after (right) filtering, labelled\n"
    "                         with the frame, the preset or mode, and whether it was a scene cut\n"
    "  --preview-frame N      that frame, counted from 0; default: the last. Past the end of a Y4M file:\n"
    "                         refused before the run; of a stream: the video is kept, with a warning\n"
    "  --preview-crop X,Y,W,H show that part of the frame at 100 %; default: the whole frame, or above\n"
    "                         1280 pixels wide the most detailed 640 x 480 window\n"
    "  --stats FILE.csv       one row per frame: frame,mode,restarted,scene_cut,luma_change (see man kalvento)\n"
    "\n"
    "Speed (the output is the same bytes whatever they are):\n";

// Comes after the settings list, and before the presets, in DenoiseHelp.
constexpr char kHelpModes[] =
    "\n"
    "Modes: the settings pick one per frame, the first that applies:\n"
    "  1. motion-compensated  --motion not 0. Frames exactly 480 lines high (NTSC) are treated as\n"
    "                         interlaced fields: one vector per 16 x 8 block of each field.\n"
    "  2. transform-domain    --transform not 0\n"
    "  3. difference-adaptive --threshold not 0, or --chroma-strength 0\n"
    "  4. fixed weights       otherwise (the defaults)\n"
    "The recursion restarts (a frame passes unchanged) at the first frame, at a frame whose size\n"
    "changes and at a scene cut: by default one this program finds on the input (--scene-cuts).\n"
    "\n"
    "Passes and scene cuts:\n"
    "  --passes CHAIN         run each frame through several filter instances, one after the other,\n"
    "                         each reading the samples the one before wrote: passes joined by +, a\n"
    "                         pass a preset, SETTING=N,... or PRESET:SETTING=N,... (the settings'\n"
    "                         option names without --), e.g. motion+transform or\n"
    "                         motion:luma-strength=70+transform. Stages are joined by /. A pass\n"
    "                         without a motion search may take align=on: its history is moved with\n"
    "                         the picture's pan before each frame (transform:transform=60,align=on).\n"
    "                         levels=on brings a pass's history to each frame's levels first (a\n"
    "                         fade, flicker), so that it does not lag behind.\n"
    "                         shift=COLUMNSxLINES (0..15) runs a pass on the frame moved by that\n"
    "                         much, the gap mirrored, so its 16-pixel block grid lies elsewhere;\n"
    "                         grids=2 or 4 averages the pass run on that many grids, half a block\n"
    "                         apart (motion:grids=2: twice the pass's time, fewer block errors).\n"
    "  --both-directions      offline: run each shot (the frames between two scene cuts) forward and\n"
    "                         backward in time, stage by stage, and average the two per sample (the\n"
    "                         shot's first frame from the backward run, its last from the forward\n"
    "                         one). Shots wait on disk beside the output (standard output: in the\n"
    "                         temporary folder), never in memory.\n"
    "  --spool-dir DIR        where --both-directions (best, auto) keeps the shots' spool files:\n"
    "                         an existing folder this program can write to (a fast, roomy disk);\n"
    "                         the files are removed however the run ends\n"
    "  --scene-cuts host|filter|off\n"
    "                         where the restarts at scene cuts come from. host (default): this\n"
    "                         program's detector on the input, live, before the filter sees a frame;\n"
    "                         every mode and every pass restarts there. filter: the motion-\n"
    "                         compensated mode's own test (--scene-cut-level); a pass's cut restarts\n"
    "                         the passes after it. off: no cuts from the host, passes on their own.\n"
    "                         The motion mode's own test runs in every case.\n";

// The last part of the help.
constexpr char kHelpEnd[] =
    "\n"
    "Progress (frames, or with passes frames times passes, the total for a seekable file of plain\n"
    "FRAME lines, fps, time left, scene cuts) shows on standard error when it is a terminal; a\n"
    "one-line summary follows at the end. Scene cuts are those --scene-cuts chooses: the host's, or\n"
    "(--motion only) as the filter marks them with --auto-keyframe, and without it the frames that\n"
    "come back unchanged although they differ from the frame before. When more than a quarter of the\n"
    "frames pass unfiltered as the motion mode's cuts, a warning says so: lower --scene-cut-level.\n"
    "--quiet silences all three. --plugin MODULE loads the filter from a module instead of the\n"
    "built-in one (one pass, forward).\n"
    "\n"
    "OUTPUT, the preview and the statistics are written under temporary names and renamed only when\n"
    "the run succeeds (an interrupted run removes them); standard output receives whole frames only,\n"
    "and is refused when it is a terminal. -oFILE, --name=VALUE and -- (the end of the options) work\n"
    "as usual; an option given twice is an error.\n"
    "Exit status: 0 done, 1 input or output error or interrupted (the message names the file and the\n"
    "frame, counted from 0), 2 usage error, 3 the output is written but the input was damaged: frames\n"
    "that did not decode, or that a file cut short announces and lacks, are lost (a warning names them).\n";

// "  --luma-strength N      1..100, 30" and what the setting does, for each setting.
std::string SettingsHelp() {
  // The flag setting shows "off"; every other setting shows "N min..max, default", with the name
  // padded to 22 columns. snprintf cuts any line longer than the buffer.
  std::string text = "\nSettings (range, default):\n";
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
    // The setting's description goes under its row, indented 6 and wrapped to 96 columns.
    text += Wrapped(setting.help, "      ", 96);
  }
  return text;
}

// Each preset, what it suits, and the settings it gives that differ from the defaults.
std::string PresetsHelp() {
  // Lists only the settings where a preset differs from the defaults. A scene cut level that holds
  // the height marker shows the levels for 480 lines and for other heights.
  std::string text = "\nPresets (--preset NAME; settings given as well override it, wherever they stand):\n";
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
    // For example, "= --luma-strength 70", or "= the defaults" when nothing differs.
    values.insert(0, 1, '=');
    text += Wrapped(values, "             ", 100);
  }
  text += "Presets of several passes (settings as options are refused with them):\n";
  for (const ChainPreset& preset : kChainPresets) {
    char line[200];
    std::snprintf(line, sizeof line, "  %-10s %s\n", preset.name, preset.suits);
    text += line;
    std::string values = "=";
    // belowTenths is a noise sigma in tenths, so 25 prints as "2.5". The INT32_MAX row is the
    // catch-all, written "above that", and an empty chain means the frames pass unchanged.
    for (size_t r = 0; r < preset.rowCount; ++r) {
      const NoiseRow& row = preset.rows[r];
      const std::string passes =
          row.chain[0] == '\0' ? "no passes (clean: frames unchanged)" : "--passes " + std::string(row.chain);
      values += row.belowTenths == INT32_MAX ? " above that " + passes
                                             : " noise sigma below " + std::to_string(row.belowTenths / 10) + "." +
                                                   std::to_string(row.belowTenths % 10) + ": " + passes + ";";
    }
    if (preset.bothDirections) values += " --both-directions";
    text += Wrapped(values, "             ", 100);
  }
  return text;
}

}  // namespace

// The help in this order: intro, engine options (the Speed section), settings, modes and passes,
// presets, then progress, outputs and exit status.
std::string DenoiseHelp() {
  return kHelpIntro + EngineOptionsHelp() + SettingsHelp() + kHelpModes + PresetsHelp() + kHelpEnd;
}

}  // namespace kalvento::cli
