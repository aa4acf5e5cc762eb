// SPDX-License-Identifier: LGPL-2.1-or-later
// Output files written under a temporary name and renamed into place on success.
#include "video/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kalvento::host {
namespace {

std::string SystemError() { return std::strerror(errno); }

int ProcessId() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

bool ReplaceFile(const std::string& from, const std::string& to) {
#if defined(_WIN32)
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

void UseBinaryStdio() {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
}

std::FILE* OpenInput(const std::string& path) {
  if (path == "-") return stdin;
  return std::fopen(path.c_str(), "rb");
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& path, std::string* error) {
  path_ = path;
  if (path == "-") {
    toStdout_ = true;
    file_ = stdout;
    return true;
  }
  static std::atomic<int> counter{0};
  temporary_ = path + ".partial-" + std::to_string(ProcessId()) + "-" + std::to_string(counter++);
  file_ = std::fopen(temporary_.c_str(), "wb");
  if (file_ == nullptr) {
    *error = "cannot write '" + path + "': " + SystemError();
    temporary_.clear();
    return false;
  }
  return true;
}

bool OutputFile::Write(const void* data, size_t bytes, std::string* error) {
  if (file_ == nullptr) {
    *error = "output '" + path_ + "' is not open";
    return false;
  }
  if (bytes != 0 && std::fwrite(data, 1, bytes, file_) != bytes) {
    *error = "cannot write '" + path_ + "': " + SystemError();
    return false;
  }
  return true;
}

bool OutputFile::Commit(std::string* error) {
  if (file_ == nullptr) {
    *error = "output '" + path_ + "' is not open";
    return false;
  }
  if (toStdout_) {
    file_ = nullptr;
    if (std::fflush(stdout) != 0) {
      *error = "cannot write standard output: " + SystemError();
      return false;
    }
    return true;
  }
  const bool flushed = std::fflush(file_) == 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!flushed || !closed) {
    *error = "cannot write '" + path_ + "': " + SystemError();
    Discard();
    return false;
  }
  if (!ReplaceFile(temporary_, path_)) {
    *error = "cannot rename the finished output into '" + path_ + "': " + SystemError();
    Discard();
    return false;
  }
  temporary_.clear();
  return true;
}

void OutputFile::Discard() {
  if (file_ != nullptr && !toStdout_) std::fclose(file_);
  file_ = nullptr;
  if (!temporary_.empty()) std::remove(temporary_.c_str());
  temporary_.clear();
}

}  // namespace kalvento::host
