// Shared helpers of the motion tests: a scripted block-difference kernel, frames with
// guarded padding, and a filter table carrying chosen settings.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "abi/host_records.h"
#include "abi/parameters.h"
#include "dsp/block_sad.h"

namespace kalvento::motion_test {

struct Position {
  int32_t x;
  int32_t y;
  bool operator==(const Position&) const = default;
};

inline void PrintTo(const Position& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }

// Seed of the random planes: KALVENTO_TEST_SEED when set, so a failure can be replayed.
inline uint32_t TestSeed(uint32_t fallback) {
  const char* text = std::getenv("KALVENTO_TEST_SEED");
  return text != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 0)) : fallback;
}

inline std::vector<uint8_t> RandomPlane(int32_t width, int32_t height, std::mt19937& random) {
  std::vector<uint8_t> plane(static_cast<size_t>(width) * static_cast<size_t>(height));
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& b : plane) b = static_cast<uint8_t>(byte(random));
  return plane;
}

// Installs itself in BlockSadFn for its lifetime and plays the kernel over two planes of
// its own: the "SAD" of a call is cost(block, candidate), the positions of the current
// block and of the reference block in their planes. Returning the cost whatever the
// limit keeps the kernel's contract (exact when <= limit, above the limit otherwise), so
// a test chooses the landscape a search walks over. Every call is recorded; a call whose
// stride or row count is not sadStride / sadRows, or whose compared lines reach outside a
// plane, is flagged as misplaced. The best-of slot is emptied for its lifetime, so that the
// searches take every candidate through the scripted kernel, one at a time.
class ScriptedKernel {
 public:
  using Cost = std::function<int32_t(Position block, Position candidate)>;

  struct Call {
    Position block;
    Position candidate;
    int32_t limit;
  };

  ScriptedKernel(int32_t width, int32_t height, Cost cost)
      : width_(width),
        height_(height),
        cost_(std::move(cost)),
        cur_(static_cast<size_t>(width) * static_cast<size_t>(height)),
        ref_(cur_.size()),
        saved_(BlockSadFn),
        savedBatch_(BlockSadBestFn) {
    active_ = this;
    BlockSadFn = &Dispatch;
    BlockSadBestFn = nullptr;
  }
  ~ScriptedKernel() {
    BlockSadFn = saved_;
    BlockSadBestFn = savedBatch_;
    active_ = nullptr;
  }
  ScriptedKernel(const ScriptedKernel&) = delete;
  ScriptedKernel& operator=(const ScriptedKernel&) = delete;

  const uint8_t* cur() const { return cur_.data(); }
  const uint8_t* ref() const { return ref_.data(); }
  const uint8_t* Cur(Position p) const { return cur_.data() + p.y * width_ + p.x; }
  const uint8_t* Ref(Position p) const { return ref_.data() + p.y * width_ + p.x; }

  const std::vector<Call>& calls() const { return calls_; }
  int32_t misplaced() const { return misplaced_; }

 private:
  static int32_t Dispatch(const uint8_t* curBlock, const uint8_t* refBlock, int32_t stride, int32_t limit,
                          int32_t rows) {
    return active_->Play(curBlock, refBlock, stride, limit, rows);
  }

  // Where the block at p lies in plane, or nullopt-like {-1, -1} when p is not in it.
  Position Locate(const std::vector<uint8_t>& plane, const uint8_t* p) const {
    if (p < plane.data() || p >= plane.data() + plane.size()) return {-1, -1};
    const auto offset = static_cast<int32_t>(p - plane.data());
    return {offset % width_, offset / width_};
  }

  bool Inside(Position p, int32_t stride, int32_t rows) const {
    if (p.x < 0 || p.x + 16 > width_ || rows < 1 || stride % width_ != 0) return false;
    return p.y >= 0 && p.y + (rows - 1) * (stride / width_) < height_;
  }

  int32_t Play(const uint8_t* curBlock, const uint8_t* refBlock, int32_t stride, int32_t limit, int32_t rows) {
    const Position block = Locate(cur_, curBlock);
    const Position candidate = Locate(ref_, refBlock);
    if (stride != sadStride || rows != sadRows || !Inside(block, stride, rows) || !Inside(candidate, stride, rows)) {
      ++misplaced_;
    }
    calls_.push_back({block, candidate, limit});
    return cost_(block, candidate);
  }

  static inline ScriptedKernel* active_ = nullptr;
  int32_t width_;
  int32_t height_;
  Cost cost_;
  std::vector<uint8_t> cur_;
  std::vector<uint8_t> ref_;
  BlockSadFnType saved_;
  BlockSadBestFnType savedBatch_;
  std::vector<Call> calls_;
  int32_t misplaced_ = 0;
};

// A frame buffer with padding between width and pitch; the padding holds a sentinel so
// that any write to it shows.
struct Frame {
  static constexpr YcPixel kSentinel{0x5A5A, -0x5A5B, 0x1234};

  Frame(int32_t w, int32_t h, int32_t p)
      : width(w), height(h), pitch(p), pixels(static_cast<size_t>(p) * static_cast<size_t>(h), kSentinel) {}

  YcPixel& At(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y) * pitch + x]; }
  const YcPixel& At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * pitch + x]; }

  void FillRandom(std::mt19937& random, int32_t lo, int32_t hi) {
    std::uniform_int_distribution<int32_t> value(lo, hi);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        At(x, y) = {static_cast<int16_t>(value(random)), static_cast<int16_t>(value(random) / 4),
                    static_cast<int16_t>(-value(random) / 4)};
      }
    }
  }

  bool PaddingIntact() const {
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = width; x < pitch; ++x) {
        const YcPixel& p = At(x, y);
        if (p.y != kSentinel.y || p.cb != kSentinel.cb || p.cr != kSentinel.cr) return false;
      }
    }
    return true;
  }

  FrameJob Job() {
    FrameJob job{};
    job.pixels = pixels.data();
    job.width = width;
    job.height = height;
    job.pitch = pitch;
    return job;
  }

  int32_t width;
  int32_t height;
  int32_t pitch;
  std::vector<YcPixel> pixels;
};

inline bool SamePixels(const YcPixel& a, const YcPixel& b) { return a.y == b.y && a.cb == b.cb && a.cr == b.cr; }

// A filter table whose host slots hold chosen values (the defaults unless set).
struct SettingsTable {
  SettingsTable() {
    for (int32_t i = 0; i < kTrackCount; ++i) tracks[static_cast<size_t>(i)] = kTrackBars[i].defaultValue;
    table.trackValues = tracks.data();
    table.checkValues = checks.data();
  }
  SettingsTable& Set(TrackIndex index, int32_t value) {
    tracks[static_cast<size_t>(index)] = value;
    return *this;
  }

  std::array<int32_t, kTrackCount> tracks{};
  std::array<int32_t, kCheckCount> checks{};
  FilterTable table{};
};

}  // namespace kalvento::motion_test
