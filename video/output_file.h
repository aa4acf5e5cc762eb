// SPDX-License-Identifier: LGPL-2.1-or-later
// Output that never looks complete unless it is: a named file is written under a
// temporary name in its own folder and renamed into place by Commit(); dropped without a
// commit, the temporary file is removed. "-" writes to standard output.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace kalvento::host {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool Open(const std::string& path, std::string* error);
  bool Write(const void* data, size_t bytes, std::string* error);
  bool Commit(std::string* error);
  // Removes the temporary file now (also done by the destructor).
  void Discard();

 private:
  std::string path_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
  bool toStdout_ = false;
};

// Binary standard streams (no newline translation on Windows).
void UseBinaryStdio();

// Opens `path` for reading in binary mode; "-" is standard input.
std::FILE* OpenInput(const std::string& path);

}  // namespace kalvento::host
