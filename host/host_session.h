// SPDX-License-Identifier: LGPL-2.1-or-later
// The stand-in host: fills the filter table's host slots, keeps a status record per
// frame, answers the filter's service calls and drives the entry points.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "abi/host_records.h"

namespace kalvento::host {

// One service call the filter made, as the host saw it.
struct ServiceCall {
  enum Kind { kRead, kQuery, kWrite } kind;
  int32_t frameIndex;
  int32_t answer;  // kQuery: what the host answered
  uint32_t flags;  // kWrite: the flags word of the record written
  bool altered;    // kWrite: a word other than flags differs from the stored record
};

// The text line of a call in the replay log: "read I", "query I ANSWER", "write I FLAGS".
std::string FormatServiceCall(const ServiceCall& call);

class HostSession {
 public:
  // Fills trackValues, checkValues and hostServices of `table`; the settings start at the
  // table's defaults. The table must outlive the session.
  explicit HostSession(FilterTable* table);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  FilterTable* table() const { return table_; }

  void SetTrackValue(int32_t index, int32_t value) { trackValues_[index] = value; }
  void SetCheckValue(int32_t index, int32_t value) { checkValues_[index] = value; }
  int32_t TrackValue(int32_t index) const { return trackValues_[index]; }

  // The stored status of a frame: a fixed pattern in every word but flags (word i of
  // frame I holds 0x5A000000 + I * 16 + i), flags 0 until set or written.
  FrameStatus StoredStatus(int32_t frameIndex) const;
  void SetStatusFlags(int32_t frameIndex, uint32_t flags);
  void SetQueryAnswer(int32_t frameIndex, int32_t answer) { answers_[frameIndex] = answer; }

  // Receives every service call as it happens.
  void SetCallObserver(std::function<void(const ServiceCall&)> observer) { observer_ = std::move(observer); }

  // The entry points, reached only through the table.
  int32_t Init();
  int32_t Exit();
  int32_t Message(uint32_t message);
  int32_t Process(FrameJob& job);

  // The job's editHandle must be this session: Process sets it.
 private:
  static int32_t KCDECL ReadFrameStatus(EditHandle edit, int32_t frameIndex, FrameStatus* status);
  static int32_t KCDECL WriteFrameStatus(EditHandle edit, int32_t frameIndex, FrameStatus* status);
  static int32_t KCDECL QueryFrameFlag(EditHandle edit, int32_t frameIndex);
  void Notify(const ServiceCall& call);

  FilterTable* table_;
  HostServices services_{};
  int32_t trackValues_[6] = {};
  int32_t checkValues_[1] = {};
  std::map<int32_t, FrameStatus> statuses_;
  std::map<int32_t, int32_t> answers_;
  std::function<void(const ServiceCall&)> observer_;
};

}  // namespace kalvento::host
