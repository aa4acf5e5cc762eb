// SPDX-License-Identifier: LGPL-2.1-or-later
// Spool files: where `kalvento denoise --both-directions` keeps each shot's frames on disk
// (the engine's frame store, engine/both_directions.h), the input read again from a
// seekable Y4M file where it can be.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/engine_names.h"
#include "engine/both_directions.h"
#include "engine/thread_pool.h"

#if KALVENTO_HAVE_THREADS
#include <mutex>
#endif

namespace kalvento::cli {

using engine::FrameStore;

// The lock of what both runs of a stage read; nothing to lock in a build without threads.
#if KALVENTO_HAVE_THREADS
using ReadLock = std::mutex;
using ReadGuard = std::lock_guard<std::mutex>;
#else
struct ReadLock {};
struct ReadGuard {
  explicit ReadGuard(ReadLock&) {}
};
#endif

// A file of whole frames at fixed offsets, removed when dropped (on POSIX systems its name
// is removed as soon as it is open, so that nothing is left whatever ends the program).
class Spool {
 public:
  Spool() = default;
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // A new file in `folder` for records of `recordBytes`.
  bool Open(const std::string& folder, size_t recordBytes, std::string* error);
  bool Write(int64_t record, const uint8_t* bytes, std::string* error);
  bool Read(int64_t record, uint8_t* bytes, std::string* error);

 private:
  bool Seek(int64_t record, std::string* error);

  std::FILE* file_ = nullptr;
  std::string path_;
  size_t recordBytes_ = 0;
  bool removed_ = false;
};

// Where spool files go for an output: its folder, or the system's temporary folder for
// standard output and for outputs that are not files (devices, FIFOs).
std::string SpoolFolderFor(const std::string& output);

// The frame store of the command line: a spool file per slot in `folder`; the input
// read again from `y4mFile`, where the reader found each frame, when that is a Y4M file that
// can be read again at any frame (empty: its frames are spooled too).
class SpoolFrameStore : public FrameStore {
 public:
  SpoolFrameStore(std::string folder, std::string y4mFile);
  ~SpoolFrameStore() override;
  SpoolFrameStore(const SpoolFrameStore&) = delete;
  SpoolFrameStore& operator=(const SpoolFrameStore&) = delete;

  bool Open(Slot slot, size_t frameBytes, std::string* error) override;
  bool Keep(int64_t i, const uint8_t* samples, const video::FrameExtras& extras, std::string* error) override;
  bool ReadInput(int64_t i, int64_t inputIndex, uint8_t* into, Reader reader, std::string* error) override;
  bool Write(Slot slot, int64_t i, const uint8_t* samples, std::string* error) override;
  bool Read(Slot slot, int64_t i, uint8_t* into, std::string* error) override;

 private:
  std::string folder_;
  std::string y4mPath_;
  size_t frameBytes_ = 0;
  Spool spools_[4];               // by slot; kInput only when the Y4M file is not read again
  ReadLock readLock_;             // kInput's and kBetween's spools, read by both runs
  std::FILE* y4m_ = nullptr;      // the source read again, when it is a Y4M file
  std::FILE* y4mBack_ = nullptr;  // the same for the backward run
  std::vector<int64_t> offsets_;  // there, where each frame's samples of the shot start
};

// "" when spool files can be made in `folder` (one is made and removed to find out), else
// why not, naming it: it does not exist, is not a folder, or cannot be written to.
std::string SpoolFolderFault(const std::string& folder);

}  // namespace kalvento::cli
