// SPDX-License-Identifier: LGPL-2.1-or-later
#include "frei0r/shared_times.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace kalvento::frei0r {
namespace {

struct Entry {
  const void* owner;
  int32_t width, height;
  bool hasTime = false;
  double time = 0;
};

struct Marked {
  int32_t width, height;
};

// The process's one registry: the plug-in is loaded once per process and its instances may
// live on any thread.
std::mutex gMutex;
std::vector<Entry> gEntries;
std::vector<Marked> gMarked;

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
  gEntries.erase(entry);
  const bool others = std::any_of(gEntries.begin(), gEntries.end(),
                                  [&](const Entry& e) { return e.width == width && e.height == height; });
  if (!others) {
    gMarked.erase(std::remove_if(gMarked.begin(), gMarked.end(),
                                 [&](const Marked& m) { return m.width == width && m.height == height; }),
                  gMarked.end());
  }
}

bool TakeSharedTime(const void* owner, double time, bool* newlyMarked) {
  *newlyMarked = false;
  std::lock_guard<std::mutex> lock(gMutex);
  auto self = std::find_if(gEntries.begin(), gEntries.end(), [&](const Entry& e) { return e.owner == owner; });
  if (self == gEntries.end()) return false;
  const Entry before = *self;
  self->hasTime = true;
  self->time = time;
  if (IsMarked(before.width, before.height)) return true;
  if (!before.hasTime || !(time > before.time) || !std::isfinite(time)) return false;
  // Strictly between, by more than rounding: times on one grid never are.
  const double margin = (time - before.time) * 1e-6;
  for (const Entry& other : gEntries) {
    if (other.owner == owner || !other.hasTime || other.width != before.width || other.height != before.height) {
      continue;
    }
    if (other.time > before.time + margin && other.time < time - margin) {
      gMarked.push_back({before.width, before.height});
      *newlyMarked = true;
      return true;
    }
  }
  return false;
}

}  // namespace kalvento::frei0r
