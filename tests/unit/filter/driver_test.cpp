// SPDX-License-Identifier: LGPL-2.1-or-later
// Tests of the driver: continuity, restarts, mode choice and the history.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_host.h"
#include "modes/blend.h"
#include "modes/work_memory.h"

namespace kalvento {
namespace {

using testing::SamePixels;
using testing::TestFrame;
using Calls = std::vector<std::string>;

// Luma rises by 37 per column and 11 per row; for example, Base(2, 1) is luma 1085, cb -48, cr 59.
YcPixel Base(int32_t x, int32_t y) {
  return YcPixel{static_cast<int16_t>(1000 + 37 * x + 11 * y), static_cast<int16_t>(-50 + x),
                 static_cast<int16_t>(60 - y)};
}
// Differs from Base by amounts that every blend visibly pulls back.
YcPixel Noisy(int32_t x, int32_t y) {
  YcPixel p = Base(x, y);
  // The modulo binds before the multiply, so luma gains 40, 56 or 72; at (1, 1), (1 + 1) % 3 is 2,
  // giving +72.
  p.y = static_cast<int16_t>(p.y + 40 + (x + y) % 3 * 16);
  p.cb = static_cast<int16_t>(p.cb - 48);
  p.cr = static_cast<int16_t>(p.cr + 32);
  return p;
}

// Consecutive indices get different content, so a blended frame always changes.
YcPixel Content(int32_t index, int32_t x, int32_t y) {
  // Index % 3 picks the content: 0 gives Base, 1 gives Noisy, and 2 gives Noisy with luma lowered
  // by 90. Any two neighbouring indices therefore differ, for example 4 and 5.
  YcPixel p = index % 3 == 0 ? Base(x, y) : Noisy(x, y);
  if (index % 3 == 2) p.y = static_cast<int16_t>(p.y - 90);
  return p;
}

class Driver : public testing::FakeHostTest {
 protected:
  // Processes frame `index` and reports whether it came back filtered (changed).
  bool Filtered(int32_t index, Calls* calls = nullptr, TestFrame* frame = nullptr) {
    // Pitch 10 against width 8 leaves two padding columns per row, and Fill writes those too.
    TestFrame local(8, 4, 10);
    TestFrame& f = frame != nullptr ? *frame : local;
    // A frame passed in by the caller is processed as it stands; only the local frame gets
    // Content(index).
    if (frame == nullptr) f.Fill([index](int32_t x, int32_t y) { return Content(index, x, y); });
    const std::vector<YcPixel> before = f.pixels;
    Calls made = Process(f, index);
    if (calls != nullptr) *calls = made;
    // Any changed pixel counts as filtered, the padding columns included.
    return !SamePixels(before, f.pixels);
  }
  // A restart makes only the "read" call, hands the pixels back unchanged and records the index as
  // the last frame.
  void Start(int32_t index) {
    TestFrame first(8, 4, 10);
    first.Fill([index](int32_t x, int32_t y) { return Content(index, x, y); });
    const std::vector<YcPixel> before = first.pixels;
    EXPECT_EQ(Process(first, index), Calls{"read " + std::to_string(index)});
    EXPECT_TRUE(SamePixels(before, first.pixels)) << "a restart hands the frame back unchanged";
    EXPECT_EQ(ModuleFilter().lastFrameIndex(), index);
  }
};

// The continuing frame's status bit 0 blocks filtering. After one skipped frame, only the host's
// answer for that skipped frame counts: any nonzero answer restarts.
TEST_F(Driver, ContinuesOnlyAfterItsPredecessorOrOneSkippedFrame) {
  struct Case {
    const char* what;
    int32_t index;   // after frame 10
    uint32_t flags;  // stored status of that frame
    int32_t answer;  // QueryFrameFlag's answer for frame 11
    Calls calls;
    bool filtered;
  };
  const Case cases[] = {
      {"next frame", 11, 0, 0, {"read 11"}, true},
      {"next frame, other host bits", 11, 0xFFFFFFFE, 0, {"read 11"}, true},
      {"next frame marked key", 11, 1, 0, {"read 11"}, false},
      {"next frame, all bits", 11, 0xFFFFFFFF, 0, {"read 11"}, false},
      {"one skipped, host says carry on", 12, 0, 0, {"read 12", "query 11 0"}, true},
      {"one skipped, key bit not consulted", 12, 1, 0, {"read 12", "query 11 0"}, true},
      {"one skipped, host says restart", 12, 0, 7, {"read 12", "query 11 7"}, false},
      {"one skipped, negative answer", 12, 0, -1, {"read 12", "query 11 -1"}, false},
      {"two skipped", 13, 0, 0, {"read 13"}, false},
      {"same frame again", 10, 0, 0, {"read 10"}, false},
      {"step backwards", 9, 0, 0, {"read 9"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case calls SetUp again, so its status flags and query answer land on a fresh host and
    // filter. TearDown closes the case.
    SetUp();
    // The flags go on the frame under test, not on frame 10.
    host().SetStatusFlags(c.index, c.flags);
    host().SetQueryAnswer(11, c.answer);
    Start(10);
    Calls calls;
    EXPECT_EQ(Filtered(c.index, &calls), c.filtered);
    EXPECT_EQ(calls, c.calls);
    // The recorded index follows the processed frame whether it was filtered or restarted.
    EXPECT_EQ(ModuleFilter().lastFrameIndex(), c.index);
    TearDown();
  }
}

TEST_F(Driver, FirstFrameAfterLoadRestartsWhateverItsIndex) {
  // The extremes show that no earlier index is assumed after a load.
  for (int32_t index : {0, 1, 2, 12345, INT32_MAX}) {
    SetUp();
    Start(index);
    TearDown();
  }
}

TEST_F(Driver, RestartMessageAndExitBreakTheSequence) {
  Start(0);
  EXPECT_TRUE(Filtered(1));
  EXPECT_EQ(host().Message(1124), 0);
  EXPECT_TRUE(Filtered(2)) << "other messages change nothing";
  EXPECT_EQ(host().Message(1125), 0);
  // Message 1125 sets the index to -10, and frame 3 is neither -9 nor -8, so it cannot continue.
  EXPECT_EQ(ModuleFilter().lastFrameIndex(), -10);
  EXPECT_FALSE(Filtered(3)) << "1125 restarts the next frame";
  EXPECT_TRUE(Filtered(4));
  // Exit returns 1 and frees the history but keeps index 4. Frame 5 is the next index, yet it
  // restarts for lack of a history.
  EXPECT_EQ(host().Exit(), 1);
  EXPECT_EQ(ModuleFilter().historyPixels(), nullptr);
  EXPECT_EQ(ModuleFilter().lastFrameIndex(), 4) << "ExitFilter keeps the index";
  EXPECT_FALSE(Filtered(5)) << "with the history released the next frame restarts";
  EXPECT_TRUE(Filtered(6));
  EXPECT_EQ(host().Init(), 1);
  EXPECT_TRUE(Filtered(7)) << "InitFilter resets nothing";
}

// Each output becomes the next history: a second frame is blended against the first
// one's output, padding included in the copy but never filtered.
TEST_F(Driver, OutputBecomesTheHistory) {
  Start(0);
  TestFrame one(8, 4, 10), two(8, 4, 10);
  one.Fill(Noisy);
  two.Fill([](int32_t x, int32_t y) {
    YcPixel p = Noisy(x, y);
    p.y = static_cast<int16_t>(p.y + 100);
    return p;
  });
  // The input is copied before processing, because two is overwritten in place.
  const TestFrame twoIn = two;
  Filtered(1, nullptr, &one);
  Filtered(2, nullptr, &two);
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 10; ++x) {
      const YcPixel in = twoIn.pixels[y * 10 + x];
      const YcPixel h = one.at(x, y);
      const YcPixel got = two.at(x, y);
      // Padding columns keep the input luma; only luma is checked there.
      if (x >= 8) {
        EXPECT_EQ(got.y, in.y);
        continue;
      }
      // The expected values come from BlendSample with weight 30 on luma and 15 on both chroma
      // samples.
      EXPECT_EQ(got.y, BlendSample(in.y, h.y, 30));
      EXPECT_EQ(got.cb, BlendSample(in.cb, h.cb, 15));
      EXPECT_EQ(got.cr, BlendSample(in.cr, h.cr, 15));
    }
  }
}

TEST_F(Driver, DispatchesToTheBlendTheSettingsSelect) {
  struct Case {
    int32_t chroma, threshold;
    bool adaptive;
  };
  // The cases expect the fixed blend only for chroma 15 with threshold 0; each other pairing
  // expects the adaptive blend.
  for (const Case c : {Case{15, 0, false}, Case{0, 0, true}, Case{15, 5, true}, Case{0, 5, true}}) {
    SCOPED_TRACE(::testing::Message() << "chroma " << c.chroma << " threshold " << c.threshold);
    SetUp();
    host().SetTrackValue(1, c.chroma);
    host().SetTrackValue(2, c.threshold);
    TestFrame first(8, 4, 10), second(8, 4, 10);
    first.Fill(Base);
    second.Fill(Noisy);
    // Frame 0 restarts and comes back unchanged, so first.pixels is exactly the history frame 1 is
    // blended against.
    Process(first, 0);
    TestFrame expected = second;
    const FrameView frame{expected.pixels.data(), 8, 4, 10};
    const Settings settings = ReadSettings(host().table());
    if (c.adaptive)
      BlendAdaptive(frame, first.pixels.data(), settings, Dsp{});
    else
      BlendFixed(frame, first.pixels.data(), settings, Dsp{});
    Process(second, 1);
    EXPECT_TRUE(SamePixels(second.pixels, expected.pixels));
    TearDown();
  }
}

TEST_F(Driver, NewGeometryOnAContinuingFrameRestarts) {
  Start(0);
  // Each frame continues from the last index, so only a change of pitch, width, height or all
  // three can cause the restart.
  for (auto [w, h, p] : {std::tuple{8, 4, 12}, std::tuple{9, 4, 12}, std::tuple{9, 5, 12}, std::tuple{64, 32, 64}}) {
    TestFrame bigger(w, h, p);
    bigger.Fill(Noisy);
    const std::vector<YcPixel> before = bigger.pixels;
    Process(bigger, ModuleFilter().lastFrameIndex() + 1);
    EXPECT_TRUE(SamePixels(before, bigger.pixels)) << w << "x" << h << " pitch " << p;
  }
}

TEST_F(Driver, UnusableJobsAreLeftAloneAndBreakTheSequence) {
  Start(0);
  YcPixel guard[4] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
  struct Bad {
    int32_t width, height, pitch;
    bool pixels;
  };
  // The jobs are, in turn: pitch below width, negative width, negative height, null pixels, and a
  // pitch times height too large for 32 bits.
  for (const Bad b : {Bad{4, 1, 3, true}, Bad{-1, 1, 4, true}, Bad{4, -1, 4, true}, Bad{2, 2, 2, false},
                      Bad{1, INT32_MAX, INT32_MAX, true}}) {
    FrameJob job{};
    job.pixels = b.pixels ? guard : nullptr;
    job.width = b.width;
    job.height = b.height;
    job.pitch = b.pitch;
    job.frameIndex = 1;
    EXPECT_EQ(host().Process(job), 1);
    // The last guard sample is checked unchanged after every job.
    EXPECT_EQ(guard[3].cr, 12);
    // Every unusable job leaves the index at -10, as message 1125 does.
    EXPECT_EQ(ModuleFilter().lastFrameIndex(), -10);
  }
  EXPECT_FALSE(Filtered(1)) << "no history survives an unusable job";
}

TEST_F(Driver, EmptyFramesNeedNoBuffer) {
  // A zero width or height is accepted with null pixels. It returns 1 and records the index, first
  // 0 and then 1.
  for (auto [w, h, p] : {std::tuple{0, 5, 0}, std::tuple{3, 0, 3}, std::tuple{0, 0, 0}}) {
    FrameJob job{};
    job.width = w;
    job.height = h;
    job.pitch = p;
    for (int32_t index : {0, 1}) {
      job.frameIndex = index;
      EXPECT_EQ(host().Process(job), 1);
      EXPECT_EQ(ModuleFilter().lastFrameIndex(), index);
    }
  }
}

// Fails every allocation while `failing` is set.
bool gFailing = false;
// This is installed as the module's memory hook; it returns null while gFailing is set and
// otherwise calls malloc.
void* FailingAllocator(size_t bytes) { return gFailing ? nullptr : std::malloc(bytes); }

TEST_F(Driver, ExhaustedMemoryNeverLeavesAHistoryToUse) {
  ModuleFilter().memory().SetHook(&FailingAllocator);
  gFailing = true;
  // Frame 0 restarts anyway, but its history allocation fails, so nothing is kept.
  EXPECT_FALSE(Filtered(0));
  EXPECT_EQ(ModuleFilter().historyPixels(), nullptr);
  EXPECT_FALSE(Filtered(1)) << "no history was kept, so this restarts too";
  gFailing = false;
  // Frame 2 still restarts because frame 1 kept no history. Its allocation now succeeds, so frame
  // 3 is filtered.
  EXPECT_FALSE(Filtered(2));
  EXPECT_TRUE(Filtered(3));
  // The default allocator is restored so that later tests allocate normally.
  ModuleFilter().memory().SetHook(nullptr);
}

}  // namespace
}  // namespace kalvento
