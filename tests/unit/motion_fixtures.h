// SPDX-License-Identifier: LGPL-2.1-or-later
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
#include "dsp/kernels.h"
#include "modes/frame.h"
#include "modes/motion/search.h"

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

// A kernel table that plays the block-difference kernel over two planes of its own: the
// "SAD" of a call is cost(block, candidate), the positions of the current block and of the
// reference block in their planes. Returning the cost whatever the limit keeps the
// kernel's contract (exact when <= limit, above the limit otherwise), so a test chooses
// the landscape a search walks over. Its best-of, neighbours and window entries take their
// candidates one by one through it, in their contracts' order, so every candidate a search
// visits is one call, in scan order. Every call is recorded; a call whose compared lines
// reach outside a plane is flagged as misplaced. Only one may live at a time.
class ScriptedKernel {
 public:
  using Cost = std::function<int32_t(Position block, Position candidate)>;

  struct Call {
    Position block;
    Position candidate;
    int32_t limit;
    int32_t stride;
    int32_t rows;
  };

  ScriptedKernel(int32_t width, int32_t height, Cost cost)
      : width_(width),
        height_(height),
        cost_(std::move(cost)),
        cur_(static_cast<size_t>(width) * static_cast<size_t>(height)),
        ref_(cur_.size()) {
    active_ = this;
    kernels_.blockSad = &Dispatch;
    kernels_.blockSadBest = &Best;
    kernels_.blockSadNeighbours = &Neighbours;
    kernels_.blockSadWindow = &Window;
  }
  ~ScriptedKernel() { active_ = nullptr; }
  ScriptedKernel(const ScriptedKernel&) = delete;
  ScriptedKernel& operator=(const ScriptedKernel&) = delete;

  const uint8_t* cur() const { return cur_.data(); }
  const uint8_t* ref() const { return ref_.data(); }
  const uint8_t* Cur(Position p) const { return cur_.data() + p.y * width_ + p.x; }
  const uint8_t* Ref(Position p) const { return ref_.data() + p.y * width_ + p.x; }

  const std::vector<Call>& calls() const { return calls_; }
  const Kernels& kernels() const { return kernels_; }
  Dsp dsp() const { return Dsp{kernels_, {}}; }
  // The searches' context for blocks of a `width`-pixel plane, frame (rowStep 1) or field
  // (rowStep 2) processing.
  SearchContext Context(int32_t rowStep) const { return SearchContext{&kernels_, width_ * rowStep, 16 / rowStep}; }
  int32_t misplaced() const { return misplaced_; }

 private:
  static int32_t Dispatch(const uint8_t* curBlock, const uint8_t* refBlock, int32_t stride, int32_t limit,
                          int32_t rows) {
    return active_->Play(curBlock, refBlock, stride, limit, rows);
  }

  static int32_t Best(const uint8_t* curBlock, const uint8_t* const* refBlocks, int32_t count, int32_t stride,
                      int32_t limit, int32_t rows, int32_t* index) {
    int32_t best = limit;
    *index = -1;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t sad = Dispatch(curBlock, refBlocks[i], stride, best, rows);
      if (sad <= best) {
        best = sad;
        *index = i;
      }
    }
    return best;
  }

  static void Neighbours(NeighbourStep* searches, int32_t count, int32_t step, int32_t rowBytes, int32_t stride,
                         int32_t rows) {
    for (int32_t j = 0; j < count; ++j) {
      NeighbourStep& one = searches[j];
      const uint8_t* blocks[8];
      int32_t n = 0;
      for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) {
          if (dx != 0 || dy != 0) blocks[n++] = one.centre + dy * step * rowBytes + dx * step;
        }
      }
      one.limit = Best(one.curBlock, blocks, n, stride, one.limit, rows, &one.index);
    }
  }

  static int32_t Window(const uint8_t* curBlock, const uint8_t* refTopLeft, int32_t columns, int32_t windowRows,
                        int32_t rowBytes, int32_t stride, int32_t limit, int32_t rows, int32_t* column, int32_t* row) {
    int32_t best = limit;
    *column = -1;
    *row = -1;
    for (int32_t i = 0; i < windowRows; ++i) {
      for (int32_t j = 0; j < columns; ++j) {
        const int32_t sad = Dispatch(curBlock, refTopLeft + i * rowBytes + j, stride, best, rows);
        if (sad <= best) {
          best = sad;
          *column = j;
          *row = i;
        }
      }
    }
    return best;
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
    if (!Inside(block, stride, rows) || !Inside(candidate, stride, rows)) ++misplaced_;
    calls_.push_back({block, candidate, limit, stride, rows});
    return cost_(block, candidate);
  }

  static inline ScriptedKernel* active_ = nullptr;
  int32_t width_;
  int32_t height_;
  Cost cost_;
  std::vector<uint8_t> cur_;
  std::vector<uint8_t> ref_;
  Kernels kernels_ = kReferenceKernels;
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
  FrameView View() { return FrameView{pixels.data(), width, height, pitch}; }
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
