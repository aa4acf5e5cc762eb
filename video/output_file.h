// SPDX-License-Identifier: LGPL-2.1-or-later
// Output that never looks complete unless it is. Every file the program writes goes
// through here (the media writer asks WrittenInPlace too), so one rule holds for all:
// - a regular file, or a name that does not exist yet, is written under a temporary name
//   in its own folder and renamed into place by Commit(); dropped without a commit, the
//   temporary file is removed. A symbolic link to a regular file is followed: the file it
//   points to is replaced, the link stays.
// - anything else that exists (a character or block device such as /dev/null, a FIFO, a
//   socket, or a link to one of them) is opened and written in place: there is nothing to
//   rename, and renaming over it would replace the node with a plain file.
// "-" writes to standard output.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace kalvento::video {

// Whether an output named `path` is written in place: it exists and is neither a regular
// file nor a directory (links followed).
bool WrittenInPlace(const std::string& path);

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool Open(const std::string& path, std::string* error);
  bool Write(const void* data, size_t bytes, std::string* error);
  // Pushes what is written out of the buffer, so that a failure (a full device) shows
  // now, before other outputs are committed.
  bool Flush(std::string* error);
  // Flushes and closes; renames the temporary file into place. A failed write found only
  // here (a full device) is an error.
  bool Commit(std::string* error);
  // Removes the temporary file now (also done by the destructor); an output written in
  // place is closed and left as it is.
  void Discard();

  // The open stream, for text written with fprintf; checked by Commit.
  std::FILE* stream() const { return file_; }
  bool inPlace() const { return inPlace_; }

 private:
  std::string path_;       // as given, for messages
  std::string target_;     // what the temporary file is renamed to (a link's file)
  std::string temporary_;  // empty when none is in the making
  std::FILE* file_ = nullptr;
  bool toStdout_ = false;
  bool inPlace_ = false;
};

// Flushes `stream` (standard output); false with `error` saying why when it or any write
// before it failed (a full disk, /dev/full): a write that fails into the buffer is seen
// only in ferror.
bool Flushed(std::FILE* stream, std::string* error);

// `text` to `stream`, flushed, as Flushed.
bool WriteText(std::FILE* stream, const std::string& text, std::string* error);

// Binary standard streams (no newline translation on Windows).
void UseBinaryStdio();

// Opens `path` for reading in binary mode; "-" is standard input.
std::FILE* OpenInput(const std::string& path);

}  // namespace kalvento::video
