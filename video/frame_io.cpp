// SPDX-License-Identifier: LGPL-2.1-or-later
// Frame sources and sinks: Y4M natively, media files through FFmpeg.
#include "video/frame_io.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "video/media.h"
#include "video/output_file.h"

namespace kalvento::video {
namespace {

// The size of a regular file behind `file`; nullopt for pipes, terminals and the like.
std::optional<uint64_t> RegularFileSize(std::FILE* file) {
#if defined(_WIN32)
  struct _stat64 info;
  // The size comes from the descriptor, so it works for a file already open. Any non-regular file
  // gives nullopt.
  if (_fstat64(_fileno(file), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) return std::nullopt;
#else
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
#endif
  // This check guards the cast to unsigned.
  if (info.st_size < 0) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

// This is the name used in messages: "-" is shown as standard input.
std::string Name(const std::string& path) { return path == "-" ? "standard input" : path; }

// `suffix` must be lowercase, because only ASCII A to Z in `text` is folded. For example,
// "CLIP.Y4M" matches ".y4m".
bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    const char c = text[text.size() - suffix.size() + i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != suffix[i]) return false;
  }
  return true;
}

}  // namespace

// The condition n × 1e6 × den / num >= us - 1/2 becomes n >= (2us - 1) × num / (2e6 × den),
// rounded up by integer division plus one on a remainder. For example, 1 s at 25/1 gives p =
// 49999975 and q = 2000000, so 24 plus 1 is 25. If any product overflows, the long double path
// takes over.
int64_t FirstFrameAt(int64_t microseconds, Rational rate) {
  // A zero or negative start means the first frame.
  if (microseconds <= 0) return 0;
  // Frame n is at n * den / num seconds, a time a user reads in whole microseconds,
  // rounded: the first frame whose rounded time is not before `microseconds`, i.e. with
  // n * 1e6 * den / num >= microseconds - 1/2.
  int64_t twice = 0, p = 0, q = 0;
  if (!__builtin_mul_overflow(microseconds, int64_t{2}, &twice) && !__builtin_mul_overflow(twice - 1, rate.num, &p) &&
      !__builtin_mul_overflow(int64_t{2000000}, rate.den, &q)) {
    return p / q + (p % q != 0 ? 1 : 0);
  }
  const long double n = (static_cast<long double>(microseconds) - 0.5L) * static_cast<long double>(rate.num) /
                        (1e6L * static_cast<long double>(rate.den));
  return static_cast<int64_t>(std::ceil(n));
}

namespace {

class Y4mSource : public FrameSource {
 public:
  // `owned` is false for standard input, which is never closed here.
  Y4mSource(std::FILE* file, bool owned, const SourceOptions& options)
      : file_(file), owned_(owned), reader_(file), start_(options.start), duration_(options.duration) {}
  ~Y4mSource() override {
    if (owned_) std::fclose(file_);
  }

  // The header must be read before anything that uses format() or headerLine().
  bool Open(std::string* error) {
    if (!reader_.ReadHeader(error)) return false;
    info_ = Y4mVideoInfo(reader_.headerLine());
    fileBytes_ = RegularFileSize(file_);
    // Seeking past frames is allowed only for a regular file, since only then is the size known.
    reader_.SetSeekable(fileBytes_.has_value());
    if (const auto size = fileBytes_) {
      // The std::min guards against a file shorter than its header line. The total is set only
      // when the rest divides evenly into plain-FRAME frames, so any frame with FRAME parameters
      // or a cut frame leaves it unknown.
      const uint64_t rest = *size - std::min<uint64_t>(*size, reader_.headerLine().size());
      const uint64_t perFrame = reader_.format().FrameBytes() + kPlainFrameLine.size();
      if (rest % perFrame == 0) total_ = static_cast<int64_t>(rest / perFrame);
    }
    if (start_ > 0 || duration_) {
      // --start and --duration in frames of the stream's rate (25 where it states none).
      const Rational rate = info_.frameRate.Known() ? info_.frameRate : Rational{25, 1};
      // first_ and last_ are frame indices, and last_ is exclusive.
      first_ = FirstFrameAt(start_, rate);
      if (duration_) last_ = FirstFrameAt(start_ + *duration_, rate);
      // For example, with 100 frames at 25 fps, --start 2 s and --duration 1 s, first_ = 50 and
      // last_ = 75, so 25 frames remain. A duration of 10 s gives min(100, 300) - 50 = 50.
      if (total_) total_ = std::max<int64_t>(0, std::min(*total_, last_) - first_);
    }
    return true;
  }

  const SampleLayout& format() const override { return reader_.format(); }
  const VideoInfo& info() const override { return info_; }
  const std::string& y4mHeader() const override { return reader_.headerLine(); }
  std::optional<int64_t> TotalFrames() const override { return total_; }
  // This counts only the frames after --start, not the ones passed over.
  int64_t frames() const override { return reader_.frames() - std::min(reader_.frames(), first_); }
  // Stays true only while every FRAME line read is the plain one.
  bool TotalTrusted() const override { return trusted_; }

  // Frames before --start are passed over: sought past in a file (a frame's samples have
  // a fixed size), read and dropped from a pipe. --duration ends the input early. An input
  // that ends inside a frame keeps the frames before it: the loss is reported as damage.
  Result Read(uint8_t* samples, FrameExtras* extras, std::string* error) override {
    for (;;) {
      // Reading stops once the count of frames read reaches last_.
      if (reader_.frames() >= last_) return kEnd;
      // Skipped frames are sought past only in a regular file. From a pipe they are read into
      // `samples` and then dropped.
      const bool skip = reader_.frames() < first_ && fileBytes_;
      const Y4mReader::Result got = skip ? reader_.SkipFrame(&extras->y4mLine, *fileBytes_, error)
                                         : reader_.ReadFrame(&extras->y4mLine, samples, error);
      switch (got) {
        case Y4mReader::kFrame:
          if (extras->y4mLine != kPlainFrameLine) trusted_ = false;
          // The count has already grown by this frame, so a count of at most first_ means its
          // index is below first_. With first_ = 50, index 49 is passed over and index 50 is
          // returned.
          if (reader_.frames() <= first_) continue;
          extras->offset = reader_.sampleOffset();
          return kFrame;
        case Y4mReader::kEnd:
          return kEnd;
        // A frame cut short becomes a damage report, counted as one lost frame. Returning kEnd
        // keeps the earlier frames valid.
        case Y4mReader::kCut:
          damage_.reports.push_back(*error);
          damage_.framesLost = 1;
          return kEnd;
        // Breaking out of the switch reaches the kError return below it.
        case Y4mReader::kError:
          break;
      }
      return kError;
    }
  }

  InputDamage Damage() const override { return damage_; }

 private:
  std::FILE* file_;
  bool owned_;
  Y4mReader reader_;
  VideoInfo info_;
  std::optional<int64_t> total_;
  bool trusted_ = true;
  int64_t start_;
  std::optional<int64_t> duration_;
  std::optional<uint64_t> fileBytes_;  // a regular file's size: frames can be sought past
  InputDamage damage_;
  int64_t first_ = 0;         // the first frame read (--start)
  int64_t last_ = INT64_MAX;  // the frame that ends the part read (--duration)
};

// Whether a media input's frames keep to one rate, from their timestamps: Y4M holds one
// rate, so frames that do not are played at it and their timing is lost.
class RateWatch {
 public:
  // For example, a 1/90000 time base at 25 fps gives 90000 × 1 / (1 × 25) = 3600 ticks per frame.
  explicit RateWatch(const VideoInfo& info) : info_(info) {
    if (info.frameRate.Known() && info.timeBase.Known()) {
      // Ticks of the time base per frame.
      frameTicks_ = static_cast<double>(info.timeBase.den) * static_cast<double>(info.frameRate.den) /
                    (static_cast<double>(info.timeBase.num) * static_cast<double>(info.frameRate.num));
    }
  }

  void See(const FrameExtras& extras) {
    // With an unknown rate or time base, frameTicks_ stays 0 and nothing is measured. Frames
    // without a timestamp are also ignored.
    if (frameTicks_ <= 0 || extras.pts == kNoTimestamp) return;
    if (frames_ == 0) first_ = extras.pts;
    if (frames_ > 0) {
      const double step = static_cast<double>(extras.pts - last_);
      // A tick of rounding, and a tenth of a frame of jitter, are not a change of rate.
      if (std::fabs(step - frameTicks_) > frameTicks_ / 10 + 1) variable_ = true;
      // The extremes start from the first step, which is seen when frames_ is 1.
      shortest_ = frames_ == 1 ? step : std::min(shortest_, step);
      longest_ = frames_ == 1 ? step : std::max(longest_, step);
    }
    last_ = extras.pts;
    // The last frame's duration ends the input's span. Without a duration, one frame's ticks are
    // used.
    lastDuration_ = extras.duration > 0 ? static_cast<double>(extras.duration) : frameTicks_;
    ++frames_;
  }

  // The warning for `path`, or "" when the frames kept to the rate.
  std::string Warning(const std::string& path) const {
    if (!variable_) return "";
    const double tick = static_cast<double>(info_.timeBase.num) / static_cast<double>(info_.timeBase.den);
    const double rate = static_cast<double>(info_.frameRate.num) / static_cast<double>(info_.frameRate.den);
    char rateText[80];
    // A whole rate prints as "25 fps". Otherwise the fraction and its value print, as in
    // "30000/1001 fps (29.970)".
    if (info_.frameRate.den == 1) {
      std::snprintf(rateText, sizeof rateText, "%lld fps", static_cast<long long>(info_.frameRate.num));
    } else {
      std::snprintf(rateText, sizeof rateText, "%lld/%lld fps (%.3f)", static_cast<long long>(info_.frameRate.num),
                    static_cast<long long>(info_.frameRate.den), rate);
    }
    char text[400];
    std::snprintf(text, sizeof text,
                  "the input has a variable frame rate (frames %.3f to %.3f s apart) and Y4M holds one: %s plays "
                  "its %lld frames at %s, %.2f s where the input lasts %.2f s",
                  shortest_ * tick, longest_ * tick, path.c_str(), static_cast<long long>(frames_), rateText,
                  static_cast<double>(frames_) / rate, (static_cast<double>(last_ - first_) + lastDuration_) * tick);
    return text;
  }

 private:
  VideoInfo info_;
  double frameTicks_ = 0;
  int64_t frames_ = 0;
  int64_t first_ = 0;
  int64_t last_ = 0;
  double lastDuration_ = 0;
  double shortest_ = 0;
  double longest_ = 0;
  bool variable_ = false;
};

class Y4mSink : public FrameSink {
 public:
  // The side-data kinds are kept here and warned about only at Finish.
  Y4mSink(const FrameSource& source, std::FILE* notes)
      : rates_(source.info()), notes_(notes), sideData_(source.info().sideData) {}

  // A Y4M input's own header line is copied verbatim. Other sources get a header built from their
  // layout and info.
  bool Open(const std::string& path, const FrameSource& source, std::string* error) {
    path_ = path;
    toStdout_ = path == "-";
    if (!output_.Open(path, error)) return false;
    const std::string header =
        source.y4mHeader().empty() ? Y4mHeaderLine(source.format(), source.info()) : source.y4mHeader();
    frameBytes_ = static_cast<size_t>(source.format().FrameBytes());
    // The header is flushed at once when the output is standard output.
    return output_.Write(header.data(), header.size(), error) && Flushed(error);
  }

  // The FRAME line and the samples leave in one write.
  bool Write(const uint8_t* samples, const FrameExtras& extras, std::string* error) override {
    rates_.See(extras);
    // An empty line comes from a non-Y4M source and gets the plain FRAME line. A Y4M input's FRAME
    // line keeps its parameters.
    const std::string_view line = extras.y4mLine.empty() ? kPlainFrameLine : std::string_view(extras.y4mLine);
    // The buffer is reused across frames and resized for each one.
    buffer_.resize(line.size() + frameBytes_);
    std::memcpy(buffer_.data(), line.data(), line.size());
    std::memcpy(buffer_.data() + line.size(), samples, frameBytes_);
    if (!output_.Write(buffer_.data(), buffer_.size(), error)) {
      // For standard output, the message names standard output and uses errno from the failed
      // write.
      if (toStdout_) *error = std::string("cannot write standard output: ") + std::strerror(errno);
      return false;
    }
    return Flushed(error);
  }

  bool Finish(std::string* error) override {
    // Warnings are given only after the output has been committed successfully.
    if (!output_.Commit(error)) return false;
    const std::string warning = rates_.Warning(toStdout_ ? "standard output" : "'" + path_ + "'");
    if (!warning.empty()) Warn(notes_, warning);
    for (const std::string& kind : sideData_) Warn(notes_, "the video's " + kind + " is lost: Y4M cannot hold it");
    return true;
  }

 private:
  // Standard output receives whole frames only, each as soon as it is done.
  bool Flushed(std::string* error) {
    // Only standard output is flushed per frame. Files rely on Commit.
    if (!toStdout_ || std::fflush(stdout) == 0) return true;
    *error = std::string("cannot write standard output: ") + std::strerror(errno);
    return false;
  }

  RateWatch rates_;
  std::FILE* notes_;
  std::vector<std::string> sideData_;
  std::string path_;
  OutputFile output_;
  bool toStdout_ = false;
  size_t frameBytes_ = 0;
  std::vector<uint8_t> buffer_;
};

// A name with a frame number in it, such as img%03d.png: an image sequence for FFmpeg.
bool IsSequencePattern(const std::string& path) {
  // Only the file name is searched, so a '%' in a folder name does not count. "img%03d.png"
  // matches, and "50%.y4m" does not.
  const std::string name = std::filesystem::path(path).filename().string();
  for (size_t at = name.find('%'); at != std::string::npos; at = name.find('%', at + 1)) {
    size_t end = at + 1;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    if (end < name.size() && name[end] == 'd') return true;
  }
  return false;
}

}  // namespace

// A null stream silences the note.
void Note(std::FILE* to, const std::string& text) {
  if (to != nullptr) std::fprintf(to, "kalvento denoise: note: %s\n", text.c_str());
}

void Warn(std::FILE* to, const std::string& text) {
  if (to != nullptr) std::fprintf(to, "kalvento denoise: warning: %s\n", text.c_str());
}

// For example, "2.5M" gives 2500000 and "800k" gives 800000. ".5M" also parses, through its
// fraction digits. "500" is refused because it is below 1000.
std::optional<int64_t> ParseBitrate(const std::string& text) {
  // Digits, an optional fraction, an optional k, M or G (powers of 1000).
  size_t i = 0;
  double value = 0;
  bool digits = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, digits = true) value = value * 10 + (text[i] - '0');
  if (i < text.size() && text[i] == '.') {
    double scale = 0.1;
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, scale /= 10, digits = true) {
      value += (text[i] - '0') * scale;
    }
  }
  if (!digits) return std::nullopt;
  if (i < text.size()) {
    const char unit = text[i++];
    // An unknown unit multiplies by 0, so the range check below refuses it.
    value *= unit == 'k' || unit == 'K' ? 1e3 : unit == 'M' ? 1e6 : unit == 'G' ? 1e9 : 0;
  }
  // Anything after the unit is refused, as is any value outside 1000 to 1e11.
  if (i != text.size() || value < 1000 || value > 1e11) return std::nullopt;
  return static_cast<int64_t>(std::llround(value));
}

// Standard output and input count as Y4M.
bool IsY4mName(const std::string& path) { return path == "-" || EndsWithNoCase(path, ".y4m"); }

bool WritesY4m(const std::string& path, const std::string& container) {
  // "-" is written as Y4M unless a container other than yuv4mpegpipe is named.
  return IsY4mName(path) && !(path == "-" && !container.empty() && container != "yuv4mpegpipe");
}

// Returns the existing regular file that writing `path` would overwrite. It returns "" for
// standard output, when no such file exists, or for a pattern it cannot number.
std::string ReplacedFile(const std::string& path) {
  if (path == "-") return "";
  std::string file = path;
  if (!IsY4mName(path) && IsSequencePattern(path)) {
    // The first picture's name, as the writer numbers them (from 1): %d or %0Nd.
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::string name = std::filesystem::path(path).filename().string();
    const size_t at = name.find('%');
    size_t end = at + 1;
    int width = 0;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') width = width * 10 + (name[end++] - '0');
    // An unusable pattern or a width above 64 gives "".
    if (end >= name.size() || name[end] != 'd' || width > 64) return "";
    std::string number = "1";
    // For example, %03d gives "001" and %d gives "1".
    if (static_cast<int>(number.size()) < width) number.insert(0, static_cast<size_t>(width) - 1, '0');
    name.replace(at, end + 1 - at, number);
    file = (folder / name).string();
  }
  std::error_code ignored;
  // Errors are ignored, so a path that cannot be checked counts as no file.
  return std::filesystem::is_regular_file(file, ignored) ? file : "";
}

std::unique_ptr<FrameSource> OpenSource(const std::string& path, const SourceOptions& options, std::string* error) {
  std::FILE* file = OpenInput(path);
  // A missing path shaped like a pattern is opened as an image sequence through FFmpeg.
  if (file == nullptr && errno == ENOENT && IsSequencePattern(path)) {
    if (!HaveMedia()) {
      *error = path + ": this build reads only Y4M, not image sequences; make a Y4M clip of them first: ffmpeg -i '" +
               path + "' -f yuv4mpegpipe - | kalvento ... - ...";
      return nullptr;
    }
    return OpenMediaSource(path, nullptr, options, error);
  }
  if (file == nullptr) {
    *error = Name(path) + ": cannot read: " + std::strerror(errno);
    return nullptr;
  }
  // Standard input is never closed here.
  const bool owned = file != stdin;
  // One byte decides: Y4M streams begin with "YUV4MPEG2"; no media container begins with 'Y'.
  const int first = std::getc(file);
  // EOF alone means an empty input. EOF with an error flag means a read failure.
  if (first == EOF && std::ferror(file)) {
    *error = Name(path) + ": cannot read: " + std::strerror(errno);
    if (owned) std::fclose(file);
    return nullptr;
  }
  if (first != EOF) std::ungetc(first, file);
  // An empty standard input, or an empty file named .y4m, goes on to the Y4M reader, which reports
  // the empty input.
  if (first == EOF && path != "-" && !EndsWithNoCase(path, ".y4m")) {
    *error = path + ": the file is empty, not a media file";
    if (owned) std::fclose(file);
    return nullptr;
  }
  // A Y4M stream is chosen by a leading 'Y', a .y4m name, or an empty input.
  if (first == EOF || first == 'Y' || EndsWithNoCase(path, ".y4m")) {
    if (options.stream && *options.stream != 0) {
      *error = Name(path) + ": a Y4M stream has only stream 0, not stream " + std::to_string(*options.stream);
      if (owned) std::fclose(file);
      return nullptr;
    }
    auto source = std::make_unique<Y4mSource>(file, owned, options);
    // On failure, the source's destructor closes an owned file, and the error gets the input's
    // name in front.
    if (!source->Open(error)) {
      *error = Name(path) + ": " + *error;
      return nullptr;
    }
    return source;
  }
  if (!HaveMedia()) {
    if (owned) std::fclose(file);
    *error = Name(path) +
             ": this build reads only Y4M; convert it first: ffmpeg -i INPUT -f yuv4mpegpipe - | kalvento ... - ...";
    return nullptr;
  }
  // FFmpeg reopens a file by its path. Standard input is handed over as the open stream, with the
  // peeked byte pushed back.
  if (owned) {
    std::fclose(file);
    return OpenMediaSource(path, nullptr, options, error);
  }
  return OpenMediaSource(path, file, options, error);
}

std::unique_ptr<FrameSink> OpenSink(const std::string& path, FrameSource& source, const SinkOptions& options,
                                    std::string* error) {
  std::error_code ignored;
  // A directory is refused before anything is opened.
  if (path != "-" && std::filesystem::is_directory(path, ignored)) {
    *error = "'" + path + "' is a directory: name the output file, e.g. -o " +
             (std::filesystem::path(path) / "clean.mkv").string();
    return nullptr;
  }
  if (WritesY4m(path, options.container)) {
    // The first encoding option set, in this order, is named in the refusal, since Y4M output
    // takes none of them.
    const char* encoding = !options.codec.empty()            ? "--codec"
                           : options.crf                     ? "--crf"
                           : options.bitrate                 ? "--bitrate"
                           : !options.encoderOptions.empty() ? "--encoder-option"
                           : !options.pixelFormat.empty()    ? "--pix-fmt"
                           : !options.container.empty()      ? "--format"
                                                             : nullptr;
    if (encoding != nullptr) {
      *error = std::string(encoding) + " applies to encoded outputs only; '" + path + "' is written as Y4M";
      return nullptr;
    }
    auto sink = std::make_unique<Y4mSink>(source, options.notes);
    if (!sink->Open(path, source, error)) return nullptr;
    return sink;
  }
  if (!HaveMedia()) {
    *error = "this build writes only Y4M: name the output *.y4m or - (got '" + path + "')";
    return nullptr;
  }
  // Any other name needs a build with FFmpeg and becomes an encoded output.
  return OpenMediaSink(path, source, options, error);
}

}  // namespace kalvento::video
