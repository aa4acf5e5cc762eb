// SPDX-License-Identifier: LGPL-2.1-or-later
// One plug-in instance: the parameters a host set, the frame clock, the denoiser and the
// frame's pixels. The frei0r entry points (plugin.cpp) are a thin layer over it.
//
// Calls are serialised by the instance's own lock, so a host that calls one instance from
// several threads at once (MLT's `threads` property cuts a frame into strips that share
// an instance) corrupts nothing; the frame clock then restarts at every strip, since they
// share one time, and every strip passes unchanged. Instances that take turns at the frames
// of one clip are caught by the times they share (shared_times.h).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "api/kalvento.h"
#include "engine/thread_pool.h"
#include "frei0r/denoiser.h"
#include "frei0r/frame_clock.h"
#include "frei0r/parameters.h"
#include "frei0r/rgba_convert.h"

namespace kalvento::frei0r {

class Instance {
 public:
  // Null when memory runs out or a size is zero or too large. `threads` (counting the
  // caller's) share each frame's work; the bytes are the same for any count.
  static std::unique_ptr<Instance> Create(uint32_t width, uint32_t height, int32_t threads = 1);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Parameters by index (kParameters); an index out of range or of another type is ignored.
  void SetDouble(int32_t index, double value);
  void SetString(int32_t index, const char* value);
  double GetDouble(int32_t index);
  // The preset's text, valid until the next SetString on this instance.
  const char* GetString(int32_t index);

  // One frame of width x height RGBA pixels (4 bytes each, R G B A in memory) at `time`;
  // `out` may be `in`.
  void Update(double time, const uint32_t* in, uint32_t* out);

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

 private:
  Instance(int32_t width, int32_t height, int32_t threads);

  const int32_t width_, height_;
  const int32_t threads_;  // for the engine's chain, which keeps a pool of its own
  const Matrix matrix_;
  std::mutex mutex_;
  Values values_;
  FrameClock clock_;
  std::unique_ptr<Denoiser> denoiser_;
  std::vector<KalventoPixel> pixels_;
  std::unique_ptr<engine::ThreadPool> pool_;  // null: one thread
  bool warned_ = false;                       // a preset that cannot run was reported on stderr
};

}  // namespace kalvento::frei0r
