// SPDX-License-Identifier: LGPL-2.1-or-later
// Replay scripts: parsing a session and playing it against the filter.
#include "host/replay.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "abi/parameters.h"
#include "host/filter_module.h"
#include "host/host_session.h"
#include "video/output_file.h"

namespace kalvento::host {

using video::OpenInput;
using video::OutputFile;
namespace {

// Frames are read from the input straight into YcPixel memory with fread and written back the same
// way, so their bytes are taken in the host's own byte order.
static_assert(std::endian::native == std::endian::little, "frames are read as little-endian samples");
// Six bytes per pixel is the factor in FrameBytes, and Execute divides a frame's byte count by
// sizeof(YcPixel) to size its buffer, so the two must agree.
static_assert(sizeof(YcPixel) == 6);

constexpr int kScriptError = 2;
constexpr int kIoError = 1;
// The largest frame a script may declare, in bytes: what a 32-bit host can address.
constexpr int64_t kMaxScriptFrameBytes = INT32_MAX;

// Only space and tab separate words; any other byte, a stray control character included, becomes
// part of a word and then fails as an unknown command or number.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Runs of blanks collapse, and leading or trailing blanks give no empty words: "  set  x 1 " gives
// "set", "x", "1". The views point into `line`, which must outlive them.
std::vector<std::string_view> SplitWords(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Decimal or 0x-hexadecimal, optionally negative, within int32. No leading '+'.
std::optional<int32_t> ParseNumber(std::string_view word) {
  bool negative = false;
  if (!word.empty() && word.front() == '-') {
    negative = true;
    word.remove_prefix(1);
  }
  int base = 10;
  // The size check keeps a bare "0x" in base 10, where its 'x' then fails as a digit.
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    base = 16;
    word.remove_prefix(2);
  }
  // An empty word or a lone "-" has no digits and is rejected.
  if (word.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : word) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
    // Accumulation stops once past INT32_MAX + 1, so even a very long word cannot overflow int64.
    // That one extra value lets "-2147483648" and "-0x80000000" reach INT32_MIN, while
    // "2147483648" passes here and fails below.
    if (value > int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

// Track names are searched before check box names, so a name found in both tables resolves to the
// track. The kCheckSetting offset is what lets Execute tell the two kinds apart again.
std::optional<int32_t> SettingIndex(std::string_view name) {
  for (int32_t i = 0; i < kTrackCount; ++i) {
    if (name == kTrackBars[i].identifier) return i;
  }
  for (int32_t i = 0; i < kCheckCount; ++i) {
    if (name == kCheckBoxes[i].identifier) return kCheckSetting + i;
  }
  return std::nullopt;
}

// The argument counts exclude the command word itself.
struct CommandShape {
  const char* name;
  ScriptCommand::Kind kind;
  int minArgs;
  int maxArgs;
};

// Only 'size' has an optional argument, its pitch.
constexpr CommandShape kCommands[] = {
    {"size", ScriptCommand::kSize, 2, 3},     {"set", ScriptCommand::kSet, 2, 2},
    {"status", ScriptCommand::kStatus, 2, 2}, {"query", ScriptCommand::kQuery, 2, 2},
    {"frame", ScriptCommand::kFrame, 1, 1},   {"message", ScriptCommand::kMessage, 1, 1},
    {"init", ScriptCommand::kInit, 0, 0},     {"exit", ScriptCommand::kExit, 0, 0},
};

// Turns script text into commands and stops at the first bad line. name_ is a reference, so the
// parser must not outlive the name it was given; ParseScript uses it only as a temporary within
// the call.
class ScriptParser {
 public:
  ScriptParser(const std::string& name, std::string* error) : name_(name), error_(error) {}

  std::optional<Script> Parse(std::string_view text) {
    Script script;
    bool haveSize = false;
    int line = 0;
    size_t pos = 0;
    // "<=" reads a last line that has no newline. When the text ends with '\n', it yields one more
    // empty line instead, which is skipped, and pos then passes the end.
    while (pos <= text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      std::string_view raw = text.substr(pos, end - pos);
      pos = end + 1;
      ++line;
      // Lines ending in CRLF are accepted as well as LF.
      if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
      // '#' starts a comment anywhere on a line. A line left with no words is skipped without
      // setting line_.
      const size_t hash = raw.find('#');
      if (hash != std::string_view::npos) raw = raw.substr(0, hash);
      const std::vector<std::string_view> words = SplitWords(raw);
      if (words.empty()) continue;
      // line_ is what Fail reports and what each command carries for Execute's messages.
      line_ = line;
      std::optional<ScriptCommand> command = ParseCommand(words);
      if (!command) return std::nullopt;
      if (command->kind == ScriptCommand::kSize) haveSize = true;
      // A frame needs a geometry to know how many bytes to read; a later 'size' changes the
      // geometry for the frames after it.
      if (command->kind == ScriptCommand::kFrame && !haveSize) return Fail("'frame' before any 'size'");
      script.commands.push_back(*command);
    }
    return script;
  }

 private:
  // Returns nullopt_t so that callers returning any optional type can return its result directly.
  std::nullopt_t Fail(const std::string& what) {
    *error_ = name_ + ":" + std::to_string(line_) + ": " + what;
    return std::nullopt;
  }

  // Wraps ParseNumber with a message naming the argument, e.g. "width '12a' is not a 32-bit ...".
  std::optional<int32_t> Number(std::string_view word, const char* what, bool mayBeNegative) {
    const std::optional<int32_t> value = ParseNumber(word);
    if (!value) {
      Fail(std::string(what) + " '" + std::string(word) + "' is not a 32-bit decimal or 0x-hexadecimal number");
      return std::nullopt;
    }
    if (!mayBeNegative && *value < 0) {
      Fail(std::string(what) + " must not be negative, got " + std::string(word));
      return std::nullopt;
    }
    return value;
  }

  std::optional<ScriptCommand> ParseCommand(const std::vector<std::string_view>& words) {
    const CommandShape* shape = nullptr;
    for (const CommandShape& candidate : kCommands) {
      if (words[0] == candidate.name) shape = &candidate;
    }
    if (shape == nullptr) return Fail("unknown command '" + std::string(words[0]) + "'");
    // args counts the words after the command name.
    const int args = static_cast<int>(words.size()) - 1;
    if (args < shape->minArgs) return Fail(std::string("'") + shape->name + "' is missing a number");
    if (args > shape->maxArgs) return Fail(std::string("extra words after '") + shape->name + "'");

    ScriptCommand command{shape->kind, line_};
    switch (shape->kind) {
      case ScriptCommand::kSize: {
        const auto width = Number(words[1], "width", false);
        if (!width) return std::nullopt;
        const auto height = Number(words[2], "height", false);
        if (!height) return std::nullopt;
        // Without a third word the pitch equals the width.
        std::optional<int32_t> pitch = width;
        if (args == 3) pitch = Number(words[3], "pitch", false);
        if (!pitch) return std::nullopt;
        if (*pitch < *width)
          return Fail("pitch " + std::to_string(*pitch) + " is less than width " + std::to_string(*width));
        // Keeps pitch × height × 6 within INT32_MAX, that is pitch × height ≤ 357913941: 1920 ×
        // 1080 passes and 20000 × 20000 fails. A zero width or height passes and gives an empty
        // frame.
        if (static_cast<int64_t>(*pitch) * *height > kMaxScriptFrameBytes / 6) {  // no overflow: both < 2^31
          return Fail("a frame of pitch " + std::to_string(*pitch) + " and height " + std::to_string(*height) +
                      " is larger than 2 GiB");
        }
        command.a = *width;
        command.b = *height;
        command.c = *pitch;
        break;
      }
      case ScriptCommand::kSet: {
        const auto index = SettingIndex(words[1]);
        if (!index) return Fail("unknown setting '" + std::string(words[1]) + "'");
        // Setting values may be negative; their range is left to the session.
        const auto value = Number(words[2], "value", true);
        if (!value) return std::nullopt;
        command.a = *index;
        command.b = *value;
        break;
      }
      case ScriptCommand::kStatus:
      case ScriptCommand::kQuery: {
        const auto frame = Number(words[1], "frame index", false);
        if (!frame) return std::nullopt;
        // Flags and answers may be negative. Flags are later cast to uint32_t, so flags with the
        // top bit set must be written negative (-1 for all bits), because "0xFFFFFFFF" exceeds
        // int32 and is rejected.
        const auto value = Number(words[2], shape->kind == ScriptCommand::kStatus ? "flags" : "answer", true);
        if (!value) return std::nullopt;
        command.a = *frame;
        command.b = *value;
        break;
      }
      case ScriptCommand::kFrame: {
        const auto frame = Number(words[1], "frame index", false);
        if (!frame) return std::nullopt;
        command.a = *frame;
        break;
      }
      case ScriptCommand::kMessage: {
        // A negative message number is accepted and later cast to uint32_t, as flags are.
        const auto message = Number(words[1], "message number", true);
        if (!message) return std::nullopt;
        command.a = *message;
        break;
      }
      case ScriptCommand::kInit:
      case ScriptCommand::kExit:
        break;
    }
    return command;
  }

  // Borrowed from the caller and used only to prefix error messages.
  const std::string& name_;
  std::string* error_;
  int line_ = 0;
};

// Reads the whole script into memory. A stream equal to stdin is left open. A read error gives
// nullopt even when some bytes were read.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::FILE* file = OpenInput(path);
  if (file == nullptr) return std::nullopt;
  std::string text;
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  // fread returning 0 does not tell end of file from an error, so ferror decides.
  const bool failed = std::ferror(file) != 0;
  if (file != stdin) std::fclose(file);
  if (failed) return std::nullopt;
  return text;
}

// Runs a parsed script against a filter. Returns the exit status.
int Execute(const Script& script, const ReplayArgs& args, FilterTable* table, std::FILE* input, OutputFile& output,
            std::FILE* log, std::FILE* errors) {
  HostSession session(table);
  // Every service call the filter makes is written to the log as one formatted line; with a null
  // log stream the observer writes nothing.
  session.SetCallObserver([log](const ServiceCall& call) {
    if (log != nullptr) std::fprintf(log, "%s\n", FormatServiceCall(call).c_str());
  });
  // The session is initialised before the first command, so a script need not start with 'init';
  // an 'init' line calls Init again.
  session.Init();

  // These stay zero until the first 'size', which the parser requires before any 'frame'.
  int32_t width = 0;
  int32_t height = 0;
  int32_t pitch = 0;
  // Reused across frames; assign refills it with zeros at the current geometry's size each time.
  std::vector<YcPixel> frame;
  std::string error;
  for (const ScriptCommand& command : script.commands) {
    switch (command.kind) {
      case ScriptCommand::kSize:
        width = command.a;
        height = command.b;
        pitch = command.c;
        break;
      case ScriptCommand::kSet:
        // Indices from kCheckSetting up are check boxes and those below are track bars, as
        // SettingIndex encoded them.
        if (command.a >= kCheckSetting)
          session.SetCheckValue(command.a - kCheckSetting, command.b);
        else
          session.SetTrackValue(command.a, command.b);
        break;
      case ScriptCommand::kStatus:
        session.SetStatusFlags(command.a, static_cast<uint32_t>(command.b));
        break;
      case ScriptCommand::kQuery:
        session.SetQueryAnswer(command.a, command.b);
        break;
      case ScriptCommand::kMessage:
        session.Message(static_cast<uint32_t>(command.a));
        break;
      case ScriptCommand::kInit:
        session.Init();
        break;
      case ScriptCommand::kExit:
        session.Exit();
        break;
      case ScriptCommand::kFrame: {
        // For example, 'size 4 2' with no pitch gives pitch 4, so 4 × 2 × 6 = 48 bytes, which is 8
        // pixels.
        const size_t bytes = FrameBytes(pitch, height);
        frame.assign(bytes / sizeof(YcPixel), YcPixel{});
        // A zero-size frame reads nothing but is still processed and written.
        const size_t got = bytes == 0 ? 0 : std::fread(frame.data(), 1, bytes, input);
        // On a short read the session still gets its Exit before the run stops with status 1.
        if (got != bytes) {
          std::fprintf(errors, "%s: input ends in the frame of line %d (frame %d needs %zu bytes, %zu were left)\n",
                       args.in.c_str(), command.line, command.a, bytes, got);
          session.Exit();
          return kIoError;
        }
        // Fields not set here stay zero.
        FrameJob job{};
        job.pixels = frame.data();
        job.width = width;
        job.height = height;
        job.pitch = pitch;
        job.frameIndex = command.a;
        // The filter rewrites the buffer in place, and the whole buffer, padding included, is then
        // written out.
        session.Process(job);
        if (!output.Write(frame.data(), bytes, &error)) {
          std::fprintf(errors, "%s\n", error.c_str());
          session.Exit();
          return kIoError;
        }
        break;
      }
    }
  }
  // Exit is called here even when the script ended with its own 'exit'.
  session.Exit();
  return 0;
}

}  // namespace

std::optional<Script> ParseScript(std::string_view text, const std::string& name, std::string* error) {
  return ScriptParser(name, error).Parse(text);
}

int RunReplay(const ReplayArgs& args, std::FILE* errors) {
  std::string error;
  // Any std::bad_alloc from reading, parsing or playing ends in status 1 rather than escaping.
  try {
    const std::optional<std::string> text = ReadWholeFile(args.script);
    if (!text) {
      // errno is whatever OpenInput or the read left there.
      std::fprintf(errors, "%s: cannot read the script: %s\n", args.script.c_str(), std::strerror(errno));
      return kIoError;
    }
    const std::optional<Script> script = ParseScript(*text, args.script, &error);
    if (!script) {
      std::fprintf(errors, "%s\n", error.c_str());
      return kScriptError;
    }

    // An empty plugin name selects the built-in filter; Load reports its failure through `error`.
    std::unique_ptr<FilterModule> module =
        args.plugin.empty() ? FilterModule::BuiltIn() : FilterModule::Load(args.plugin, &error);
    if (!module) {
      std::fprintf(errors, "%s\n", error.c_str());
      return kIoError;
    }

    std::FILE* input = OpenInput(args.in);
    if (input == nullptr) {
      std::fprintf(errors, "%s: cannot read the input frames: %s\n", args.in.c_str(), std::strerror(errno));
      return kIoError;
    }
    // Holds a null pointer when the input is stdin, so only a file opened here is closed on
    // return.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> inputCloser(input == stdin ? nullptr : input, &std::fclose);

    OutputFile output;
    if (!output.Open(args.out, &error)) {
      std::fprintf(errors, "%s\n", error.c_str());
      return kIoError;
    }

    // The log goes through the same rule as the frames, but is kept whatever ends the run:
    // its calls up to a failure are what tells what happened.
    OutputFile logFile;
    // The log file is opened only when one is named.
    if (!args.log.empty() && !logFile.Open(args.log, &error)) {
      std::fprintf(errors, "%s: cannot write the log: %s\n", args.log.c_str(), error.c_str());
      return kIoError;
    }
    int status = Execute(*script, args, module->table(), input, output, logFile.stream(), errors);
    // The log is committed even after a failed run. Its own failure changes the status only when
    // the run had succeeded, so the first error is the one reported.
    if (!args.log.empty() && !logFile.Commit(&error) && status == 0) {
      std::fprintf(errors, "%s: cannot write the log: %s\n", args.log.c_str(), error.c_str());
      status = kIoError;
    }
    // The output is committed only after a successful run.
    if (status == 0 && !output.Commit(&error)) {
      std::fprintf(errors, "%s\n", error.c_str());
      status = kIoError;
    }
    return status;
  } catch (const std::bad_alloc&) {
    std::fprintf(errors, "kalvento replay: out of memory\n");
    return kIoError;
  }
}

}  // namespace kalvento::host
