// The frame-processing driver: continuity, restarts, mode dispatch and the history frame.
#include "filter/driver.h"

#include <cstddef>
#include <cstring>

#include "dsp/block_sad.h"
#include "dsp/luma_plane.h"
#include "modes/blend.h"
#include "modes/motion/mc_blend.h"
#include "modes/motion/motion_field.h"
#include "modes/settings.h"
#include "modes/transform.h"
#include "modes/work_memory.h"

namespace kalvento {
namespace {

// The largest frame buffer accepted, in bytes. Every size the modes derive from the
// geometry (planes, motion arrays, the luma delta plane, width * height) then fits in
// signed 32-bit arithmetic.
constexpr int64_t kMaxFrameBytes = INT32_MAX;

struct Geometry {
  int32_t width;
  int32_t height;
  int32_t pitch;
  bool operator==(const Geometry&) const = default;
};

struct History {
  YcPixel* pixels = nullptr;  // pitch x height pixels, or nullptr when none is held
  Geometry geometry{};
};

History gHistory;
int32_t gLastFrameIndex = kNoFrame;

size_t FrameBytes(const Geometry& g) {
  return static_cast<size_t>(g.pitch) * static_cast<size_t>(g.height) * sizeof(YcPixel);
}

// Whole buffers, padding included. An empty frame may come without a buffer at all.
void CopyFrame(YcPixel* to, const YcPixel* from, const Geometry& g) {
  const size_t bytes = FrameBytes(g);
  if (bytes != 0) std::memcpy(to, from, bytes);
}

// A job the filter can work on at all: sane geometry and a buffer when there are pixels.
bool Usable(const FrameJob& job) {
  if (job.width < 0 || job.height < 0 || job.pitch < job.width) return false;
  const int64_t pixels = static_cast<int64_t>(job.pitch) * job.height;  // both in 0..2^31: fits
  if (pixels > kMaxFrameBytes / static_cast<int64_t>(sizeof(YcPixel))) return false;
  return pixels == 0 || job.pixels != nullptr;
}

uint32_t ReadFlags(const FilterTable* table, const FrameJob& job, FrameStatus* status) {
  const HostServices* services = table->hostServices;
  if (services == nullptr || services->readFrameStatus == nullptr) return 0;
  services->readFrameStatus(job.editHandle, job.frameIndex, status);
  return status->flags;
}

// Whether the frame continues the sequence held in the history (one skipped frame is
// carried across when the host answers zero for it).
bool Continues(const FilterTable* table, const FrameJob& job, uint32_t flags) {
  const int64_t f = job.frameIndex;
  const int64_t last = gLastFrameIndex;
  if ((flags & kKeyFrameBit) == 0 && f == last + 1) return true;
  if (f != last + 2) return false;
  const HostServices* services = table->hostServices;
  if (services == nullptr || services->queryFrameFlag == nullptr) return false;
  return services->queryFrameFlag(job.editHandle, job.frameIndex - 1) == 0;
}

void Restart(const FrameJob& job, const Geometry& geometry) {
  ReleaseHistory();
  previousMotionTotal = kNoFrame;
  void* storage = AllocateWork(FrameBytes(geometry));
  if (storage == nullptr) {
    // No history can be held: the next frame restarts again.
    gLastFrameIndex = kNoFrame;
    return;
  }
  CopyFrame(static_cast<YcPixel*>(storage), job.pixels, geometry);
  gHistory.pixels = static_cast<YcPixel*>(storage);
  gHistory.geometry = geometry;
  gLastFrameIndex = job.frameIndex;
}

void MarkKeyFrame(const FilterTable* table, const FrameJob& job) {
  const HostServices* services = table->hostServices;
  if (services == nullptr || services->readFrameStatus == nullptr || services->writeFrameStatus == nullptr) return;
  FrameStatus status{};
  services->readFrameStatus(job.editHandle, job.frameIndex, &status);
  status.flags |= kKeyFrameBit;
  services->writeFrameStatus(job.editHandle, job.frameIndex, &status);
}

// Returns without filtering when a work buffer cannot be had; the frame then goes into
// the history unfiltered, as after a scene cut.
void RunMotionCompensated(FilterTable* table, FrameJob* job, const Settings& settings) {
  const int32_t rowStep = job->height == 480 ? 2 : 1;
  const size_t entries = static_cast<size_t>(MotionFieldEntries(job->width, job->height));
  const size_t planeBytes = static_cast<size_t>(job->width) * static_cast<size_t>(job->height);
  auto* motionX = static_cast<int32_t*>(AllocateWork(entries * sizeof(int32_t)));
  auto* motionY = static_cast<int32_t*>(AllocateWork(entries * sizeof(int32_t)));
  auto* curPlane = static_cast<uint8_t*>(AllocateWork(planeBytes));
  auto* refPlane = static_cast<uint8_t*>(AllocateWork(planeBytes));
  if (motionX != nullptr && motionY != nullptr && curPlane != nullptr && refPlane != nullptr) {
    ExtractLumaPlane(job->pixels, curPlane, job->width, job->pitch, job->height);
    ExtractLumaPlane(gHistory.pixels, refPlane, job->width, job->pitch, job->height);
    const int32_t sadThreshold = (100 - settings.adaptA) * (100 / rowStep);
    const int32_t cut = EstimateMotionField(curPlane, refPlane, motionX, motionY, job->width, job->height, sadThreshold,
                                            rowStep, settings.scLevel);
    if (cut != 0) {
      if (settings.autoKeyFrame) MarkKeyFrame(table, *job);
      previousMotionTotal = kNoFrame;
    } else {
      BlendMotionCompensated(job, table, gHistory.pixels, motionX, motionY, rowStep);
    }
  }
  ReleaseWork(motionX);
  ReleaseWork(motionY);
  ReleaseWork(curPlane);
  ReleaseWork(refPlane);
}

void RunTransformDomain(FilterTable* table, FrameJob* job, const Settings& settings) {
  const size_t values = static_cast<size_t>(job->width) * static_cast<size_t>(job->height);
  auto* plane = static_cast<int32_t*>(AllocateWork(values * sizeof(int32_t)));
  if (plane == nullptr) return;
  FilterTransformDomain(job, table, gHistory.pixels, plane, settings.adaptB);
  ReleaseWork(plane);
}

}  // namespace

void RunFrame(FilterTable* table, FrameJob* job) noexcept {
  if (table == nullptr || job == nullptr) return;
  FrameStatus status{};
  const uint32_t flags = ReadFlags(table, *job, &status);
  if (!Usable(*job)) {
    // Nothing can be filtered or kept; the frame goes back as it came.
    ReleaseHistory();
    gLastFrameIndex = kNoFrame;
    return;
  }
  const Geometry geometry{job->width, job->height, job->pitch};
  const bool continues = Continues(table, *job, flags);
  if (!continues || gHistory.pixels == nullptr || !(gHistory.geometry == geometry)) {
    Restart(*job, geometry);
    return;
  }

  const Settings settings = ReadSettings(table);
  if (settings.adaptA != 0) {
    RunMotionCompensated(table, job, settings);
  } else if (settings.adaptB != 0) {
    RunTransformDomain(table, job, settings);
  } else if (settings.chromaStrength == 0 || settings.threshold != 0) {
    BlendAdaptive(job, table, gHistory.pixels);
  } else {
    BlendFixed(job, table, gHistory.pixels);
  }

  CopyFrame(gHistory.pixels, job->pixels, geometry);
  gLastFrameIndex = job->frameIndex;
}

void ForgetHistoryIndex() noexcept { gLastFrameIndex = kNoFrame; }

void ReleaseHistory() noexcept {
  ReleaseWork(gHistory.pixels);
  gHistory = History{};
}

int32_t LastFrameIndex() noexcept { return gLastFrameIndex; }
const YcPixel* HistoryPixels() noexcept { return gHistory.pixels; }

}  // namespace kalvento
