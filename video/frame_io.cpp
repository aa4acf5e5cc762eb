// Frame sources and sinks: Y4M natively, media files through FFmpeg.
#include "video/frame_io.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "video/media.h"
#include "video/output_file.h"

namespace kalvento::host {
namespace {

// The size of a regular file behind `file`; nullopt for pipes, terminals and the like.
std::optional<uint64_t> RegularFileSize(std::FILE* file) {
#if defined(_WIN32)
  struct _stat64 info;
  if (_fstat64(_fileno(file), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) return std::nullopt;
#else
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
#endif
  if (info.st_size < 0) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

std::string Name(const std::string& path) { return path == "-" ? "standard input" : path; }

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    const char c = text[text.size() - suffix.size() + i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != suffix[i]) return false;
  }
  return true;
}

class Y4mSource : public FrameSource {
 public:
  Y4mSource(std::FILE* file, bool owned) : file_(file), owned_(owned), reader_(file) {}
  ~Y4mSource() override {
    if (owned_) std::fclose(file_);
  }

  bool Open(std::string* error) {
    if (!reader_.ReadHeader(error)) return false;
    info_ = Y4mVideoInfo(reader_.headerLine());
    if (const auto size = RegularFileSize(file_)) {
      const uint64_t rest = *size - std::min<uint64_t>(*size, reader_.headerLine().size());
      const uint64_t perFrame = reader_.format().FrameBytes() + kPlainFrameLine.size();
      if (rest % perFrame == 0) total_ = static_cast<int64_t>(rest / perFrame);
    }
    return true;
  }

  const Y4mFormat& format() const override { return reader_.format(); }
  const VideoInfo& info() const override { return info_; }
  const std::string& y4mHeader() const override { return reader_.headerLine(); }
  std::optional<int64_t> TotalFrames() const override { return total_; }
  int64_t frames() const override { return reader_.frames(); }
  bool TotalTrusted() const override { return trusted_; }

  Result Read(uint8_t* samples, FrameExtras* extras, std::string* error) override {
    switch (reader_.ReadFrame(&extras->y4mLine, samples, error)) {
      case Y4mReader::kFrame:
        if (extras->y4mLine != kPlainFrameLine) trusted_ = false;
        return kFrame;
      case Y4mReader::kEnd:
        return kEnd;
      case Y4mReader::kError:
        break;
    }
    return kError;
  }

 private:
  std::FILE* file_;
  bool owned_;
  Y4mReader reader_;
  VideoInfo info_;
  std::optional<int64_t> total_;
  bool trusted_ = true;
};

class Y4mSink : public FrameSink {
 public:
  bool Open(const std::string& path, const FrameSource& source, std::string* error) {
    toStdout_ = path == "-";
    if (!output_.Open(path, error)) return false;
    const std::string header =
        source.y4mHeader().empty() ? Y4mHeaderLine(source.format(), source.info()) : source.y4mHeader();
    frameBytes_ = static_cast<size_t>(source.format().FrameBytes());
    return output_.Write(header.data(), header.size(), error) && Flushed(error);
  }

  // The FRAME line and the samples leave in one write.
  bool Write(const uint8_t* samples, const FrameExtras& extras, std::string* error) override {
    const std::string_view line = extras.y4mLine.empty() ? kPlainFrameLine : std::string_view(extras.y4mLine);
    buffer_.resize(line.size() + frameBytes_);
    std::memcpy(buffer_.data(), line.data(), line.size());
    std::memcpy(buffer_.data() + line.size(), samples, frameBytes_);
    if (!output_.Write(buffer_.data(), buffer_.size(), error)) {
      if (toStdout_) *error = std::string("cannot write standard output: ") + std::strerror(errno);
      return false;
    }
    return Flushed(error);
  }

  bool Finish(std::string* error) override { return output_.Commit(error); }

 private:
  // Standard output receives whole frames only, each as soon as it is done.
  bool Flushed(std::string* error) {
    if (!toStdout_ || std::fflush(stdout) == 0) return true;
    *error = std::string("cannot write standard output: ") + std::strerror(errno);
    return false;
  }

  OutputFile output_;
  bool toStdout_ = false;
  size_t frameBytes_ = 0;
  std::vector<uint8_t> buffer_;
};

}  // namespace

bool IsY4mName(const std::string& path) { return path == "-" || EndsWithNoCase(path, ".y4m"); }

std::unique_ptr<FrameSource> OpenSource(const std::string& path, const SourceOptions& options, std::string* error) {
  std::FILE* file = OpenInput(path);
  if (file == nullptr) {
    *error = Name(path) + ": cannot read: " + std::strerror(errno);
    return nullptr;
  }
  const bool owned = file != stdin;
  // One byte decides: Y4M streams begin with "YUV4MPEG2"; no media container begins with 'Y'.
  const int first = std::getc(file);
  if (first == EOF && std::ferror(file)) {
    *error = Name(path) + ": cannot read: " + std::strerror(errno);
    if (owned) std::fclose(file);
    return nullptr;
  }
  if (first != EOF) std::ungetc(first, file);
  if (first == EOF || first == 'Y' || EndsWithNoCase(path, ".y4m")) {
    if (options.stream && *options.stream != 0) {
      *error = Name(path) + ": a Y4M stream has only stream 0, not stream " + std::to_string(*options.stream);
      if (owned) std::fclose(file);
      return nullptr;
    }
    auto source = std::make_unique<Y4mSource>(file, owned);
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
  if (owned) {
    std::fclose(file);
    return OpenMediaSource(path, nullptr, options, error);
  }
  return OpenMediaSource(path, file, options, error);
}

std::unique_ptr<FrameSink> OpenSink(const std::string& path, FrameSource& source, const SinkOptions& options,
                                    std::string* error) {
  if (IsY4mName(path)) {
    if (!options.codec.empty() || options.crf) {
      *error = std::string(options.codec.empty() ? "--crf" : "--codec") + " applies to encoded outputs only; '" + path +
               "' is written as Y4M";
      return nullptr;
    }
    auto sink = std::make_unique<Y4mSink>();
    if (!sink->Open(path, source, error)) return nullptr;
    return sink;
  }
  if (!HaveMedia()) {
    *error = "this build writes only Y4M: name the output *.y4m or - (got '" + path + "')";
    return nullptr;
  }
  return OpenMediaSink(path, source, options, error);
}

}  // namespace kalvento::host
