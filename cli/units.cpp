// SPDX-License-Identifier: LGPL-2.1-or-later
#include "cli/units.h"

#include <cstdlib>
#include <filesystem>

#include "cli/command_line.h"
#include "cli/denoise.h"
#include "cli/json.h"
#include "engine/passes.h"
#include "video/output_file.h"

namespace kalvento::cli {

using namespace kalvento::video;
namespace {

// The format tag written as kalvento_unit. ParseUnitRecord rejects a record that carries any other
// value.
constexpr int64_t kRecordFormat = 1;

// Gives nullopt when the file cannot be opened or a read fails. Appending stops once the text has
// reached 1 MiB, so at most 1 MiB plus one 4096-byte buffer is kept.
std::optional<std::string> ReadSmallFile(const std::string& path) {
  std::FILE* file = OpenInput(path);
  if (file == nullptr) return std::nullopt;
  std::string text;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < (size_t{1} << 20)) {
    text.append(buffer, got);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return text;
}

// Gives -1 for a missing key or for a value that is not a number, so the callers' checks for a
// negative field reject both.
int64_t Number(const Json& json, const char* key) {
  const Json* value = json.Find(key);
  return value != nullptr && value->kind == Json::Kind::kNumber ? value->number : -1;
}

std::string Path(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder) / name).string();
}

// Rows of a statistics file, less its header.
int64_t StatsRows(const std::string& path) {
  std::FILE* file = OpenInput(path);
  if (file == nullptr) return -1;
  int64_t lines = 0;
  char buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    for (size_t i = 0; i < got; ++i) lines += buffer[i] == '\n' ? 1 : 0;
  }
  std::fclose(file);
  return lines - 1;
}

}  // namespace

std::string UnitRecordText(const UnitRecord& record) {
  Json json = Json::Object();
  json.Add("kalvento_unit", Json::Number(kRecordFormat));
  json.Add("unit", Json::Number(record.unit));
  json.Add("first", Json::Number(record.first));
  json.Add("frames", Json::Number(record.frames));
  json.Add("size", Json::Number(record.size));
  json.Add("checksum", Json::String(record.checksum));
  return WriteJson(json);
}

// A JSON parse failure keeps ParseJson's message. A wrong tag, a missing or negative number, or a
// checksum that is not a string all give the same single message.
std::optional<UnitRecord> ParseUnitRecord(const std::string& text, std::string* error) {
  const std::optional<Json> json = ParseJson(text, error);
  if (!json) return std::nullopt;
  UnitRecord record;
  record.unit = Number(*json, "unit");
  record.first = Number(*json, "first");
  record.frames = Number(*json, "frames");
  record.size = Number(*json, "size");
  const Json* checksum = json->Find("checksum");
  if (Number(*json, "kalvento_unit") != kRecordFormat || record.unit < 0 || record.first < 0 || record.frames < 0 ||
      record.size < 0 || checksum == nullptr || checksum->kind != Json::Kind::kString) {
    *error = "not a unit record of this program";
    return std::nullopt;
  }
  record.checksum = checksum->text;
  return record;
}

// The checks follow the order in which RunUnit writes, and the record comes last, so a video
// without a record is an unfinished run. The record must name this unit and its first frame, then
// give its frame count, and only then is the video examined: by size, or by a full read for its
// checksum when verify is set.
std::string UnitFault(const Plan& plan, const std::string& folder, int64_t k, bool verify) {
  const PlanUnit& unit = plan.units[static_cast<size_t>(k)];
  const std::string video = Path(folder, UnitVideoName(plan, k));
  std::error_code failed;
  const bool haveVideo = std::filesystem::is_regular_file(video, failed);
  const std::optional<std::string> text = ReadSmallFile(Path(folder, UnitRecordName(k)));
  if (!text) return haveVideo ? "not finished (its video has no record)" : "missing";
  std::string error;
  const std::optional<UnitRecord> record = ParseUnitRecord(*text, &error);
  if (!record) return "its record " + UnitRecordName(k) + " is damaged (" + error + ")";
  if (record->unit != k || record->first != unit.first) return "its record is of another unit or plan";
  if (record->frames != unit.frames) {
    return "short: " + std::to_string(record->frames) + " frames of " + std::to_string(unit.frames);
  }
  if (!haveVideo) return "its video " + UnitVideoName(plan, k) + " is missing";
  if (!verify) {
    const std::uintmax_t size = std::filesystem::file_size(video, failed);
    if (failed || static_cast<int64_t>(size) != record->size) return "its video is not the size its record gives";
    return "";
  }
  int64_t size = 0;
  const std::optional<std::string> checksum = FileChecksum(video, &size);
  if (!checksum) return "its video cannot be read";
  if (size != record->size || *checksum != record->checksum) return "its video does not match its record's checksum";
  return "";
}

// A set given wins. Otherwise the first variable that is set and not empty decides, so a bad
// SLURM_ARRAY_TASK_ID fails without JOB_COMPLETION_INDEX being tried. Values are parsed as 32-bit
// whole numbers.
std::optional<int64_t> UnitIndex(std::optional<int64_t> given, std::string* error) {
  if (given) return given;
  for (const char* name : {"SLURM_ARRAY_TASK_ID", "JOB_COMPLETION_INDEX"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    const std::optional<int32_t> index = ParseWholeNumber(value);
    if (!index || *index < 0) {
      *error = std::string(name) + " is '" + value + "', not a unit's index";
      return std::nullopt;
    }
    return *index;
  }
  *error = "give --unit K, or run as an array task (SLURM_ARRAY_TASK_ID or JOB_COMPLETION_INDEX)";
  return std::nullopt;
}

// Goes in order: the index, the plan and its version, the index against the plan, the folder, the
// input against the plan's identity, then the run, and the record last. A bad index is a usage
// error; every other failure is an I/O error.
int RunUnit(const DenoiseOptions& given, std::FILE* errors) {
  auto fail = [&](int status, const std::string& message) {
    std::fprintf(errors, "kalvento denoise: %s\n", message.c_str());
    return status;
  };
  std::string error;
  const std::optional<int64_t> k = UnitIndex(given.unit, &error);
  if (!k) return fail(kExitUsage, error);
  const std::optional<Plan> plan = ReadPlan(given.plan, &error);
  if (!plan) return fail(kExitIoError, error);
  if (const std::string mismatch = VersionMismatch(*plan); !mismatch.empty()) return fail(kExitIoError, mismatch);
  if (*k >= static_cast<int64_t>(plan->units.size())) {
    return fail(kExitUsage, "unit " + std::to_string(*k) + " is not in the plan: it has " +
                                std::to_string(plan->units.size()) + " units, 0 to " +
                                std::to_string(plan->units.size() - 1));
  }
  const PlanUnit& unit = plan->units[static_cast<size_t>(*k)];
  const std::string folder = given.output;
  std::error_code failed;
  std::filesystem::create_directories(folder, failed);
  if (!std::filesystem::is_directory(folder, failed)) {
    return fail(kExitIoError, "'" + folder + "' is not a folder for the units (-o DIR/)");
  }
  {
    // The source lives only in this block, so it is destroyed before the denoise run opens the
    // input again.
    std::unique_ptr<FrameSource> source = OpenSource(given.input, SourceOptions{}, &error);
    if (!source) return fail(kExitIoError, error);
    const std::optional<InputIdentity> identity = IdentifyInput(given.input, *source, &error);
    if (!identity) return fail(kExitIoError, error);
    if (const std::string change = IdentityChange(plan->input, *identity); !change.empty()) {
      return fail(kExitIoError,
                  given.input + " is not the input the plan was made for: " + change + "; make the plan again");
    }
  }
  // Without verify only the video's size is checked, so a rerun passes over a complete unit
  // without reading its video.
  if (UnitFault(*plan, folder, *k, false).empty()) {
    if (!given.quiet)
      std::fprintf(errors, "kalvento denoise: unit %lld is complete; nothing to do\n", static_cast<long long>(*k));
    return kExitDone;
  }

  const std::string video = Path(folder, UnitVideoName(*plan, *k));
  const std::string stats = Path(folder, UnitStatsName(*k));
  // The plan's settings come first, then this unit's input, outputs and frames. The range is
  // inclusive, so a first frame of 120 and 40 frames give 120 to 159.
  std::vector<std::string> words = plan->settings;
  words.insert(words.end(), {given.input, "-o", video, "-y", "--stats", stats, "--frames",
                             FrameRangeText({unit.first, unit.first + unit.frames - 1})});
  std::optional<DenoiseOptions> options = ParseArgs(words, &error);
  if (!options) return fail(kExitIoError, "the plan's settings: " + error);
  // Where the plan picked the noise row, the passes come from the plan's chain instead of the
  // parsed settings. finishNoise is set from the plan's tenths only when plan->finish is set.
  if (plan->noisePicked) {
    // The row the whole file's first frames picked, not this unit's.
    std::optional<std::vector<Stage>> stages = ParseChain(plan->chain, &error);
    if (!stages) return fail(kExitIoError, "the plan's passes: " + error);
    options->stages = std::move(*stages);
    options->noisePicked = nullptr;
    if (plan->finish) options->finishNoise = ShotNoise{plan->noiseTenths, plan->chromaTenths};
  }
  // The engine and quiet come from this invocation, not from the plan.
  options->engine = given.engine;
  options->quiet = given.quiet;
  // A record of another run must not vouch for the frames about to be written.
  std::filesystem::remove(Path(folder, UnitRecordName(*k)), failed);
  const int status = RunDenoiseOptions(*options, errors);
  // A failed run returns its own status and leaves no record, so UnitFault still reports the unit
  // as unfinished or missing.
  if (status != kExitDone) return status;

  UnitRecord record;
  record.unit = *k;
  record.first = unit.first;
  // The count comes from the stats rows actually written, not from the plan, so an input that ends
  // early shows up here. For example, a 40-frame unit whose input stops after 12 frames counts 12
  // and fails below without a record.
  record.frames = StatsRows(stats);
  const std::optional<std::string> checksum = FileChecksum(video, &record.size);
  if (!checksum) return fail(kExitIoError, "cannot read back '" + video + "'");
  record.checksum = *checksum;
  if (record.frames != unit.frames) {
    return fail(kExitIoError, "unit " + std::to_string(*k) + " has " + std::to_string(record.frames) + " frames of " +
                                  std::to_string(unit.frames) + ": the input ended early");
  }
  // The record is written last, after the video and statistics, because its presence is what
  // UnitFault takes as the unit being complete.
  OutputFile file;
  const std::string text = UnitRecordText(record);
  if (!file.Open(Path(folder, UnitRecordName(*k)), &error) || !file.Write(text.data(), text.size(), &error) ||
      !file.Commit(&error)) {
    return fail(kExitIoError, error);
  }
  return kExitDone;
}

}  // namespace kalvento::cli
