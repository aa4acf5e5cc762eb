// SPDX-License-Identifier: LGPL-2.1-or-later
#include "cli/plan.h"

#include <kalvento_version.h>  // generated from the project's version

#include <algorithm>
#include <filesystem>
#include <vector>

#include "cli/command_line.h"
#include "cli/denoise_options.h"
#include "engine/finish.h"
#include "engine/noise_level.h"
#include "engine/presets.h"
#include "engine/scene_cuts.h"
#include "video/output_file.h"
#include "video/pixel_convert.h"
#include "video/stop_signal.h"

namespace kalvento::cli {

using namespace kalvento::video;
namespace {

// The number written as "kalvento_plan"; PlanFromJson refuses a plan carrying any other value, so
// the layout of the JSON can change only together with this number.
constexpr int64_t kPlanFormat = 1;

// Frames an offline chain preset measures the noise of, and a live one.
constexpr int64_t kOfflineNoiseFrames = 3;
// RunPlan takes the offline count when the settings run both directions and the live count
// otherwise, and measures no frames when the settings pick no noise row.
constexpr int64_t kLiveNoiseFrames = 1;

// Messages show "-" as "standard input" and any other path as it is.
std::string Name(const std::string& path) { return path == "-" ? "standard input" : path; }

// The luma of one frame in the filter's units, the rest of each pixel left as it is: all
// the detector and the noise estimate read.
class LumaOnly {
 public:
  // One table entry per possible sample value, each already converted by LumaToFilter, so that
  // Convert is one lookup per sample: 8 bits give 256 entries, 10 bits give 1024.
  explicit LumaOnly(const SampleLayout& format) : format_(format), table_(size_t{1} << format.bits) {
    for (size_t s = 0; s < table_.size(); ++s) {
      table_[s] = static_cast<int16_t>(LumaToFilter(static_cast<int32_t>(s), format.bits));
    }
  }

  // Reads the first LumaSamples samples of the buffer and sets only the `y` of as many pixels; the
  // other members of each pixel keep whatever they held.
  void Convert(const uint8_t* samples, YcPixel* pixels) const {
    const size_t count = static_cast<size_t>(format_.LumaSamples());
    if (format_.BytesPerSample() == 1) {
      for (size_t i = 0; i < count; ++i) pixels[i].y = table_[samples[i]];
    } else {
      // The table's size is a power of two, so this mask keeps every index inside it: with 10 bits
      // the mask is 1023, and a stored value of 1030 reads entry 6.
      const size_t mask = table_.size() - 1;
      for (size_t i = 0; i < count; ++i) {
        // Two bytes per sample, the low byte first.
        pixels[i].y = table_[(size_t{samples[2 * i]} | (size_t{samples[2 * i + 1]} << 8)) & mask];
      }
    }
  }

 private:
  SampleLayout format_;
  std::vector<int16_t> table_;
};

// On a missing key or a value of another kind, sets `error`, returns false and leaves `out` as it
// was.
bool TakeString(const Json& json, const char* key, std::string* out, std::string* error) {
  const Json* value = json.Find(key);
  if (value == nullptr || value->kind != Json::Kind::kString) {
    *error = std::string("no string \"") + key + "\"";
    return false;
  }
  *out = value->text;
  return true;
}

// Rejects values below `minimum` as well, so "frames" read with a minimum of 1 refuses 0.
bool TakeNumber(const Json& json, const char* key, int64_t minimum, int64_t* out, std::string* error) {
  const Json* value = json.Find(key);
  if (value == nullptr || value->kind != Json::Kind::kNumber || value->number < minimum) {
    *error = std::string("no number \"") + key + "\" of at least " + std::to_string(minimum);
    return false;
  }
  *out = value->number;
  return true;
}

bool TakeBool(const Json& json, const char* key, bool* out, std::string* error) {
  const Json* value = json.Find(key);
  if (value == nullptr || value->kind != Json::Kind::kBool) {
    *error = std::string("no true or false \"") + key + "\"";
    return false;
  }
  *out = value->boolean;
  return true;
}

// Returns null and sets `error` when the key is missing or not an array; on success `error` is
// left untouched.
const Json* TakeArray(const Json& json, const char* key, std::string* error) {
  const Json* value = json.Find(key);
  if (value == nullptr || value->kind != Json::Kind::kArray) *error = std::string("no array \"") + key + "\"";
  return value != nullptr && value->kind == Json::Kind::kArray ? value : nullptr;
}

// The shots' first frames: 0 and each cut.
std::vector<int64_t> ShotStarts(const std::vector<int64_t>& cuts) {
  // Cuts {120, 300} give {0, 120, 300}; callers pass cuts that are already increasing and above 0,
  // so the result is sorted.
  std::vector<int64_t> starts = {0};
  starts.insert(starts.end(), cuts.begin(), cuts.end());
  return starts;
}

}  // namespace

// Packs whole shots into units greedily, in frame order, then lists them longest first. Before
// adding a shot, the open unit is closed when the shot would overshoot `unitFrames` by more than
// the unit now falls short. With 100 frames per unit and shots of 80 and 50, 130 overshoots by 30
// against a shortfall of 20, giving units of 80 and 50; shots of 90 and 15 overshoot by 5 against
// 10, giving one unit of 105. A shot longer than `unitFrames` stays whole.
std::vector<PlanUnit> MakeUnits(int64_t frames, const std::vector<int64_t>& cuts, int64_t unitFrames) {
  std::vector<PlanUnit> units;
  const std::vector<int64_t> starts = ShotStarts(cuts);
  PlanUnit unit;
  for (size_t s = 0; s < starts.size(); ++s) {
    // The shot runs to the next start, or to `frames` for the last shot.
    const int64_t shot = (s + 1 < starts.size() ? starts[s + 1] : frames) - starts[s];
    // The open unit must already hold frames, so no empty unit is ever pushed.
    if (unit.frames > 0 && unit.frames + shot > unitFrames &&
        unit.frames + shot - unitFrames > unitFrames - unit.frames) {
      units.push_back(unit);
      unit = {starts[s], 0};
    }
    unit.frames += shot;
    // A full unit is closed only while shots remain; the last one is pushed after the loop
    // instead, so the next unit never starts at `frames`.
    if (unit.frames >= unitFrames && s + 1 < starts.size()) {
      units.push_back(unit);
      unit = {starts[s + 1], 0};
    }
  }
  if (unit.frames > 0) units.push_back(unit);
  // Stable, so units of equal length keep their frame order; after sorting, only `first` tells
  // where each unit lies.
  std::stable_sort(units.begin(), units.end(),
                   [](const PlanUnit& a, const PlanUnit& b) { return a.frames > b.frames; });
  return units;
}

// Writes each key that PlanFromJson reads, plus "shots", which is derived from the cuts and the
// frame count.
Json PlanToJson(const Plan& plan) {
  Json json = Json::Object();
  json.Add("kalvento_plan", Json::Number(kPlanFormat));
  json.Add("version", Json::String(plan.version));
  Json& input = json.Add("input", Json::Object());
  input.Add("path", Json::String(plan.input.path));
  input.Add("size", Json::Number(plan.input.size));
  input.Add("modified", Json::Number(plan.input.modified));
  input.Add("header", Json::String(plan.input.header));
  json.Add("frames", Json::Number(plan.frames));
  Json& rate = json.Add("rate", Json::Array());
  rate.Push(Json::Number(plan.rate.num));
  rate.Push(Json::Number(plan.rate.den));
  Json& settings = json.Add("settings", Json::Array());
  for (const std::string& word : plan.settings) settings.Push(Json::String(word));
  json.Add("noise_tenths", Json::Number(plan.noiseTenths));
  json.Add("noise_picked", Json::Bool(plan.noisePicked));
  json.Add("chroma_tenths", Json::Number(plan.chromaTenths));
  json.Add("finish", Json::Bool(plan.finish));
  json.Add("both_directions", Json::Bool(plan.bothDirections));
  json.Add("chain", Json::String(plan.chain));
  Json& cuts = json.Add("cuts", Json::Array());
  for (const int64_t cut : plan.cuts) cuts.Push(Json::Number(cut));
  // Each shot with what it runs: the same chain for all, as one process picks it once.
  Json& shots = json.Add("shots", Json::Array());
  // Shot lengths come out as in MakeUnits: up to the next start, or to the end for the last shot.
  const std::vector<int64_t> starts = ShotStarts(plan.cuts);
  for (size_t s = 0; s < starts.size(); ++s) {
    Json& shot = shots.Push(Json::Object());
    shot.Add("first", Json::Number(starts[s]));
    shot.Add("frames", Json::Number((s + 1 < starts.size() ? starts[s + 1] : plan.frames) - starts[s]));
    shot.Add("chain", Json::String(plan.chain));
  }
  json.Add("unit_frames", Json::Number(plan.unitFrames));
  json.Add("unit_extension", Json::String(plan.unitExtension));
  Json& units = json.Add("units", Json::Array());
  for (const PlanUnit& unit : plan.units) {
    Json& entry = units.Push(Json::Object());
    entry.Add("first", Json::Number(unit.first));
    entry.Add("frames", Json::Number(unit.frames));
  }
  return json;
}

// Checks the format number before anything else, so a plan of another format is reported as such
// rather than as a missing field. Then it checks the fields, the cuts and the units, returning the
// first problem in `error`.
std::optional<Plan> PlanFromJson(const Json& json, std::string* error) {
  Plan plan;
  int64_t format = 0;
  if (!TakeNumber(json, "kalvento_plan", 1, &format, error)) {
    *error = "not a plan of kalvento (" + *error + ")";
    return std::nullopt;
  }
  if (format != kPlanFormat) {
    *error =
        "a plan of format " + std::to_string(format) + "; this program reads format " + std::to_string(kPlanFormat);
    return std::nullopt;
  }
  const Json* input = json.Find("input");
  if (input == nullptr || input->kind != Json::Kind::kObject) {
    *error = "no object \"input\"";
    return std::nullopt;
  }
  int64_t num = 0, den = 0, noise = 0;
  // Read ahead of the chain below: if it fails, its message stays in `error`, since the successful
  // reads that follow never touch it, and it is reported when `rate == nullptr` ends the chain.
  const Json* rate = TakeArray(json, "rate", error);
  // Stops at the first failing read, whose message is left in `error`. "modified" may be any
  // 64-bit value, while "noise_tenths" may be -1 or more.
  if (!TakeString(json, "version", &plan.version, error) || !TakeString(*input, "path", &plan.input.path, error) ||
      !TakeNumber(*input, "size", 0, &plan.input.size, error) ||
      !TakeNumber(*input, "modified", INT64_MIN, &plan.input.modified, error) ||
      !TakeString(*input, "header", &plan.input.header, error) || !TakeNumber(json, "frames", 1, &plan.frames, error) ||
      rate == nullptr || !TakeNumber(json, "noise_tenths", -1, &noise, error) ||
      !TakeBool(json, "noise_picked", &plan.noisePicked, error) ||
      !TakeBool(json, "both_directions", &plan.bothDirections, error) ||
      !TakeString(json, "chain", &plan.chain, error) || !TakeNumber(json, "unit_frames", 1, &plan.unitFrames, error) ||
      !TakeString(json, "unit_extension", &plan.unitExtension, error)) {
    return std::nullopt;
  }
  // The rate must be exactly two numbers.
  if (rate->items.size() != 2 || rate->items[0].kind != Json::Kind::kNumber ||
      rate->items[1].kind != Json::Kind::kNumber) {
    *error = "\"rate\" is not [numerator, denominator]";
    return std::nullopt;
  }
  num = rate->items[0].number;
  den = rate->items[1].number;
  plan.rate = {num, den};
  // Values above INT32_MAX are cut to it; TakeNumber already refused anything below -1.
  plan.noiseTenths = static_cast<int32_t>(std::min<int64_t>(noise, INT32_MAX));
  int64_t chroma = -1;
  if (!TakeNumber(json, "chroma_tenths", -1, &chroma, error) || !TakeBool(json, "finish", &plan.finish, error)) {
    return std::nullopt;
  }
  plan.chromaTenths = static_cast<int32_t>(std::min<int64_t>(chroma, INT32_MAX));
  // The only two extensions RunPlan ever writes.
  if (plan.unitExtension != "y4m" && plan.unitExtension != "mkv") {
    *error = "\"unit_extension\" is '" + plan.unitExtension + "', not y4m or mkv";
    return std::nullopt;
  }
  const Json* settings = TakeArray(json, "settings", error);
  const Json* cuts = TakeArray(json, "cuts", error);
  const Json* units = TakeArray(json, "units", error);
  // If several arrays are missing, `error` holds the message of the last one checked.
  if (settings == nullptr || cuts == nullptr || units == nullptr) return std::nullopt;
  for (const Json& word : settings->items) {
    if (word.kind != Json::Kind::kString) {
      *error = "\"settings\" holds something other than words";
      return std::nullopt;
    }
    plan.settings.push_back(word.text);
  }
  // Starting `previous` at 0 makes a cut at frame 0 fail. With 500 frames, [120, 300] passes,
  // while [300, 120] and [120, 500] fail.
  int64_t previous = 0;
  for (const Json& cut : cuts->items) {
    if (cut.kind != Json::Kind::kNumber || cut.number <= previous || cut.number >= plan.frames) {
      *error = "\"cuts\" are not frames after 0 and before the end, in increasing order";
      return std::nullopt;
    }
    plan.cuts.push_back(previous = cut.number);
  }
  // Every frame in exactly one unit, each unit starting at a shot.
  std::vector<int64_t> starts = ShotStarts(plan.cuts);
  // `plan.units` keeps the order of the file, longest first; this copy is sorted by first frame
  // only to check coverage.
  std::vector<PlanUnit> sorted;
  for (const Json& entry : units->items) {
    PlanUnit unit;
    if (!TakeNumber(entry, "first", 0, &unit.first, error) || !TakeNumber(entry, "frames", 1, &unit.frames, error)) {
      *error = "a unit has " + *error;
      return std::nullopt;
    }
    plan.units.push_back(unit);
    sorted.push_back(unit);
  }
  // In frame order, each unit must start where the one before it ended.
  std::sort(sorted.begin(), sorted.end(), [](const PlanUnit& a, const PlanUnit& b) { return a.first < b.first; });
  int64_t next = 0;
  for (const PlanUnit& unit : sorted) {
    // Besides adjoining the previous unit, each unit must start at a shot. With 500 frames and
    // cuts [120, 300], units {0, 120} and {120, 380} pass, while {0, 100} leaves a next unit at
    // 100, which is no shot start.
    if (unit.first != next || !std::binary_search(starts.begin(), starts.end(), unit.first) ||
        unit.frames > plan.frames - unit.first) {
      *error = "the units do not cover the frames once each, from shot to shot (at frame " + std::to_string(next) + ")";
      return std::nullopt;
    }
    next = unit.first + unit.frames;
  }
  // Also catches an empty "units" array, because `next` stays 0 and "frames" is at least 1.
  if (next != plan.frames || (!plan.frames)) {
    *error = "the units end at frame " + std::to_string(next) + " of " + std::to_string(plan.frames);
    return std::nullopt;
  }
  return plan;
}

// Reads the whole plan into memory, from a file or whatever OpenInput opens for the path, and
// parses and checks it. Any error message is prefixed with the path.
std::optional<Plan> ReadPlan(const std::string& path, std::string* error) {
  std::FILE* file = OpenInput(path);
  if (file == nullptr) {
    *error = "cannot read the plan '" + path + "'";
    return std::nullopt;
  }
  std::string text;
  char buffer[65536];
  size_t got = 0;
  // Stops taking data once the text reaches 64 MiB, so a larger file reaches the parser cut short.
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < (size_t{64} << 20)) {
    text.append(buffer, got);
  }
  const bool failed = std::ferror(file) != 0;
  // Standard input is left open; only a file opened here is closed.
  if (file != stdin) std::fclose(file);
  if (failed) {
    *error = "cannot read the plan '" + path + "'";
    return std::nullopt;
  }
  std::optional<Json> json = ParseJson(text, error);
  std::optional<Plan> plan = json ? PlanFromJson(*json, error) : std::nullopt;
  if (!plan) *error = path + ": " + *error;
  return plan;
}

// Records what lets a later run tell whether the input is still the same: its size and
// modification time from the file system, and a line describing the stream.
std::optional<InputIdentity> IdentifyInput(const std::string& path, const FrameSource& source, std::string* error) {
  InputIdentity identity;
  identity.path = path;
  std::error_code failed;
  const std::uintmax_t size = std::filesystem::file_size(path, failed);
  // If the size cannot be read, the time is not asked for, and `failed` keeps the first error.
  const auto modified = failed ? std::filesystem::file_time_type() : std::filesystem::last_write_time(path, failed);
  if (failed) {
    *error = Name(path) + ": a plan needs a file it can find again (" + failed.message() + ")";
    return std::nullopt;
  }
  identity.size = static_cast<int64_t>(size);
  // A count of ticks of the file clock. Plans compare it only for equality, so its unit does not
  // matter.
  identity.modified = static_cast<int64_t>(modified.time_since_epoch().count());
  const std::string& header = source.y4mHeader();
  if (!header.empty()) {
    // For a Y4M input, only the first line of its header, without the newline.
    identity.header = header.substr(0, header.find('\n'));
  } else {
    // Inputs without a Y4M header are described by their sample layout and frame rate instead.
    const Rational rate = source.info().frameRate;
    identity.header =
        source.format().Describe() + " at " + std::to_string(rate.num) + "/" + std::to_string(rate.den) + " fps";
  }
  return identity;
}

// Reports the first difference, checking size, then modification time, then stream; an empty
// result means all three match.
std::string IdentityChange(const InputIdentity& planned, const InputIdentity& now) {
  if (planned.size != now.size) {
    return "its size is " + std::to_string(now.size) + " bytes, the plan's " + std::to_string(planned.size);
  }
  if (planned.modified != now.modified) return "it was modified after the plan was made";
  if (planned.header != now.header) return "its stream is '" + now.header + "', the plan's '" + planned.header + "'";
  return "";
}

std::string VersionMismatch(const Plan& plan) {
  // Any difference in the version text counts, however small.
  if (plan.version == KALVENTO_VERSION) return "";
  return "the plan was made by kalvento " + plan.version + ", this is " + KALVENTO_VERSION +
         ": make the plan again with this program (another version may give other frames)";
}

// With K = 3 and "mkv" this gives "unit-3.mkv"; the record and stats names below share the
// "unit-K" stem.
std::string UnitVideoName(const Plan& plan, int64_t k) {
  return "unit-" + std::to_string(k) + "." + plan.unitExtension;
}
std::string UnitRecordName(int64_t k) { return "unit-" + std::to_string(k) + ".json"; }
std::string UnitStatsName(int64_t k) { return "unit-" + std::to_string(k) + ".csv"; }

// Hashes every byte with 64-bit FNV-1a and returns the hash as 16 lowercase hex digits. It stores
// the byte count in `*size` when `size` is not null. On an open or read error it returns nothing
// and leaves `*size` as it was.
std::optional<std::string> FileChecksum(const std::string& path, int64_t* size) {
  std::FILE* file = OpenInput(path);
  if (file == nullptr) return std::nullopt;
  uint64_t hash = UINT64_C(14695981039346656037);
  std::vector<uint8_t> buffer(size_t{1} << 20);
  size_t got = 0;
  int64_t total = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
    for (size_t i = 0; i < got; ++i) hash = (hash ^ buffer[i]) * UINT64_C(1099511628211);
    total += static_cast<int64_t>(got);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  if (size != nullptr) *size = total;
  // 16 digits and the terminating null.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(text);
}

namespace {

constexpr char kPlanUsage[] =
    "usage: kalvento plan INPUT -o PLAN.json [--preset NAME | --passes CHAIN [--both-directions]]\n"
    "                     [--unit-frames N] [-y | -n] [--quiet]\n";

// Exits with kExitUsage, 2 by the help text.
int Usage(std::FILE* errors, const std::string& message) {
  std::fprintf(errors, "kalvento plan: %s\n%s", message.c_str(), kPlanUsage);
  return kExitUsage;
}

// Exits with kExitIoError, 1 by the help text.
int Fail(std::FILE* errors, const std::string& message) {
  std::fprintf(errors, "kalvento plan: %s\n", message.c_str());
  return kExitIoError;
}

// Totals built up over one scan; RunPlan divides the two noise sums by `noiseFrames` to average
// them.
struct Scan {
  int64_t frames = 0;
  std::vector<int64_t> cuts;
  int64_t noiseSum = 0, noiseFrames = 0;
  int64_t chromaSum = 0;
};

// Every frame through the detector, the first `noiseFrames` through the noise estimate.
// (Reading the next frame on a thread of its own gained nothing: the detector dominates.)
bool ScanInput(FrameSource& source, int64_t noiseFrames, Scan* scan, std::string* error) {
  const SampleLayout& format = source.format();
  std::vector<uint8_t> samples(static_cast<size_t>(format.FrameBytes()));
  std::vector<YcPixel> pixels(static_cast<size_t>(format.LumaSamples()));
  const LumaOnly luma(format);
  SceneCutDetector detector;
  for (;;) {
    FrameExtras extras;
    // Reading fills `error` itself when it fails.
    const FrameSource::Result got = source.Read(samples.data(), &extras, error);
    // Checked after every read, before looking at its result, so a stop signal wins even over the
    // end of the input.
    if (StopSignal() != 0) {
      *error = "interrupted";
      return false;
    }
    if (got == FrameSource::kEnd) return true;
    if (got == FrameSource::kError) return false;
    luma.Convert(samples.data(), pixels.data());
    // The cut recorded is the index of the frame the detector reports; `scan->frames` is raised
    // only later, on the last line of the loop.
    if (detector.Next(pixels.data(), format.width, format.height, format.width)) scan->cuts.push_back(scan->frames);
    // Only the first `noiseFrames` frames are measured; with 0, none are.
    if (scan->frames < noiseFrames) {
      scan->noiseSum += EstimateNoiseTenths(pixels.data(), format.width, format.height, format.width);
      scan->chromaSum += EstimateChromaNoiseTenths(format, samples.data());
      ++scan->noiseFrames;
    }
    // Caps the count at INT32_MAX frames.
    if (++scan->frames > INT32_MAX) {
      *error = "more than 2147483648 frames";
      return false;
    }
  }
}

}  // namespace

// Checks the options, scans the input once, builds the plan and writes it; it prints the unit
// count on standard output. Every check of the words comes before the scan, so a usage error never
// costs a pass over the input.
int RunPlan(const std::vector<std::string>& args, std::FILE* errors) {
  std::optional<std::string> output, preset, passes, unitFrames;
  bool bothDirections = false, overwrite = false, noOverwrite = false, quiet = false;
  CommandLine line;
  line.Value("-o,--output", &output);
  line.Value("--preset", &preset);
  line.Value("--passes", &passes);
  line.Flag("--both-directions", &bothDirections);
  line.Value("--unit-frames", &unitFrames);
  line.Flag("-y,--overwrite", &overwrite);
  line.Flag("-n,--no-overwrite", &noOverwrite);
  line.Flag("-q,--quiet", &quiet);
  std::vector<std::string> words;
  std::string error;
  switch (line.Parse(args, &words, &error)) {
    case CommandLine::kHelp:
      std::fputs(PlanHelp().c_str(), stdout);
      // Help goes to standard output, and the exit is 0 unless flushing it fails.
      return std::fflush(stdout) == 0 ? kExitDone : kExitIoError;
    case CommandLine::kError:
      return Usage(errors, error);
    case CommandLine::kParsed:
      break;
  }
  if (words.empty()) return Usage(errors, "no INPUT given");
  if (words.size() > 1) return Usage(errors, "unexpected argument '" + words[1] + "' (one INPUT only)");
  const std::string input = words[0];
  // Each unit reads the input again on its own, so it has to be a file.
  if (input == "-") return Usage(errors, "the input must be a file that the units can read again, not standard input");
  if (!output || output->empty() || *output == "-") return Usage(errors, "name the plan's file with -o PLAN.json");
  if (overwrite && noOverwrite) return Usage(errors, "give -y (--overwrite) or -n (--no-overwrite), not both");
  // Without --unit-frames, kDefaultUnitFrames; a given value must lie between 1 and INT32_MAX.
  int64_t frames = kDefaultUnitFrames;
  if (unitFrames) {
    const std::optional<int32_t> value =
        ParseIntegerOption({.name = "--unit-frames", .minimum = 1, .maximum = INT32_MAX}, *unitFrames, &error);
    if (!value) return Usage(errors, error);
    frames = *value;
  }
  // The settings as denoise reads them: the same checks, the same choices.
  std::vector<std::string> settings;
  // The settings words are kept as given and stored in the plan.
  if (preset) settings = {"--preset", *preset};
  if (passes) settings.insert(settings.end(), {"--passes", *passes});
  if (bothDirections) settings.push_back("--both-directions");
  std::vector<std::string> denoiseWords = settings;
  // Checked by denoise's own ParseArgs together with the input and an output name, so the plan
  // refuses exactly what denoise would refuse and gets the same options back.
  denoiseWords.insert(denoiseWords.end(), {input, "-o", "unit.y4m"});
  const std::optional<DenoiseOptions> options = ParseArgs(denoiseWords, &error);
  if (!options) return Usage(errors, error);
  // A non-empty result from ReplacedFile is taken to mean the file exists; this is checked before
  // the scan, so no scan is wasted.
  if (!overwrite && !ReplacedFile(*output).empty()) {
    return Fail(errors, "'" + *output + "' already exists" +
                            (noOverwrite ? " and -n keeps it" : ": give -y (--overwrite) to replace it"));
  }

  // Installed before the scan, so the StopSignal check in ScanInput can see a signal.
  CatchStopSignals();
  std::unique_ptr<FrameSource> source = OpenSource(input, SourceOptions{}, &error);
  if (!source) return Fail(errors, error);
  const std::optional<InputIdentity> identity = IdentifyInput(input, *source, &error);
  if (!identity) return Fail(errors, error);
  // As in denoise: no frames are measured when no noise row is picked, three when the shot runs
  // both directions, and one otherwise.
  const int64_t noiseFrames = options->noisePicked == nullptr ? 0
                              : options->bothDirections       ? kOfflineNoiseFrames
                                                              : kLiveNoiseFrames;
  Scan scan;
  if (!ScanInput(*source, noiseFrames, &scan, &error)) {
    // Some errors already start with the input's name, and this avoids printing it twice.
    return Fail(errors, error.rfind(Name(input) + ": ", 0) == 0 ? error : Name(input) + ": " + error);
  }
  const InputDamage damage = source->Damage();
  // A damaged input is refused, because every unit must decode the same frames on each read.
  if (damage.lost()) {
    return Fail(errors, Name(input) + ": the input is damaged (" + damage.reports.front() +
                            "): units need every frame to decode the same each time");
  }
  if (scan.frames == 0) return Fail(errors, Name(input) + ": no frames");

  Plan plan;
  plan.version = KALVENTO_VERSION;
  plan.input = *identity;
  // Merge reads the input again by this name, from wherever it runs.
  std::error_code failed;
  // Kept as given if it cannot be made absolute.
  const std::filesystem::path absolute = std::filesystem::absolute(input, failed);
  if (!failed) plan.input.path = absolute.lexically_normal().string();
  plan.frames = scan.frames;
  plan.rate = source->info().frameRate;
  plan.settings = settings;
  plan.bothDirections = options->bothDirections;
  if (options->noisePicked != nullptr) {
    // A truncating integer mean: sums of 25, 27 and 28 over three frames give 26.
    plan.noiseTenths = static_cast<int32_t>(scan.noiseFrames > 0 ? scan.noiseSum / scan.noiseFrames : 0);
    plan.chromaTenths = static_cast<int32_t>(scan.noiseFrames > 0 ? scan.chromaSum / scan.noiseFrames : 0);
    // The row for the measured noise sets both the chain and the finish, as one denoise process
    // would pick them.
    const NoiseRow& row = RowForNoise(*options->noisePicked, plan.noiseTenths);
    plan.chain = row.chain;
    plan.finish = row.finish;
    plan.noisePicked = true;
  } else if (passes) {
    plan.chain = *passes;
  } else {
    // Named after the preset, or "default" when no preset was given.
    plan.chain = options->preset.empty() ? "default" : options->preset;
  }
  plan.cuts = scan.cuts;
  plan.unitFrames = frames;
  plan.units = MakeUnits(plan.frames, plan.cuts, frames);
  // "y4m" when the source has a Y4M header and "mkv" otherwise; PlanFromJson accepts only these
  // two.
  plan.unitExtension = source->y4mHeader().empty() ? "mkv" : "y4m";

  OutputFile file;
  const std::string text = WriteJson(PlanToJson(plan));
  // The file is committed only after both the open and the write succeed; any failure stops the
  // chain and reports that step's error.
  if (!file.Open(*output, &error) || !file.Write(text.data(), text.size(), &error) || !file.Commit(&error)) {
    return Fail(errors, error);
  }
  if (!quiet) {
    std::fprintf(errors, "kalvento plan: %lld frames, %zu shots, %zu units of about %lld frames%s: %s\n",
                 static_cast<long long>(plan.frames), plan.cuts.size() + 1, plan.units.size(),
                 static_cast<long long>(frames), plan.noisePicked ? (", passes " + plan.chain).c_str() : "",
                 output->c_str());
  }
  // Only the unit count goes to standard output, while the summary goes to standard error, so
  // scripts can read the count alone.
  std::printf("%zu\n", plan.units.size());
  return std::fflush(stdout) == 0 ? kExitDone : kExitIoError;
}

// Lists the plan's options, then the denoise and merge commands that use the plan, then the exit
// codes.
std::string PlanHelp() {
  return std::string(kPlanUsage) +
         "\n"
         "Splits a run of `kalvento denoise` into units that separate processes denoise one each (an array\n"
         "job's tasks on a cluster, see docs/cluster.md), and that `kalvento merge` joins into the very bytes\n"
         "one process writes. One scan of INPUT with the scene-cut detector and the noise estimate, nothing\n"
         "filtered. PLAN.json records the input's identity (size, modification time, stream header), its\n"
         "frame count and rate, the scene cuts, the passes each shot runs (for live, best and auto the row\n"
         "the noise of the first frames picks, as one process would), the units and this program's version.\n"
         "Prints the number of units on standard output.\n"
         "\n"
         "  --preset NAME          the settings, as for denoise (default: the default preset)\n"
         "  --passes CHAIN         passes, as for denoise\n"
         "  --both-directions      each shot forward and backward, as for denoise\n"
         "  --unit-frames N        about that many frames per unit (default " +
         std::to_string(kDefaultUnitFrames) +
         "): runs of whole shots, never split inside a shot;\n"
         "                         listed longest first so that the longest start first\n"
         "  -y, --overwrite        replace PLAN.json if it exists;  -n, --no-overwrite: never\n"
         "  -q, --quiet            no summary line on standard error\n"
         "\n"
         "Then, for K from 0 to the count less 1 (K also from SLURM_ARRAY_TASK_ID or JOB_COMPLETION_INDEX):\n"
         "  kalvento denoise INPUT --plan PLAN.json --unit K -o DIR/\n"
         "  kalvento merge PLAN.json DIR -o OUTPUT\n"
         "Exit status: 0 done, 1 input or output error, 2 usage error.\n";
}

}  // namespace kalvento::cli
