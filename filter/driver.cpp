// SPDX-License-Identifier: LGPL-2.1-or-later
// The plug-in face of a filter instance: host services in, frame job through, key frame out.
#include "filter/driver.h"

#include "modes/settings.h"

namespace kalvento {
namespace {

// Returns 0 without touching *status when the host offers no status reader, so the frame then
// counts as no key frame; otherwise the host fills *status and its flags are returned.
uint32_t ReadFlags(const FilterTable* table, const FrameJob& job, FrameStatus* status) {
  const HostServices* services = table->hostServices;
  if (services == nullptr || services->readFrameStatus == nullptr) return 0;
  services->readFrameStatus(job.editHandle, job.frameIndex, status);
  return status->flags;
}

// The skipped frame is carried across when the host answers zero for it.
struct SkipQuery {
  const FilterTable* table;
  const FrameJob* job;

  // Asks the host about frameIndex - 1, the frame between the last one held and this one; a host
  // without queryFrameFlag answers no, so Continues restarts the recursion.
  static bool Carried(void* context) noexcept {
    const auto* query = static_cast<const SkipQuery*>(context);
    const HostServices* services = query->table->hostServices;
    if (services == nullptr || services->queryFrameFlag == nullptr) return false;
    return services->queryFrameFlag(query->job->editHandle, query->job->frameIndex - 1) == 0;
  }
};

// Read, set one bit, write back, so the host's other status flags stay as they were; both the
// reader and the writer are needed, else nothing is marked.
void MarkKeyFrame(const FilterTable* table, const FrameJob& job) {
  const HostServices* services = table->hostServices;
  if (services == nullptr || services->readFrameStatus == nullptr || services->writeFrameStatus == nullptr) return;
  FrameStatus status{};
  services->readFrameStatus(job.editHandle, job.frameIndex, &status);
  status.flags |= kKeyFrameBit;
  services->writeFrameStatus(job.editHandle, job.frameIndex, &status);
}

}  // namespace

void RunFrame(FilterInstance& filter, FilterTable* table, FrameJob* job) noexcept {
  if (table == nullptr || job == nullptr) return;
  FrameStatus status{};
  const uint32_t flags = ReadFlags(table, *job, &status);
  // The query lives on this stack frame and Continuity points at it, so it is valid only during
  // Process below.
  SkipQuery query{table, job};
  const Continuity continuity{(flags & kKeyFrameBit) != 0, &SkipQuery::Carried, &query};
  const FrameView frame{job->pixels, job->width, job->height, job->pitch};
  // The settings are read from the table once per frame; a mode's scene cut comes back in the
  // outcome and is marked only after Process has returned.
  const FrameOutcome outcome = filter.Process(frame, job->frameIndex, continuity, ReadSettings(table));
  if (outcome.markKeyFrame) MarkKeyFrame(table, *job);
}

}  // namespace kalvento
