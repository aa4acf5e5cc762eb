// SPDX-License-Identifier: LGPL-2.1-or-later
#include "frei0r/shared_times.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace kalvento::frei0r {
namespace {

// One entry per live instance, found by its owner pointer; width and height group the instances
// that can share a clip.
struct Entry {
  const void* owner;
  int32_t width, height;
  bool hasTime = false;
  double time = 0;
  double step = 0;
  bool continued = false;  // the frame at `time` continued from the one at `before`
  double before = 0;
};

struct Marked {
  int32_t width, height;
};

// The process's one registry: the plug-in is loaded once per process and its instances may
// live on any thread.
std::mutex gMutex;
std::vector<Entry> gEntries;
// Holds each size at most once, since TakeSharedTime returns before pushing when the size is
// already marked.
std::vector<Marked> gMarked;

// The caller must already hold gMutex.
bool IsMarked(int32_t width, int32_t height) {
  return std::any_of(gMarked.begin(), gMarked.end(),
                     [&](const Marked& m) { return m.width == width && m.height == height; });
}

}  // namespace

void JoinSharedTimes(const void* owner, int32_t width, int32_t height) {
  std::lock_guard<std::mutex> lock(gMutex);
  gEntries.push_back({owner, width, height});
}

void LeaveSharedTimes(const void* owner) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto entry = std::find_if(gEntries.begin(), gEntries.end(), [&](const Entry& e) { return e.owner == owner; });
  if (entry == gEntries.end()) return;
  const int32_t width = entry->width, height = entry->height;
  // The entry is erased before the search, so the leaving instance does not count as one of the
  // others.
  gEntries.erase(entry);
  const bool others = std::any_of(gEntries.begin(), gEntries.end(),
                                  [&](const Entry& e) { return e.width == width && e.height == height; });
  // Once the last instance of a size goes, the mark goes with it and new instances of that size
  // filter again.
  if (!others) {
    gMarked.erase(std::remove_if(gMarked.begin(), gMarked.end(),
                                 [&](const Marked& m) { return m.width == width && m.height == height; }),
                  gMarked.end());
  }
}

bool TakeSharedTime(const void* owner, double time, bool continuing, bool* newlyMarked) {
  *newlyMarked = false;
  std::lock_guard<std::mutex> lock(gMutex);
  auto self = std::find_if(gEntries.begin(), gEntries.end(), [&](const Entry& e) { return e.owner == owner; });
  if (self == gEntries.end()) return false;
  // A copy, because the checks below compare against the previous time, which the next lines
  // overwrite.
  const Entry before = *self;
  self->hasTime = true;
  self->time = time;
  self->continued = false;
  // The time is still recorded while marked, and continued stays false, so this frame offers no
  // step to others.
  if (IsMarked(before.width, before.height)) return true;
  // A non-finite time cannot lie inside a step; it is recorded but never reported interleaved.
  if (!std::isfinite(time)) return false;
  const auto strictlyInside = [](double t, double from, double to) {
    // From 0 to 0.12 the margin is 1.2e-7: another time of 0.04 lies inside, while 0.12 itself
    // does not.
    const double margin = (to - from) * 1e-6;  // more than rounding: times on one grid never are
    return t > from + margin && t < to - margin;
  };
  // Only a forward step that continues from a recorded time is checked against the others' times.
  const bool checkOwn = continuing && before.hasTime && time > before.time;
  bool interleaved = false;
  for (const Entry& other : gEntries) {
    if (other.owner == owner || !other.hasTime || other.width != before.width || other.height != before.height) {
      continue;
    }
    // Another instance's time inside the step this frame continues over, or this frame's
    // time inside the step another instance's last frame continued over (it ran ahead).
    if ((checkOwn && strictlyInside(other.time, before.time, time)) ||
        (other.continued && strictlyInside(time, other.before, other.time))) {
      interleaved = true;
      break;
    }
  }
  if (interleaved) {
    gMarked.push_back({before.width, before.height});
    *newlyMarked = true;
    return true;
  }
  // Only a step found clean becomes one that a late frame of another instance can land inside.
  if (checkOwn) {
    self->continued = true;
    self->before = before.time;
  }
  return false;
}

double KnownStep(const void* owner) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto self = std::find_if(gEntries.begin(), gEntries.end(), [&](const Entry& e) { return e.owner == owner; });
  if (self == gEntries.end()) return 0;
  double known = 0;
  for (const Entry& other : gEntries) {
    if (other.owner == owner || other.width != self->width || other.height != self->height) continue;
    // A known value of 0 means none found yet, so the first positive step is taken and then only
    // smaller ones.
    if (other.step > 0 && (known == 0 || other.step < known)) known = other.step;
  }
  return known;
}

void ShareStep(const void* owner, double step) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto self = std::find_if(gEntries.begin(), gEntries.end(), [&](const Entry& e) { return e.owner == owner; });
  // An owner that has not joined, or has already left, is ignored.
  if (self != gEntries.end()) self->step = step;
}

}  // namespace kalvento::frei0r
