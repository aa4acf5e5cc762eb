// SPDX-License-Identifier: LGPL-2.1-or-later
// Output files written under a temporary name and renamed into place on success, or in
// place where the output is no regular file.
#include "video/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kalvento::video {
namespace {

// Reads errno at the moment of the call, so it has to come straight after the failing call, before
// anything else can overwrite errno.
std::string SystemError() { return std::strerror(errno); }

int ProcessId() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

// Both branches replace an existing `to`. The temporary name sits in the target's own folder, so
// the move stays within one file system.
bool ReplaceFile(const std::string& from, const std::string& to) {
#if defined(_WIN32)
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

// Where a finished output named `path` goes: the file a link points to, so that the
// link stays a link; `path` itself otherwise (a new name, a link to nothing).
std::string RenameTarget(const std::string& path) {
  // An error from symlink_status counts as no link and leaves `path`. canonical follows every link
  // in a chain to an absolute name; when it fails, as for a dangling link, the name is used as
  // given.
  std::error_code failed;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, failed))) return path;
  const std::filesystem::path file = std::filesystem::canonical(path, failed);
  return failed ? path : file.string();
}

}  // namespace

// Standard output is handled by Open itself and never counts as in place. A name that does not
// exist gives a not-found status, so it is renamed into place like a regular file.
bool WrittenInPlace(const std::string& path) {
  if (path == "-") return false;
  std::error_code failed;
  const std::filesystem::file_status status = std::filesystem::status(path, failed);
  return std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
         !std::filesystem::is_directory(status);
}

bool Flushed(std::FILE* stream, std::string* error) {
  // Cleared first, so a nonzero errno afterwards comes from this flush. ferror also reports a
  // write that failed earlier into the buffer when this flush itself succeeds.
  errno = 0;
  if (std::fflush(stream) == 0 && std::ferror(stream) == 0) return true;
  *error = std::string("cannot write ") + (stream == stdout ? "standard output" : "the output") + ": " +
           (errno != 0 ? SystemError() : "a write failed");
  return false;
}

bool WriteText(std::FILE* stream, const std::string& text, std::string* error) {
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  // Saved before Flushed, which resets errno; when it is set, the write's reason replaces the
  // message Flushed wrote.
  const int reason = errno;
  if (Flushed(stream, error) && written) return true;
  if (reason != 0) {
    *error = std::string("cannot write ") + (stream == stdout ? "standard output" : "the output") + ": " +
             std::strerror(reason);
  }
  return false;
}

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
  // Kept for messages. The branches below choose standard output first, then writing in place,
  // then a temporary file.
  path_ = path;
  if (path == "-") {
    toStdout_ = true;
    file_ = stdout;
    return true;
  }
  if (WrittenInPlace(path)) {
    inPlace_ = true;
    file_ = std::fopen(path.c_str(), "wb");  // a FIFO's open waits for its reader
    if (file_ == nullptr) {
      *error = "cannot write '" + path + "': " + SystemError();
      return false;
    }
    return true;
  }
  static std::atomic<int> counter{0};
  target_ = RenameTarget(path);
  // The process id and a counter shared by every object keep names apart: two outputs in process
  // 4321 naming out.y4m get out.y4m.partial-4321-0 and out.y4m.partial-4321-1.
  temporary_ = target_ + ".partial-" + std::to_string(ProcessId()) + "-" + std::to_string(counter++);
  file_ = std::fopen(temporary_.c_str(), "wb");
  if (file_ == nullptr) {
    *error = "cannot write '" + path + "': " + SystemError();
    // Nothing was created, so Discard must not remove a file under this name.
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
  // A zero-byte write never reaches fwrite and always succeeds.
  if (bytes != 0 && std::fwrite(data, 1, bytes, file_) != bytes) {
    *error = "cannot write '" + path_ + "': " + SystemError();
    return false;
  }
  return true;
}

bool OutputFile::Flush(std::string* error) {
  if (file_ == nullptr) {
    *error = "output '" + path_ + "' is not open";
    return false;
  }
  errno = 0;
  if (std::fflush(file_) == 0 && std::ferror(file_) == 0) return true;
  *error = "cannot write '" + (toStdout_ ? std::string("standard output") : path_) +
           "': " + (errno != 0 ? SystemError() : "a write failed");
  return false;
}

bool OutputFile::Commit(std::string* error) {
  if (file_ == nullptr) {
    *error = "output '" + path_ + "' is not open";
    return false;
  }
  if (toStdout_) {
    // Cleared before the check, so Discard never closes standard output and a second Commit
    // reports the output as not open.
    file_ = nullptr;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
      *error = "cannot write standard output: " + SystemError();
      return false;
    }
    return true;
  }
  // A write that failed into the buffer (fprintf) leaves its mark in ferror.
  const bool flushed = std::fflush(file_) == 0 && std::ferror(file_) == 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!flushed || !closed) {
    *error = "cannot write '" + path_ + "': " + SystemError();
    // file_ is already null, so Discard only removes the temporary file.
    Discard();
    return false;
  }
  if (inPlace_) return true;
  if (!ReplaceFile(temporary_, target_)) {
    *error = "cannot rename the finished output into '" + path_ + "': " + SystemError();
    Discard();
    return false;
  }
  // Cleared so that the destructor's Discard removes nothing under the name just renamed.
  temporary_.clear();
  return true;
}

void OutputFile::Discard() {
  // Standard output is left open. An in-place output has no temporary name, so it is only closed.
  // Calling Discard again does nothing.
  if (file_ != nullptr && !toStdout_) std::fclose(file_);
  file_ = nullptr;
  if (!temporary_.empty()) std::remove(temporary_.c_str());
  temporary_.clear();
}

}  // namespace kalvento::video
