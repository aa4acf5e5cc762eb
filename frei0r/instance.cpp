// SPDX-License-Identifier: LGPL-2.1-or-later
#include "frei0r/instance.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

#include "frei0r/shared_times.h"

namespace kalvento::frei0r {
namespace {

// The filter's own limit is a frame of 2 GiB of pixels; this keeps a frame's pixels, its
// RGBA and the history together well inside a 32-bit host's memory too.
constexpr uint64_t kMaxPixels = uint64_t{1} << 26;

// When in and out are the same buffer the frame is already in place; memmove allows buffers that
// overlap.
void CopyFrame(const uint32_t* in, uint32_t* out, size_t count) {
  if (in != out) std::memmove(out, in, count * sizeof(uint32_t));
}

}  // namespace

// A thread count below 1 is taken as 1.
Instance::Instance(int32_t width, int32_t height, int32_t threads)
    : width_(width), height_(height), threads_(threads < 1 ? 1 : threads), matrix_(MatrixForHeight(height)) {}

std::unique_ptr<Instance> Instance::Create(uint32_t width, uint32_t height, int32_t threads) {
  // The uint64 product cannot overflow, both sides being below 2^32: 8192 x 8192 is exactly 2^26
  // and passes, while 8193 x 8192 is refused.
  if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX || uint64_t{width} * height > kMaxPixels) {
    return nullptr;
  }
  try {
    std::unique_ptr<Instance> instance(
        new Instance(static_cast<int32_t>(width), static_cast<int32_t>(height), threads));
    // A bad_alloc here or below drops the half-built instance and returns nullptr.
    instance->pixels_.resize(size_t{width} * height);
    if (threads > 1) {
      try {
        // If the pool's threads cannot be had, pool_ stays null and Update converts and filters on
        // the calling thread with no band runner.
        instance->pool_ = std::make_unique<engine::ThreadPool>(threads);
      } catch (const std::system_error&) {  // no threads to be had: the caller's alone
      }
    }
    // Joins only once everything else is allocated; the destructor leaves again.
    JoinSharedTimes(instance.get(), instance->width_, instance->height_);
    return instance;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

Instance::~Instance() { LeaveSharedTimes(this); }

void Instance::SetDouble(int32_t index, double value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index >= kFirstTrackParameter && index < kFirstTrackParameter + kTrackCount) {
    values_.tracks[index - kFirstTrackParameter] = value;
  } else if (index == kAutoKeyFrameParameter) {
    values_.autoKeyFrame = value >= 0.5;  // frei0r's rule for booleans
  }
}

void Instance::SetString(int32_t index, const char* value) {
  if (index != kPresetParameter || value == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    // warned_ is cleared only when the preset changes, so each preset that cannot run warns once,
    // not on every frame.
    if (values_.preset != value) {
      values_.preset = value;
      warned_ = false;
    }
  } catch (const std::bad_alloc&) {
  }
}

double Instance::GetDouble(int32_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index >= kFirstTrackParameter && index < kFirstTrackParameter + kTrackCount) {
    return values_.tracks[index - kFirstTrackParameter];
  }
  if (index == kAutoKeyFrameParameter) return values_.autoKeyFrame ? 1.0 : 0.0;
  return 0.0;
}

const char* Instance::GetString(int32_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  return index == kPresetParameter ? values_.preset.c_str() : "";
}

void Instance::Update(double time, const uint32_t* in, uint32_t* out) {
  const size_t count = pixels_.size();
  // Null buffers leave out untouched and the clock unticked.
  if (in == nullptr || out == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const Choice choice = Resolve(values_, height_);
  if (choice.kind != Choice::Kind::kSettings && choice.kind != Choice::Kind::kForwardChain) {
    if (!warned_) {
      warned_ = true;
      if (choice.kind == Choice::Kind::kBothDirections) {
        std::fprintf(stderr,
                     "kalvento: preset \"%s\" runs each shot backward too, which needs the frames after each one: "
                     "not in a frei0r filter (use live, or kalvento denoise); frames pass unchanged\n",
                     values_.preset.c_str());
      } else {
        std::fprintf(stderr, "kalvento: no preset \"%s\" (%s): frames pass unchanged\n", values_.preset.c_str(),
                     PresetNames().c_str());
      }
    }
    // The clock restarts so that, once a usable preset is set, its first frame does not continue
    // from frames that were never filtered.
    clock_.Reset();
    CopyFrame(in, out, count);
    return;
  }
  if (!denoiser_ || !denoiser_->Reconfigure(choice)) {
    // With no denoiser yet, or one that cannot run the new choice, a new one is made, and the
    // clock restarts so its first frame passes unchanged.
    denoiser_.reset();  // its memory given back before the next one's is taken
    denoiser_ = pool_ ? MakeDenoiser(choice, width_, height_, &engine::RunKalventoBands, pool_.get(), threads_)
                      : MakeDenoiser(choice, width_, height_, nullptr, nullptr, threads_);
    clock_.Reset();
  }
  // Takes the step another instance has learned until this clock learns its own.
  if (clock_.step() == 0) clock_.SeedStep(KnownStep(this));
  const FrameClock::Tick tick = clock_.Next(time);
  ShareStep(this, clock_.step());
  bool newlyMarked = false;
  // When TakeSharedTime reports a clash, the frame passes unchanged and the clock restarts;
  // newlyMarked is set only on the first clash, so the warning is printed once.
  if (TakeSharedTime(this, time, !tick.restart, &newlyMarked)) {
    if (newlyMarked) {
      std::fprintf(stderr,
                   "kalvento: frames are rendered on several threads at once (MLT's real_time below -1?): "
                   "frames of %dx%d pass unchanged\n",
                   width_, height_);
    }
    clock_.Reset();
    CopyFrame(in, out, count);
    return;
  }
  // MakeDenoiser returned null; the next frame makes another attempt at creating one.
  if (!denoiser_) {  // memory ran out: the next frame tries again
    clock_.Reset();
    CopyFrame(in, out, count);
    return;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(in);
  auto* outBytes = reinterpret_cast<uint8_t*>(out);
  const size_t row = static_cast<size_t>(width_);
  // Rows [begin, end) map to pixel offset begin * row, and to byte offset begin * row * 4 in the
  // RGBA buffers, at four bytes per pixel.
  auto toFilter = [&](int32_t begin, int32_t end) {
    RgbaToFilter(matrix_, bytes + begin * row * 4, &pixels_[begin * row], (end - begin) * row);
  };
  auto fromFilter = [&](int32_t begin, int32_t end) {
    // The input bytes are passed back in alongside the filtered pixels, with out as the
    // destination.
    FilterToRgba(matrix_, &pixels_[begin * row], bytes + begin * row * 4, outBytes + begin * row * 4,
                 (end - begin) * row);
  };
  if (pool_) {
    pool_->ForEach(height_, toFilter);
  } else {
    toFilter(0, height_);
  }
  // Runs between the two conversions, on the whole frame at once, whether or not a pool split the
  // conversions.
  denoiser_->Process(pixels_.data(), width_, height_, tick.frameIndex, tick.restart);
  if (pool_) {
    pool_->ForEach(height_, fromFilter);
  } else {
    fromFilter(0, height_);
  }
}

}  // namespace kalvento::frei0r
