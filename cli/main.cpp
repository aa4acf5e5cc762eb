// kalvento: the command-line program. It is a host like any other: it reaches the filter
// only through the table returned by GetFilterTable, built in or loaded with --plugin.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/denoise.h"
#include "cli/metrics.h"
#include "cli/replay_command.h"
#include "cli/sample_clip.h"
#include "host/filter_module.h"
#include "host/replay.h"
#include "host/text.h"
#include "video/output_file.h"

namespace {

using kalvento::FilterTable;
using kalvento::host::FilterModule;

constexpr const char kUsage[] =
    "usage: kalvento COMMAND [ARGS]\n"
    "\n"
    "Kalvento is a recursive temporal video denoiser. Commands:\n"
    "  denoise INPUT -o OUTPUT [--preset NAME] [SETTINGS] [--preview FILE.png] [--stats FILE.csv] ...\n"
    "                               denoise a video: Y4M, or any file FFmpeg reads in builds with it;\n"
    "                               - is standard input or output (Y4M)\n"
    "  compare REFERENCE TEST [--per-frame] [--plot FILE.png]\n"
    "                               PSNR of Y and of Cb/Cr, SSIM of Y between two clips\n"
    "  sample -o NOISY [--clean CLEAN] [--frames N] [--seed S]\n"
    "                               write a synthetic noisy 720 x 480 clip (and its clean original)\n"
    "  info [--plugin MODULE]       the filter's name, information text and settings\n"
    "  replay SCRIPT --in FRAMES --out FRAMES [--log FILE] [--plugin MODULE]\n"
    "                               play a scripted host session against the filter\n"
    "  help [COMMAND]               this text, or a command's options in full\n"
    "\n"
    "Exit status: 0 done, 1 input or output error, 2 usage error.\n"
    "Examples:\n"
    "  kalvento denoise capture.mkv -o clean.mkv --preview before-after.png\n"
    "  ffmpeg -i in.mp4 -f yuv4mpegpipe - | kalvento denoise - -o - | ffmpeg -i - out.mkv\n";

std::string Text(const char* shiftJis) {
  if (shiftJis == nullptr) return "(none)";
  const auto decoded = kalvento::host::ShiftJisToUtf8(shiftJis);
  return decoded ? *decoded : std::string("(not Shift-JIS)");
}

int RunInfo(const std::vector<std::string>& args) {
  std::string plugin;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--plugin" && i + 1 < args.size()) {
      plugin = args[++i];
    } else {
      std::fprintf(stderr, "kalvento info: unexpected argument '%s'\nusage: kalvento info [--plugin MODULE]\n",
                   args[i].c_str());
      return 2;
    }
  }
  std::string error;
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
  if (tracks < 0 || tracks > 64 || checks < 0 || checks > 64) {
    std::fprintf(stderr, "kalvento info: the module's table claims %d track bars and %d check boxes\n", tracks, checks);
    return 1;
  }
  for (int32_t i = 0; i < tracks; ++i) {
    std::printf("track %d: %s default %d minimum %d maximum %d\n", i, Text(table->trackNames[i]).c_str(),
                table->trackDefaults[i], table->trackMinimums[i], table->trackMaximums[i]);
  }
  for (int32_t i = 0; i < checks; ++i) {
    std::printf("check %d: %s default %d\n", i, Text(table->checkNames[i]).c_str(), table->checkDefaults[i]);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  kalvento::host::UseBinaryStdio();
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "info") return RunInfo(args);
  if (command == "replay") return kalvento::host::RunReplayCommand(args, stderr);
  if (command == "denoise") return kalvento::host::RunDenoise(args, stderr);
  if (command == "compare") return kalvento::host::RunCompare(args, stdout, stderr);
  if (command == "sample") return kalvento::host::RunSample(args, stderr);
  if (command == "help" || command == "--help" || command == "-h") {
    const std::string topic = args.empty() ? "" : args[0];
    std::string text = kUsage;
    if (topic == "denoise")
      text = kalvento::host::DenoiseHelp();
    else if (topic == "compare")
      text = kalvento::host::CompareHelp();
    else if (topic == "sample")
      text = kalvento::host::SampleHelp();
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  std::fprintf(stderr, "kalvento: unknown command '%s'\n%s", command.c_str(), kUsage);
  return 2;
}
