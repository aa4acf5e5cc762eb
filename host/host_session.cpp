// SPDX-License-Identifier: LGPL-2.1-or-later
// The stand-in host's services, status store and calls into the filter table.
#include "host/host_session.h"

#include <cstring>

namespace kalvento::host {
namespace {

// Status records are handled as kStatusWords 32-bit words, with word kFlagsWord as the one
// WriteFrameStatus leaves out of its comparison.
constexpr int kStatusWords = 16;
constexpr int kFlagsWord = 6;

uint32_t* Words(FrameStatus& status) { return reinterpret_cast<uint32_t*>(&status); }
const uint32_t* Words(const FrameStatus& status) { return reinterpret_cast<const uint32_t*>(&status); }

FrameStatus PatternStatus(int32_t frameIndex) {
  FrameStatus status{};
  for (int i = 0; i < kStatusWords; ++i) {
    // For example, word 2 of frame 3 holds 0x5A000000 + 48 + 2.
    Words(status)[i] = 0x5A000000u + static_cast<uint32_t>(frameIndex) * 16u + static_cast<uint32_t>(i);
  }
  // The pattern is written first; flags is then zeroed over it.
  status.flags = 0;
  return status;
}

}  // namespace

std::string FormatServiceCall(const ServiceCall& call) {
  switch (call.kind) {
    case ServiceCall::kRead:
      return "read " + std::to_string(call.frameIndex);
    case ServiceCall::kQuery:
      return "query " + std::to_string(call.frameIndex) + " " + std::to_string(call.answer);
    case ServiceCall::kWrite:
      return "write " + std::to_string(call.frameIndex) + " " + std::to_string(call.flags) +
             (call.altered ? " altered" : "");
  }
  // Reached only for a kind outside the enum, which yields an empty line.
  return {};
}

HostSession::HostSession(FilterTable* table) : table_(table) {
  // At most 6 track and 1 check defaults are copied, matching the arrays; if the table declares
  // fewer, the rest stay 0.
  for (int32_t i = 0; i < 6 && i < table->trackCount; ++i) trackValues_[i] = table->trackDefaults[i];
  for (int32_t i = 0; i < 1 && i < table->checkCount; ++i) checkValues_[i] = table->checkDefaults[i];
  services_.readFrameStatus = &HostSession::ReadFrameStatus;
  services_.writeFrameStatus = &HostSession::WriteFrameStatus;
  services_.queryFrameFlag = &HostSession::QueryFrameFlag;
  // The table points into this session's arrays and services, which is why the destructor nulls
  // these three slots.
  table_->trackValues = trackValues_;
  table_->checkValues = checkValues_;
  table_->hostServices = &services_;
}

HostSession::~HostSession() {
  table_->trackValues = nullptr;
  table_->checkValues = nullptr;
  table_->hostServices = nullptr;
}

FrameStatus HostSession::StoredStatus(int32_t frameIndex) const {
  const auto found = statuses_.find(frameIndex);
  // An unwritten frame yields its pattern without storing it, so repeated reads agree.
  return found != statuses_.end() ? found->second : PatternStatus(frameIndex);
}

void HostSession::SetStatusFlags(int32_t frameIndex, uint32_t flags) {
  // Starts from the stored or pattern record, so only flags changes.
  FrameStatus status = StoredStatus(frameIndex);
  status.flags = flags;
  statuses_[frameIndex] = status;
}

int32_t HostSession::Init() { return table_->initFilter(table_); }
int32_t HostSession::Exit() { return table_->exitFilter(table_); }
// The filter receives a null window handle.
int32_t HostSession::Message(uint32_t message) { return table_->windowMessage(nullptr, message); }

int32_t HostSession::Process(FrameJob& job) {
  // The service callbacks cast editHandle back to this session, so it must be set before every
  // call.
  job.editHandle = this;
  return table_->processFrame(table_, &job);
}

void HostSession::Notify(const ServiceCall& call) {
  if (observer_) observer_(call);
}

// The services are called from inside the filter: nothing may propagate out of them.
int32_t KCDECL HostSession::ReadFrameStatus(EditHandle edit, int32_t frameIndex, FrameStatus* status) {
  auto* self = static_cast<HostSession*>(edit);
  try {
    *status = self->StoredStatus(frameIndex);
    self->Notify({ServiceCall::kRead, frameIndex, 0, 0, false});
    return 1;
  } catch (...) {
    return 0;
  }
}

int32_t KCDECL HostSession::WriteFrameStatus(EditHandle edit, int32_t frameIndex, FrameStatus* status) {
  auto* self = static_cast<HostSession*>(edit);
  try {
    const FrameStatus stored = self->StoredStatus(frameIndex);
    bool altered = false;
    for (int i = 0; i < kStatusWords; ++i) {
      // The new record is compared with the stored or pattern record before it is overwritten; a
      // difference in flags alone is never reported as altered.
      if (i != kFlagsWord && Words(stored)[i] != Words(*status)[i]) altered = true;
    }
    // The whole record is kept, so later reads return it as written.
    self->statuses_[frameIndex] = *status;
    self->Notify({ServiceCall::kWrite, frameIndex, 0, status->flags, altered});
    return 1;
  } catch (...) {
    return 0;
  }
}

int32_t KCDECL HostSession::QueryFrameFlag(EditHandle edit, int32_t frameIndex) {
  auto* self = static_cast<HostSession*>(edit);
  try {
    const auto found = self->answers_.find(frameIndex);
    // A frame without a set answer answers 0.
    const int32_t answer = found != self->answers_.end() ? found->second : 0;
    self->Notify({ServiceCall::kQuery, frameIndex, answer, 0, false});
    return answer;
  } catch (...) {
    // A failure answers 1, unlike the 0 given for an unset frame.
    return 1;
  }
}

}  // namespace kalvento::host
