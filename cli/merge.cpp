// SPDX-License-Identifier: LGPL-2.1-or-later
#include "cli/merge.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include "cli/command_line.h"
#include "cli/denoise_options.h"
#include "cli/plan.h"
#include "cli/progress.h"
#include "cli/stats.h"
#include "cli/units.h"
#include "video/frame_io.h"
#include "video/output_file.h"
#include "video/stop_signal.h"

namespace kalvento::cli {

using namespace kalvento::video;
namespace {

constexpr char kMergeUsage[] =
    "usage: kalvento merge PLAN.json DIR -o OUTPUT [--stats FILE.csv] [--codec NAME] [--crf N | --bitrate RATE]\n"
    "                      [--encoder-option KEY=VALUE ...] [--pix-fmt NAME] [--format NAME] [-y | -n]\n"
    "                      [--no-autorotate] [--quiet]\n"
    "       kalvento merge PLAN.json DIR --missing\n";

// Joins with std::filesystem, so the platform's separator is used and a folder that already ends
// in a separator gets no second one; every unit file is looked up in DIR through this.
std::string Path(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder) / name).string();
}

// Reads a whole file into memory in 64 KiB chunks. It returns nullopt when OpenInput gives null or
// a read error occurs. An empty file gives an empty string, not nullopt.
std::optional<std::string> ReadText(const std::string& path) {
  std::FILE* file = OpenInput(path);
  if (file == nullptr) return std::nullopt;
  std::string text;
  char buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  // Checked before fclose, because the stream cannot be queried once it is closed.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return text;
}

// "3,5,7-9": indices as Slurm's --array takes them.
std::string ArrayList(const std::vector<int64_t>& indices) {
  std::string text;
  // Folds each run of consecutive values into one item, so the input must be sorted ascending. For
  // example, {3, 5, 7, 8, 9} gives "3", then "3,5", then "3,5,7-9". An empty vector gives an empty
  // string.
  for (size_t i = 0; i < indices.size();) {
    size_t j = i;
    while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1) ++j;
    if (!text.empty()) text += ',';
    text += std::to_string(indices[i]);
    if (j > i) {
      // A run of only two values is written with a comma rather than a range: {7, 8} gives "7,8".
      text += j == i + 1 ? ',' : '-';
      text += std::to_string(indices[j]);
    }
    // Jumps past the whole run just written.
    i = j + 1;
  }
  return text;
}

// Holds one plan's units and the merge options; RunMerge calls either Missing or Run once on a
// fresh instance.
class Merger {
 public:
  // plan_ is kept as a reference, so the Plan passed in must outlive this object; the error stream
  // is borrowed, not closed.
  Merger(const Plan& plan, std::string folder, DenoiseOptions options, std::FILE* errors)
      : plan_(plan), folder_(std::move(folder)), options_(std::move(options)), errors_(errors) {}

  // --missing: the units not complete (by their records and the sizes of their videos),
  // as a list for --array; exit status 0 when there are none.
  int Missing() {
    std::vector<int64_t> faulty;
    for (size_t k = 0; k < plan_.units.size(); ++k) {
      // The false flag asks UnitFault for the cheaper check (records and video sizes); Run passes
      // true for the full one, which per the help also covers frame count and checksum. A
      // non-empty result means the unit is not complete.
      if (!UnitFault(plan_, folder_, static_cast<int64_t>(k), false).empty()) faulty.push_back(static_cast<int64_t>(k));
    }
    // The list is printed even when it is empty, giving a blank line.
    std::printf("%s\n", ArrayList(faulty).c_str());
    // A failed flush is reported as an error, so a truncated list never comes with a success
    // status.
    if (std::fflush(stdout) != 0) return kExitIoError;
    // Any incomplete unit gives the I/O status (1), so a script can rerun the listed units until
    // this returns 0.
    return faulty.empty() ? kExitDone : kExitIoError;
  }

  // Checks every unit, refuses to replace existing files, and merges the statistics. Only after
  // all of these succeed does Join read and encode any video.
  int Run() {
    // The units in the order of their frames.
    std::vector<int64_t> order(plan_.units.size());
    // Sorts indices by each unit's first frame. For example, units with firsts {200, 0, 100} give
    // the order {1, 2, 0}. std::sort is not stable, so units with equal firsts come out in no
    // fixed order.
    for (size_t k = 0; k < order.size(); ++k) order[k] = static_cast<int64_t>(k);
    std::sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
      return plan_.units[static_cast<size_t>(a)].first < plan_.units[static_cast<size_t>(b)].first;
    });
    std::vector<int64_t> faulty;
    for (const int64_t k : order) {
      // Every unit is checked before any fails the run, so one pass names all the incomplete
      // units.
      const std::string fault = UnitFault(plan_, folder_, k, true);
      if (fault.empty()) continue;
      const PlanUnit& unit = plan_.units[static_cast<size_t>(k)];
      // The range printed is inclusive: first 100 with 50 frames prints "frames 100-149".
      std::fprintf(errors_, "kalvento merge: unit %lld (frames %lld-%lld): %s\n", static_cast<long long>(k),
                   static_cast<long long>(unit.first), static_cast<long long>(unit.first + unit.frames - 1),
                   fault.c_str());
      faulty.push_back(k);
    }
    if (!faulty.empty()) {
      // The units were collected in frame order; sorting them back into index order lets ArrayList
      // fold them into ranges.
      std::sort(faulty.begin(), faulty.end());
      std::fprintf(errors_,
                   "kalvento merge: %zu of %zu units are not complete; run them again, e.g. sbatch --array=%s ...\n",
                   faulty.size(), plan_.units.size(), ArrayList(faulty).c_str());
      std::printf("%s\n", ArrayList(faulty).c_str());
      // The flush result is ignored here, because the exit status already reports failure.
      std::fflush(stdout);
      return kExitIoError;
    }
    // This is checked before any frame is read, so a refusal costs no decoding or encoding.
    if (!options_.overwrite) {
      // Both the video output and the statistics file are checked; an empty stats path means no
      // --stats was given.
      for (const std::string* path : {&options_.output, &options_.stats}) {
        if (path->empty()) continue;
        // A non-empty result names the file that would be replaced; it is quoted in the message.
        std::string replaced = ReplacedFile(*path);
        if (replaced.empty()) continue;
        replaced.insert(0, 1, '\'');
        replaced += options_.noOverwrite ? "' already exists and -n keeps it"
                                         : "' already exists: give -y (--overwrite) to replace it";
        // Stops at the first file that would be replaced.
        return Fail(replaced);
      }
    }
    // Stays empty when no --stats is given; Join then writes no statistics file.
    std::string stats;
    if (!options_.stats.empty()) {
      std::vector<std::string> rows;
      std::vector<int64_t> firsts;
      // Rows are read in frame order, because MergeStats numbers them by `firsts` in that same
      // order.
      for (const int64_t k : order) {
        const std::optional<std::string> text = ReadText(Path(folder_, UnitStatsName(k)));
        // A missing statistics file stops the merge before any video is written.
        if (!text) return Fail("unit " + std::to_string(k) + " has no statistics (" + UnitStatsName(k) + ")");
        rows.push_back(*text);
        firsts.push_back(plan_.units[static_cast<size_t>(k)].first);
      }
      std::string error;
      // MergeStats signals failure only through `error`.
      stats = MergeStats(rows, firsts, &error);
      if (!error.empty()) return Fail(error);
    }
    return Join(order, stats);
  }

 private:
  // Returns the I/O status so that callers can write `return Fail(...)`.
  int Fail(const std::string& message) {
    std::fprintf(errors_, "kalvento merge: %s\n", message.c_str());
    return kExitIoError;
  }

  // Each frame of the input, its samples from its unit, into one output.
  int Join(const std::vector<int64_t>& order, const std::string& stats) {
    SourceOptions sourceOptions;
    // The input's other streams are kept unless the output is Y4M.
    sourceOptions.keepOtherStreams = !IsY4mName(options_.output);
    std::string error;
    // The plan's input is opened again for each frame's extras. Its samples are read into
    // `discard` and replaced by the unit's samples.
    std::unique_ptr<FrameSource> source = OpenSource(options_.input, sourceOptions, &error);
    if (!source) return Fail(error);
    const std::optional<InputIdentity> identity = IdentifyInput(options_.input, *source, &error);
    if (!identity) return Fail(error);
    // A non-empty result describes how the input differs from the one recorded in the plan.
    // Merging against another input would pair unit frames with the wrong timestamps and streams.
    if (const std::string change = IdentityChange(plan_.input, *identity); !change.empty()) {
      return Fail(options_.input + " is not the input the plan was made for: " + change);
    }
    SinkOptions sinkOptions;
    sinkOptions.codec = options_.codec;
    sinkOptions.crf = options_.crf;
    sinkOptions.bitrate = options_.bitrate;
    sinkOptions.encoderOptions = options_.encoderOptions;
    sinkOptions.pixelFormat = options_.pixelFormat;
    sinkOptions.container = options_.container;
    sinkOptions.autorotate = options_.autorotate;
    // A null notes stream is how --quiet silences the sink's notes.
    sinkOptions.notes = options_.quiet ? nullptr : errors_;
    bool refused = false;
    // OpenSink sets this flag when it refuses an option, which turns the failure into a usage
    // error (status 2) instead of an I/O error.
    sinkOptions.optionRefused = &refused;
    std::unique_ptr<FrameSink> sink = OpenSink(options_.output, *source, sinkOptions, &error);
    if (!sink) {
      std::fprintf(errors_, "kalvento merge: %s\n", error.c_str());
      return refused ? kExitUsage : kExitIoError;
    }
    const SampleLayout& format = source->format();
    // One frame's bytes in the input's layout; each unit must match that layout, so the buffers
    // are sized once.
    std::vector<uint8_t> samples(static_cast<size_t>(format.FrameBytes()));
    std::vector<uint8_t> discard(samples.size());
    // Counts frames across all units, which makes it the frame number in the whole input. After
    // the loop it is the total written.
    int64_t index = 0;
    // Units are consumed back to back against the input's next frames. Only the order of the
    // units' first frames is used here, not the first values themselves.
    for (const int64_t k : order) {
      const PlanUnit& unit = plan_.units[static_cast<size_t>(k)];
      const std::string path = Path(folder_, UnitVideoName(plan_, k));
      // Default options: only the unit's video frames are needed.
      std::unique_ptr<FrameSource> part = OpenSource(path, SourceOptions{}, &error);
      if (!part) return Fail(error);
      // The sink was opened for the input's layout, so a unit stored in any other layout is
      // refused.
      if (!part->format().SameLayout(format)) {
        return Fail(path + ": its frames are " + part->format().Describe() + ", the input's " + format.Describe());
      }
      for (int64_t i = 0; i < unit.frames; ++i, ++index) {
        FrameExtras extras, unitExtras;
        const FrameSource::Result got = source->Read(discard.data(), &extras, &error);
        // The stop signal is checked after each input frame. On an interrupt, Finish is never
        // called, which the message reports as the output not being written.
        if (StopSignal() != 0) return Fail("interrupted; '" + options_.output + "' is not written");
        // kEnd here means the input is shorter than the plan's units; any other result carries the
        // reader's error.
        if (got != FrameSource::kFrame) {
          return Fail(options_.input + ": " +
                      (got == FrameSource::kEnd ? "ends at frame " + std::to_string(index) : error));
        }
        // The unit's own extras are read but not used; timestamps and frame data come from the
        // input's extras.
        if (part->Read(samples.data(), &unitExtras, &error) != FrameSource::kFrame) {
          return Fail(path + ": ends at its frame " + std::to_string(i) + " of " + std::to_string(unit.frames));
        }
        if (!sink->Write(samples.data(), extras, &error)) return Fail(error);
      }
      FrameExtras extras;
      // After its planned frames, a unit must report kEnd; anything else fails the merge.
      if (part->Read(samples.data(), &extras, &error) != FrameSource::kEnd) {
        return Fail(path + ": more frames than the plan's " + std::to_string(unit.frames));
      }
    }
    FrameExtras extras;
    // The input, too, must end exactly where the last unit does.
    if (source->Read(discard.data(), &extras, &error) != FrameSource::kEnd) {
      return Fail(options_.input + ": more frames than the plan's " + std::to_string(plan_.frames));
    }
    // The statistics are written before the video is finished, but they are committed only after
    // Finish succeeds. The statistics file therefore appears only beside a finished video.
    OutputFile statsFile;
    if (!options_.stats.empty() &&
        (!statsFile.Open(options_.stats, &error) || !statsFile.Write(stats.data(), stats.size(), &error))) {
      return Fail(error);
    }
    if (!sink->Finish(&error)) return Fail(error);
    if (!options_.stats.empty() && !statsFile.Commit(&error)) return Fail(error);
    if (!options_.quiet) {
      std::fprintf(errors_, "kalvento merge: %lld frames from %zu units: %s\n", static_cast<long long>(index),
                   plan_.units.size(), options_.output.c_str());
    }
    return kExitDone;
  }

  // Borrowed from RunMerge, which keeps the Plan alive for the whole call.
  const Plan& plan_;
  std::string folder_;
  DenoiseOptions options_;
  std::FILE* errors_;
};

}  // namespace

std::string MergeStats(const std::vector<std::string>& rows, const std::vector<int64_t>& firsts, std::string* error) {
  // Every unit's header the same: with the row column where a chain preset picked rows.
  const std::string header =
      !rows.empty() && rows.front().rfind(StatsHeader(true), 0) == 0 ? StatsHeader(true) : StatsHeader();
  // The header is chosen from the first unit alone, and every unit must begin with exactly that
  // line. The check compares the line including its newline, so a unit with the other header
  // variant is refused.
  std::string merged = header;
  // No rows give just the header.
  for (size_t u = 0; u < rows.size(); ++u) {
    const std::string& text = rows[u];
    size_t pos = text.find('\n');
    if (pos == std::string::npos || text.compare(0, pos + 1, header) != 0) {
      *error = "the statistics of the unit at frame " + std::to_string(firsts[u]) + " have no header";
      return "";
    }
    ++pos;
    bool firstRow = true;
    // Each row must end in a newline, so a final line without one counts as a broken row.
    while (pos < text.size()) {
      const size_t end = text.find('\n', pos);
      const size_t comma = text.find(',', pos);
      // The comma search can run past the row's end, so a comma beyond `end` means the row has no
      // comma of its own.
      if (end == std::string::npos || comma == std::string::npos || comma > end) {
        *error = "the statistics of the unit at frame " + std::to_string(firsts[u]) + " end in a broken row";
        return "";
      }
      // Rows carry frame numbers counted from the unit's first frame; a non-numeric first field is
      // refused.
      const std::optional<int32_t> frame = ParseWholeNumber(text.substr(pos, comma - pos));
      if (!frame) {
        *error = "the statistics of the unit at frame " + std::to_string(firsts[u]) + " have a row without a frame";
        return "";
      }
      // Keeps everything after the frame number, leading comma included, without the newline.
      std::string rest = text.substr(comma, end - comma);  // ",mode,restarted,scene_cut,luma_change"
      // Only the first row of a unit that does not start the file is changed.
      if (firstRow && firsts[u] > 0) {
        // Its first frame is a cut of the whole file, where the unit saw a first frame.
        size_t field = 0;
        // Finds the third comma of `rest`, the one before the fourth column. Because `rest` starts
        // with a comma, ",x,0,0,12" gives commas at 0, 2 and 4, so `field` is 4.
        for (int i = 0; i < 3 && field != std::string::npos; ++i) field = rest.find(',', field + (i > 0 ? 1 : 0));
        // Only a lone '0' in that column becomes '1'; in the example, ",x,0,0,12" becomes
        // ",x,0,1,12". Any other value is left as it is.
        if (field != std::string::npos && field + 2 < rest.size() && rest[field + 1] == '0' && rest[field + 2] == ',') {
          rest[field + 1] = '1';
        }
      }
      // Renumbers the row: a unit starting at frame 1000 turns its row 0 into 1000.
      merged += std::to_string(firsts[u] + *frame) + rest + "\n";
      firstRow = false;
      pos = end + 1;
    }
  }
  return merged;
}

int RunMerge(const std::vector<std::string>& args, std::FILE* errors) {
  std::optional<std::string> output, stats, codec, crf, bitrate, pixelFormat, container;
  std::vector<std::string> encoderOptions;
  bool overwrite = false, noOverwrite = false, noAutorotate = false, quiet = false, missing = false;
  CommandLine line;
  line.Flag("--missing", &missing);
  line.Value("-o,--output", &output);
  line.Value("--stats", &stats);
  line.Value("--codec", &codec);
  line.Value("--crf", &crf);
  line.Value("--bitrate", &bitrate);
  line.Values("--encoder-option", &encoderOptions);
  line.Value("--pix-fmt", &pixelFormat);
  line.Value("--format", &container);
  line.Flag("-y,--overwrite", &overwrite);
  line.Flag("-n,--no-overwrite", &noOverwrite);
  line.Flag("--no-autorotate", &noAutorotate);
  line.Flag("-q,--quiet", &quiet);
  std::vector<std::string> words;
  std::string error;
  auto usage = [&](const std::string& message) {
    std::fprintf(errors, "kalvento merge: %s\n%s", message.c_str(), kMergeUsage);
    return kExitUsage;
  };
  switch (line.Parse(args, &words, &error)) {
    case CommandLine::kHelp:
      std::fputs(MergeHelp().c_str(), stdout);
      return std::fflush(stdout) == 0 ? kExitDone : kExitIoError;
    case CommandLine::kError:
      return usage(error);
    case CommandLine::kParsed:
      break;
  }
  // Exactly two positional words are taken: the plan and the folder.
  if (words.size() < 2) return usage("give the plan and the units' folder: kalvento merge PLAN.json DIR -o OUTPUT");
  if (words.size() > 2) return usage("unexpected argument '" + words[2] + "'");
  // --missing needs no output; every other run does.
  if (!missing && (!output || output->empty())) return usage("no output given: use -o OUTPUT");
  const std::optional<Plan> plan = ReadPlan(words[0], &error);
  if (!plan) {
    std::fprintf(errors, "kalvento merge: %s\n", error.c_str());
    return kExitIoError;
  }
  if (const std::string mismatch = VersionMismatch(*plan); !mismatch.empty()) {
    std::fprintf(errors, "kalvento merge: %s\n", mismatch.c_str());
    return kExitIoError;
  }
  // --missing uses default options, so output options given with it are not checked.
  if (missing) return Merger(*plan, words[1], DenoiseOptions(), errors).Missing();
  // The output's options as denoise reads them.
  std::vector<std::string> denoiseWords = plan->settings;
  // Rebuilds a denoise command line: the plan's settings, the recorded input, -o OUTPUT, then
  // merge's own options. ParseArgs thus validates and combines them exactly as denoise would, with
  // merge's options placed after the plan's settings.
  denoiseWords.insert(denoiseWords.end(), {plan->input.path, "-o", *output});
  for (const auto& [name, value] :
       {std::pair("--stats", &stats), std::pair("--codec", &codec), std::pair("--crf", &crf),
        std::pair("--bitrate", &bitrate), std::pair("--pix-fmt", &pixelFormat), std::pair("--format", &container)}) {
    // Only options that were given are passed on.
    if (*value) denoiseWords.insert(denoiseWords.end(), {name, **value});
  }
  for (const std::string& option : encoderOptions)
    denoiseWords.insert(denoiseWords.end(), {"--encoder-option", option});
  if (overwrite) denoiseWords.push_back("-y");
  if (noOverwrite) denoiseWords.push_back("-n");
  if (noAutorotate) denoiseWords.push_back("--no-autorotate");
  std::optional<DenoiseOptions> options = ParseArgs(denoiseWords, &error);
  if (!options) return usage(error);
  for (const std::string* path : {&options->output, &options->stats}) {
    std::error_code ignored;
    // equivalent reports an error (for example, a file that does not exist yet) through `ignored`
    // and returns false, so only an existing path that is the input itself is refused; "-"
    // (standard output) is skipped.
    if (!path->empty() && *path != "-" && std::filesystem::equivalent(*path, plan->input.path, ignored)) {
      return usage("the output '" + *path + "' is the plan's input; write to another file");
    }
  }
  // Quiet is not a denoise word and is set after parsing.
  options->quiet = quiet;
  if (options->output == "-" && IsTerminal(stdout)) return usage("will not write video to a terminal");
  // Signal handling is installed before Run, so the StopSignal checks inside Join can see an
  // interrupt.
  CatchStopSignals();
  return Merger(*plan, words[1], std::move(*options), errors).Run();
}

std::string MergeHelp() {
  return std::string(kMergeUsage) +
         "\n"
         "Joins the units of PLAN.json (kalvento plan) that `kalvento denoise INPUT --plan PLAN.json --unit K\n"
         "-o DIR/` wrote into DIR. Every unit is checked first (its record, frame count and checksum); when\n"
         "any is missing, short or damaged, each is named, the list of their indices is printed on standard\n"
         "output for sbatch --array=LIST, and nothing is written (exit status 1). Otherwise the plan's input\n"
         "is read once more for its timestamps, audio, subtitles, chapters and metadata, and the units' frames\n"
         "are encoded once into OUTPUT's container: the same bytes as one `kalvento denoise INPUT -o OUTPUT`\n"
         "with the plan's settings. --stats FILE.csv joins the units' statistics, numbered by the frames of\n"
         "the whole input. The encoder options are denoise's (kalvento denoise --help).\n"
         "--missing only lists the units that are not complete (by their records and the sizes of their\n"
         "videos), as above, and exits with 0 when there are none.\n"
         "Exit status: 0 done, 1 a unit is not complete, or an input or output error, 2 usage error.\n";
}

}  // namespace kalvento::cli
