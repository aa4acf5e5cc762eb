// SPDX-License-Identifier: LGPL-2.1-or-later
// A host for driver tests: the real stand-in host session, with every service call
// recorded, over the built-in filter reached through its table. Each test starts from a
// freshly loaded filter state.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "filter/driver.h"
#include "host/host_session.h"
#include "plugin/entry_points.h"

namespace kalvento::testing {

// A frame buffer with its geometry; pixels filled by the test.
struct TestFrame {
  int32_t width;
  int32_t height;
  int32_t pitch;
  std::vector<YcPixel> pixels;

  TestFrame(int32_t w, int32_t h, int32_t p = -1)
      : width(w), height(h), pitch(p < 0 ? w : p), pixels(static_cast<size_t>(pitch) * h) {}
  YcPixel& at(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y) * pitch + x]; }
  // Fills every pixel, padding included, from f(x, y).
  template <typename F>
  TestFrame& Fill(F f) {
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < pitch; ++x) at(x, y) = f(x, y);
    return *this;
  }
};

inline bool SamePixels(const std::vector<YcPixel>& a, const std::vector<YcPixel>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const YcPixel& p, const YcPixel& q) {
           return p.y == q.y && p.cb == q.cb && p.cr == q.cr;
         });
}

class FakeHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_.reset();
    ModuleFilter().ReleaseHistory();
    ModuleFilter().ForgetHistoryIndex();
    calls_.clear();
    session_ = std::make_unique<host::HostSession>(GetFilterTable());
    session_->SetCallObserver(
        [this](const host::ServiceCall& call) { calls_.push_back(host::FormatServiceCall(call)); });
    session_->Init();
  }
  // Tests that loop over cases call SetUp and TearDown again for a fresh filter per case.
  void TearDown() override {
    if (session_) session_->Exit();
    session_.reset();
  }

  // Runs one frame through ProcessFrame and returns the calls it made.
  std::vector<std::string> Process(TestFrame& frame, int32_t index) {
    calls_.clear();
    FrameJob job{};
    job.pixels = frame.pixels.data();
    job.width = frame.width;
    job.height = frame.height;
    job.pitch = frame.pitch;
    job.frameIndex = index;
    EXPECT_EQ(session_->Process(job), 1);
    return calls_;
  }

  host::HostSession& host() { return *session_; }

 private:
  std::unique_ptr<host::HostSession> session_;
  std::vector<std::string> calls_;
};

}  // namespace kalvento::testing
