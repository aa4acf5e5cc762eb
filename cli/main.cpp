// SPDX-License-Identifier: LGPL-2.1-or-later
// kalvento: the command-line program. It is a host like any other: it reaches the filter
// only through the table returned by GetFilterTable, built in or loaded with --plugin.
#include <kalvento_version.h>  // generated from the project's version

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli/command_line.h"
#include "cli/denoise.h"
#include "cli/engine_options.h"
#include "cli/merge.h"
#include "cli/metrics.h"
#include "cli/plan.h"
#include "cli/progress.h"
#include "cli/sample_clip.h"
#include "host/filter_module.h"
#include "host/replay.h"
#include "host/text.h"
#include "video/media.h"
#include "video/output_file.h"

namespace {

using kalvento::FilterTable;
using kalvento::cli::CommandLine;
using kalvento::cli::IsTerminal;
using kalvento::cli::kExitDone;
using kalvento::cli::kExitIoError;
using kalvento::cli::kExitUsage;
using kalvento::host::FilterModule;

// The general usage: help prints it to standard output. With no command or an unknown one, it goes
// to standard error with the usage status.
constexpr const char kUsage[] =
    "usage: kalvento COMMAND [ARGS]\n"
    "\n"
    "Kalvento is a recursive temporal video denoiser. Commands:\n"
    "  denoise INPUT -o OUTPUT [--preset NAME] [SETTINGS] [--preview FILE.png] [--stats FILE.csv] ...\n"
    "                               denoise a video: Y4M, or any file FFmpeg reads in builds with it;\n"
    "                               - is standard input or output (Y4M)\n"
    "  plan INPUT -o PLAN.json [--preset NAME | --passes CHAIN] [--unit-frames N]\n"
    "                               split a run into units of whole shots for separate processes\n"
    "                               (then denoise INPUT --plan PLAN.json --unit K -o DIR/ for each K)\n"
    "  merge PLAN.json DIR -o OUTPUT [encoder options]\n"
    "                               join the units into the output one denoise run writes\n"
    "  compare REFERENCE TEST [--per-frame] [--plot FILE.png [--plot-ref UNFILTERED]]\n"
    "                               PSNR of Y and of Cb/Cr, SSIM of Y between two clips\n"
    "  sample -o NOISY [--clean CLEAN] [--frames N] [--seed S]\n"
    "                               write a synthetic noisy 720 x 480 clip (and its clean original)\n"
    "  info [--plugin MODULE]       the filter's name, information text and settings\n"
    "  replay SCRIPT --in FRAMES --out FRAMES [--log FILE] [--plugin MODULE]\n"
    "                               play a scripted host session against the filter\n"
    "  version                      the program's version (also --version)\n"
    "  help [COMMAND]               this text, or a command's options in full (also COMMAND --help)\n"
    "\n"
    "Options: -oFILE and -o FILE, --name=VALUE and --name VALUE are the same; -- ends the options\n"
    "(a file named -x: -- -x); an option given twice is an error.\n"
    "Exit status: 0 done, 1 input or output error, 2 usage error (denoise: 3 the input was damaged).\n"
    "Examples:\n"
    "  kalvento denoise capture.mkv -o clean.mkv --preview before-after.png\n"
    "  ffmpeg -i in.mp4 -f yuv4mpegpipe - | kalvento denoise - -o - | ffmpeg -i - out.mkv\n";

// Each command's full text is returned by HelpOf and printed for "help COMMAND" and "COMMAND
// --help".
constexpr const char kInfoHelp[] =
    "usage: kalvento info [--plugin MODULE]\n"
    "\n"
    "Prints the filter's name, its information text and every setting (track bars and check box) with\n"
    "its label as the host shows it (decoded from Shift-JIS to UTF-8), default and range.\n"
    "--plugin MODULE asks a filter module (kalvento.so, or kalvento.dll with kalvento.exe) instead of\n"
    "the built-in filter.\n"
    "Exit status: 0 done, 1 the module cannot be loaded, 2 usage error.\n";

constexpr const char kReplayHelp[] =
    "usage: kalvento replay SCRIPT --in FRAMES --out FRAMES [--log FILE] [--plugin MODULE] [--threads N]\n"
    "                       [--cpu LEVEL]\n"
    "\n"
    "Plays the host's part of an editing session from SCRIPT, one command a line:\n"
    "  size W H [P]  set NAME VALUE  status I FLAGS  query I ANSWER  frame I  message N  init  exit\n"
    "(# starts a comment). FRAMES are raw little-endian int16 y cb cr triples, pitch x height pixels\n"
    "each; - is standard input or output. --log FILE writes one line per host-service call (read I,\n"
    "query I ANSWER, write I FLAGS). --plugin MODULE loads the filter from a module. --threads and\n"
    "--cpu as for denoise (the output is the same bytes whatever they are).\n"
    "Exit status: 0 the script ran to its end, 1 input or output error, 2 script or usage error.\n";

constexpr const char kVersionHelp[] =
    "usage: kalvento version (or kalvento --version)\n"
    "\n"
    "Prints the program's version, the built-in filter's information text and whether this build\n"
    "reads and writes media files through FFmpeg (its media module found and loaded) or Y4M only,\n"
    "and why.\n";

constexpr const char kHelpHelp[] =
    "usage: kalvento help [COMMAND]\n"
    "\n"
    "Without COMMAND, the list of commands; with one, that command's options in full (the same as\n"
    "kalvento COMMAND --help). Commands: denoise plan merge compare sample info replay version help.\n";

// The filter table's strings are Shift-JIS. A null pointer shows "(none)" and a string that does
// not decode shows "(not Shift-JIS)", so a bad table still prints.
std::string Text(const char* shiftJis) {
  if (shiftJis == nullptr) return "(none)";
  const auto decoded = kalvento::host::ShiftJisToUtf8(shiftJis);
  return decoded ? *decoded : std::string("(not Shift-JIS)");
}

// `text` to standard output; a failed write (a full disk, /dev/full) is an error, said.
int Print(const char* command, const std::string& text) {
  std::string error;
  if (kalvento::video::WriteText(stdout, text, &error)) return kExitDone;
  std::fprintf(stderr, "kalvento %s: %s\n", command, error.c_str());
  return kExitIoError;
}

// The message goes to standard error prefixed with the command, then the usage line if one is
// given. It always returns the usage status, so callers return it directly.
int Usage(const char* command, const std::string& message, const char* usageLine = nullptr) {
  std::fprintf(stderr, "kalvento %s: %s\n", command, message.c_str());
  if (usageLine != nullptr) std::fprintf(stderr, "%s", usageLine);
  return kExitUsage;
}

// The help of `command`, or nothing for an unknown one.
std::optional<std::string> HelpOf(const std::string& command) {
  // The help of denoise, plan, merge, compare and sample comes from their own modules; the rest
  // are the constants above.
  if (command == "denoise") return kalvento::cli::DenoiseHelp();
  if (command == "plan") return kalvento::cli::PlanHelp();
  if (command == "merge") return kalvento::cli::MergeHelp();
  if (command == "compare") return kalvento::cli::CompareHelp();
  if (command == "sample") return kalvento::cli::SampleHelp();
  if (command == "info") return std::string(kInfoHelp);
  if (command == "replay") return std::string(kReplayHelp);
  if (command == "version") return std::string(kVersionHelp);
  if (command == "help") return std::string(kHelpHelp);
  return std::nullopt;
}

// A command that takes no options of its own beyond --help (help, version): its words.
std::optional<std::vector<std::string>> PlainWords(const char* command, const std::vector<std::string>& args,
                                                   int* status) {
  // The CommandLine registers no values of its own. Its three outcomes map to help printed, a
  // usage error, or the plain words returned.
  CommandLine line;
  std::vector<std::string> words;
  std::string error;
  switch (line.Parse(args, &words, &error)) {
    case CommandLine::kHelp:
      *status = Print(command, *HelpOf(command));
      return std::nullopt;
    case CommandLine::kError:
      *status = Usage(command, error);
      return std::nullopt;
    case CommandLine::kParsed:
      break;
  }
  return words;
}

int RunHelp(const std::vector<std::string>& args) {
  int status = kExitDone;
  // `status` is set only when PlainWords returns nullopt, and is then the exit status.
  const auto words = PlainWords("help", args, &status);
  if (!words) return status;
  // With no COMMAND, the general usage goes to standard output with status done, unlike the usage
  // error of a bare "kalvento".
  if (words->empty()) return Print("help", kUsage);
  if (words->size() > 1) return Usage("help", "give one COMMAND (got " + std::to_string(words->size()) + ")");
  const std::optional<std::string> text = HelpOf((*words)[0]);
  if (!text) {
    return Usage("help", "unknown command '" + (*words)[0] +
                             "' (commands: denoise plan merge compare sample info replay version help)");
  }
  return Print("help", *text);
}

int RunVersion(const std::vector<std::string>& args) {
  int status = kExitDone;
  const auto words = PlainWords("version", args, &status);
  if (!words) return status;
  if (!words->empty()) return Usage("version", "unexpected argument '" + (*words)[0] + "'");
  // The filter line always names the built-in filter; version takes no --plugin.
  const std::unique_ptr<FilterModule> module = FilterModule::BuiltIn();
  std::string media = "media files: Y4M only (built without FFmpeg)\n";
  if (kalvento::video::HaveMedia()) {
    // The media module is asked for something small: it is there only if that works.
    std::string png, error;
    const kalvento::video::RgbImage probe(1, 1);
    // Only a successful encode counts as media support. If HaveMedia is true but the encode fails,
    // the line says Y4M only and gives the encoder's message as the reason.
    media = kalvento::video::EncodePng(probe, &png, &error)
                ? "media files: through FFmpeg's libraries (the media module is loaded)\n"
                : "media files: Y4M only: " + error + "\n";
  }
  return Print("version", std::string("kalvento ") + KALVENTO_VERSION + "\n" +
                              "filter: " + Text(module->table()->information) + " (built in)\n" + media);
}

int RunInfo(const std::vector<std::string>& args) {
  std::optional<std::string> pluginOption;
  CommandLine line;
  line.Value("--plugin", &pluginOption);
  std::vector<std::string> words;
  std::string error;
  switch (line.Parse(args, &words, &error)) {
    case CommandLine::kHelp:
      return Print("info", kInfoHelp);
    case CommandLine::kError:
      return Usage("info", error, "usage: kalvento info [--plugin MODULE]\n");
    case CommandLine::kParsed:
      break;
  }
  if (!words.empty()) {
    return Usage("info", "unexpected argument '" + words[0] + "'", "usage: kalvento info [--plugin MODULE]\n");
  }
  const std::string plugin = pluginOption.value_or("");
  // An absent or empty --plugin (as "--plugin=") picks the built-in filter. A module that fails to
  // load leaves Load's message in `error` and ends with status 1.
  std::unique_ptr<FilterModule> module = plugin.empty() ? FilterModule::BuiltIn() : FilterModule::Load(plugin, &error);
  if (!module) {
    std::fprintf(stderr, "kalvento info: %s\n", error.c_str());
    return 1;
  }
  const FilterTable* table = module->table();
  std::printf("name: %s\n", Text(table->name).c_str());
  std::printf("information: %s\n", Text(table->information).c_str());
  // Counts come from a module we did not write: refuse absurd ones rather than walk off.
  const int32_t tracks = table->trackCount;
  const int32_t checks = table->checkCount;
  // Each count must lie from 0 to 64. Otherwise nothing of the settings is printed, though the
  // name and information lines are already out.
  if (tracks < 0 || tracks > 64 || checks < 0 || checks > 64) {
    std::fprintf(stderr, "kalvento info: the module's table claims %d track bars and %d check boxes\n", tracks, checks);
    return 1;
  }
  // The arrays are indexed only below the counts just checked; labels go through Text and values
  // print as integers.
  for (int32_t i = 0; i < tracks; ++i) {
    std::printf("track %d: %s default %d minimum %d maximum %d\n", i, Text(table->trackNames[i]).c_str(),
                table->trackDefaults[i], table->trackMinimums[i], table->trackMaximums[i]);
  }
  for (int32_t i = 0; i < checks; ++i) {
    std::printf("check %d: %s default %d\n", i, Text(table->checkNames[i]).c_str(), table->checkDefaults[i]);
  }
  // Only after every line is printed is standard output checked with Flushed. A failure it reports
  // ends the command with the I/O status.
  if (!kalvento::video::Flushed(stdout, &error)) {
    std::fprintf(stderr, "kalvento info: %s\n", error.c_str());
    return kExitIoError;
  }
  return kExitDone;
}

int RunReplayCommand(const std::vector<std::string>& args) {
  // The short form shown after each usage error; kReplayHelp holds the full text.
  static constexpr char kReplayUsage[] =
      "usage: kalvento replay SCRIPT --in FRAMES --out FRAMES [--log FILE] [--plugin MODULE] [--threads N]\n"
      "                       [--cpu LEVEL]\n";
  std::optional<std::string> in, out, log, plugin, threads, cpu;
  CommandLine line;
  line.Value("--in", &in);
  line.Value("--out", &out);
  line.Value("--log", &log);
  line.Value("--plugin", &plugin);
  line.Value("--threads", &threads);
  line.Value("--cpu", &cpu);
  std::vector<std::string> words;
  std::string error;
  switch (line.Parse(args, &words, &error)) {
    case CommandLine::kHelp:
      return Print("replay", kReplayHelp);
    case CommandLine::kError:
      return Usage("replay", error, kReplayUsage);
    case CommandLine::kParsed:
      break;
  }
  // The four path options must not be given empty, as "--in=". --threads and --cpu are left to
  // their own parsers.
  for (const auto& [name, value] :
       {std::pair("--in", &in), std::pair("--out", &out), std::pair("--log", &log), std::pair("--plugin", &plugin)}) {
    if (*value && (*value)->empty())
      return Usage("replay", std::string("option ") + name + " needs a value", kReplayUsage);
  }
  // Exactly one plain word, the script, is taken; a second is named in the error.
  if (words.empty()) return Usage("replay", "no script given", kReplayUsage);
  if (words.size() > 1) return Usage("replay", "unexpected argument '" + words[1] + "'", kReplayUsage);
  if (!in) return Usage("replay", "--in FRAMES is required", kReplayUsage);
  if (!out) return Usage("replay", "--out FRAMES is required", kReplayUsage);
  // Both "-" would put frames and log lines on the same stream.
  if (*out == "-" && log.value_or("") == "-") {
    return Usage("replay", "--out and --log cannot both be standard output", kReplayUsage);
  }
  // Frames are binary, so a terminal on standard output is refused. No usage line is passed, so
  // only the message prints.
  if (*out == "-" && IsTerminal(stdout)) {
    return Usage("replay", "will not write frames to a terminal: send standard output to a file or a pipe");
  }
  kalvento::cli::EngineOptions engine;
  if (threads && !kalvento::cli::ParseThreadsValue("--threads", *threads, &engine, &error)) {
    return Usage("replay", error, kReplayUsage);
  }
  // cpuGiven is set only after --cpu parsed. TakeEngineDefaults runs after both options so it sees
  // what was given, and its failure is a usage error too.
  if (cpu) {
    if (!kalvento::cli::ParseCpuValue("--cpu", *cpu, &engine, &error)) return Usage("replay", error, kReplayUsage);
    engine.cpuGiven = true;
  }
  if (!kalvento::cli::TakeEngineDefaults(&engine, &error)) return Usage("replay", error, kReplayUsage);
  // Applied around the run: the level is capped before the session's InitFilter.
  const kalvento::cli::Engine applied(engine, !plugin, "replay", stderr);
  // --log and --plugin go as empty strings when not given.
  return kalvento::host::RunReplay({words[0], *in, *out, log.value_or(""), plugin.value_or("")}, stderr);
}

}  // namespace

int main(int argc, char** argv) {
  // Set before any command touches standard input or output, since frames and Y4M travel through
  // them as bytes.
  kalvento::video::UseBinaryStdio();
  // Without a command, the general usage goes to standard error with the usage status.
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const std::string command = argv[1];
  // Out of memory anywhere a command does not catch it itself: the message and status 1,
  // after the objects of the run (and their temporary files) are gone.
  try {
    // The command's own arguments, without the program name and the command word.
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "info") return RunInfo(args);
    if (command == "replay") return RunReplayCommand(args);
    if (command == "denoise") return kalvento::cli::RunDenoise(args, stderr);
    if (command == "plan") return kalvento::cli::RunPlan(args, stderr);
    if (command == "merge") return kalvento::cli::RunMerge(args, stderr);
    if (command == "compare") return kalvento::cli::RunCompare(args, stdout, stderr);
    if (command == "sample") return kalvento::cli::RunSample(args, stderr);
    // "--version", "--help" and "-h" in the command's place are aliases of version and help; the
    // remaining arguments go to them as usual.
    if (command == "version" || command == "--version") return RunVersion(args);
    if (command == "help" || command == "--help" || command == "-h") return RunHelp(args);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "kalvento %s: out of memory\n", command.c_str());
    return kExitIoError;
  } catch (const std::system_error& failure) {
    // A std::system_error is reported the same way, with its own text in parentheses.
    std::fprintf(stderr, "kalvento %s: out of memory (%s)\n", command.c_str(), failure.what());
    return kExitIoError;
  }
  // Reached only when no command name matched, since each known command returns inside the try.
  std::fprintf(stderr, "kalvento: unknown command '%s'\n%s", command.c_str(), kUsage);
  return kExitUsage;
}
