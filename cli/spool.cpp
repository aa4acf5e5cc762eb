// SPDX-License-Identifier: LGPL-2.1-or-later
// Spool files, and the command line's frame store over them.
#include "cli/spool.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace kalvento::cli {

using namespace kalvento::video;
using namespace kalvento::host;
namespace {

// The process id in a spool name keeps processes sharing one folder from colliding.
int ProcessId() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

// A 64-bit seek on both platforms, so records past 2 GiB are reachable.
int SeekTo(std::FILE* file, int64_t offset) {
#if defined(_WIN32)
  return _fseeki64(file, offset, SEEK_SET);
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET);
#endif
}

}  // namespace

Spool::~Spool() {
  if (file_ != nullptr) std::fclose(file_);
  // The name is removed here only when Open could not remove it.
  if (!path_.empty() && !removed_) std::remove(path_.c_str());
}

bool Spool::Open(const std::string& folder, size_t recordBytes, std::string* error) {
  // Shared by every spool of the process; with the process id it gives each spool its own name,
  // ".kalvento-spool-PID-N".
  static std::atomic<int> counter{0};
  path_ = (std::filesystem::path(folder) /
           (".kalvento-spool-" + std::to_string(ProcessId()) + "-" + std::to_string(counter++)))
              .string();
  recordBytes_ = recordBytes;
  // "w+b" creates or truncates the file and allows both writing and reading.
  file_ = std::fopen(path_.c_str(), "w+b");
  if (file_ == nullptr) {
    *error = "cannot make a spool file in '" + folder + "' for both directions: " + std::strerror(errno);
    // Clearing the path keeps the destructor from removing a file that was never made.
    path_.clear();
    return false;
  }
#if !defined(_WIN32)
  // Removing the name at once leaves the data reachable through the open handle and makes it go
  // when the handle closes; `removed_` records whether it worked so the destructor tries again
  // otherwise.
  removed_ = std::remove(path_.c_str()) == 0;  // open files outlive their names here
#endif
  return true;
}

bool Spool::Seek(int64_t record, std::string* error) {
  // Records are all `recordBytes_` long, so record k starts at k * recordBytes_ and may be written
  // and read in any order.
  if (SeekTo(file_, record * static_cast<int64_t>(recordBytes_)) == 0) return true;
  *error = "spool file '" + path_ + "': " + std::strerror(errno);
  return false;
}

bool Spool::Write(int64_t record, const uint8_t* bytes, std::string* error) {
  if (!Seek(record, error)) return false;
  // Flushing after each record makes a full disk fail here, at the record being written.
  if (std::fwrite(bytes, 1, recordBytes_, file_) == recordBytes_ && std::fflush(file_) == 0) return true;
  *error =
      "cannot write the spool file '" + path_ + "' (both directions keep each shot on disk): " + std::strerror(errno);
  return false;
}

bool Spool::Read(int64_t record, uint8_t* bytes, std::string* error) {
  if (!Seek(record, error)) return false;
  // A short read, as for a record never written, is an error.
  if (std::fread(bytes, 1, recordBytes_, file_) == recordBytes_) return true;
  *error = "cannot read back the spool file '" + path_ + "'";
  return false;
}

// "out/clip.y4m" spools in "out", "clip.y4m" in ".", and "-" in the temporary folder; an output
// that does not exist yet counts as a file.
std::string SpoolFolderFor(const std::string& output) {
  std::error_code ignored;
  // Standard output, or an output that is no file (/dev/null, a FIFO, a terminal): its
  // folder is no place for large files (/dev lives in memory).
  const std::filesystem::file_status status = std::filesystem::status(output, ignored);
  if (output == "-" || (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))) {
    return std::filesystem::temp_directory_path(ignored).string();
  }
  const std::filesystem::path parent = std::filesystem::path(output).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

std::string SpoolFolderFault(const std::string& folder) {
  std::error_code failed;
  const std::filesystem::file_status status = std::filesystem::status(folder, failed);
  if (!std::filesystem::exists(status)) return "the spool folder '" + folder + "' does not exist";
  if (!std::filesystem::is_directory(status)) return "the spool folder '" + folder + "' is not a folder";
  Spool probe;
  std::string error;
  // A probe spool of one-byte records checks that the folder can be written; its destructor
  // removes the probe file.
  if (!probe.Open(folder, 1, &error)) {
    // Only the system's reason, after the last ": " of Open's message, is kept, since this
    // sentence names the folder itself.
    return "the spool folder '" + folder + "' cannot be written to: " + error.substr(error.rfind(": ") + 2);
  }
  return "";
}

SpoolFrameStore::SpoolFrameStore(std::string folder, std::string y4mFile)
    : folder_(std::move(folder)), y4mPath_(std::move(y4mFile)) {}

SpoolFrameStore::~SpoolFrameStore() {
  if (y4m_ != nullptr) std::fclose(y4m_);
  if (y4mBack_ != nullptr) std::fclose(y4mBack_);
}

bool SpoolFrameStore::Open(Slot slot, size_t frameBytes, std::string* error) {
  frameBytes_ = frameBytes;
  // A Y4M input is opened twice, one handle per reader, so the forward and the backward reader
  // seek without disturbing each other and the input need not be copied to a spool.
  if (slot == kInput && !y4mPath_.empty()) {
    y4m_ = std::fopen(y4mPath_.c_str(), "rb");
    y4mBack_ = std::fopen(y4mPath_.c_str(), "rb");
    if (y4m_ != nullptr && y4mBack_ != nullptr) return true;
    // Then the frames are spooled as from any input.
    if (y4m_ != nullptr) std::fclose(y4m_);
    if (y4mBack_ != nullptr) std::fclose(y4mBack_);
    y4m_ = y4mBack_ = nullptr;
  }
  return spools_[slot].Open(folder_, frameBytes, error);
}

bool SpoolFrameStore::Keep(int64_t i, const uint8_t* samples, const FrameExtras& extras, std::string* error) {
  // Without the Y4M handles the frame's samples are spooled; with them only where the frame lies
  // in the file is kept.
  if (y4m_ == nullptr) return spools_[kInput].Write(i, samples, error);
  // Frame 0 starts a new shot and drops the previous shot's offsets; as offsets_ grows by
  // push_back, frames must be kept in order 0, 1, 2 for offsets_[i] to be frame i.
  if (i == 0) offsets_.clear();
  // Where the reader found it: frames before --start were passed over, not counted here.
  if (extras.offset < 0) {
    *error = "cannot tell where frame " + std::to_string(i) + " of the shot lies in the file";
    return false;
  }
  offsets_.push_back(extras.offset);
  return true;
}

bool SpoolFrameStore::ReadInput(int64_t i, int64_t inputIndex, uint8_t* into, Reader reader, std::string* error) {
  // Each reader has its own handle and file position; only the spooled input, one file shared by
  // both readers, is read under the lock.
  std::FILE* file = reader == kForwardRun ? y4m_ : y4mBack_;
  if (file == nullptr) {
    const ReadGuard hold(readLock_);
    return spools_[kInput].Read(i, into, error);
  }
  // The offset was recorded by Keep for frame i of the current shot, and a whole frame must still
  // be there.
  if (SeekTo(file, offsets_[static_cast<size_t>(i)]) == 0 && std::fread(into, 1, frameBytes_, file) == frameBytes_) {
    return true;
  }
  *error = "cannot read frame " + std::to_string(inputIndex) + " again (the file changed while it was read)";
  return false;
}

bool SpoolFrameStore::Write(Slot slot, int64_t i, const uint8_t* samples, std::string* error) {
  return spools_[slot].Write(i, samples, error);
}

bool SpoolFrameStore::Read(Slot slot, int64_t i, uint8_t* into, std::string* error) {
  // Reads of kBetween are taken under readLock_; reads of the other slots go unlocked.
  if (slot == kBetween) {
    const ReadGuard hold(readLock_);
    return spools_[slot].Read(i, into, error);
  }
  return spools_[slot].Read(i, into, error);
}

}  // namespace kalvento::cli
