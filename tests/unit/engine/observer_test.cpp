// SPDX-License-Identifier: LGPL-2.1-or-later
// What both directions tell their observer: every frame in order, its outcome with its
// place in the shot, and its samples only where the observer asks for them.
#include "engine/observer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/both_directions.h"

namespace kalvento::engine {
namespace {

// A shot's frames in memory, counting the input frames read back.
class CountingStore : public FrameStore {
 public:
  // Keeps the frame size that every later Write and Read copies; the slot and error are ignored,
  // and opening always succeeds.
  bool Open(Slot, size_t frameBytes, std::string*) override {
    frameBytes_ = frameBytes;
    return true;
  }
  // Input frames go to the kInput slot through Write, so ReadInput finds them in the same place.
  bool Keep(int64_t i, const uint8_t* samples, const FrameExtras&, std::string* error) override {
    return Write(kInput, i, samples, error);
  }
  // Counts each read-back before reading; the test compares this count between a run with no frame
  // asked for and a run that asks for frame 9. The second index and the reader are ignored.
  bool ReadInput(int64_t i, int64_t, uint8_t* into, Reader, std::string* error) override {
    ++inputReads;
    return Read(kInput, i, into, error);
  }
  // Grows the slot's list to hold index i, so frames may arrive in any order, and a second write
  // at the same index replaces the first. Copies frameBytes_ bytes, so Open must have come first.
  bool Write(Slot slot, int64_t i, const uint8_t* samples, std::string*) override {
    auto& frames = slots_[slot];
    if (frames.size() <= static_cast<size_t>(i)) frames.resize(static_cast<size_t>(i) + 1);
    frames[static_cast<size_t>(i)].assign(samples, samples + frameBytes_);
    return true;
  }
  // Copies back the frameBytes_ bytes that Write stored for this slot and index.
  bool Read(Slot slot, int64_t i, uint8_t* into, std::string*) override {
    std::memcpy(into, slots_[slot][static_cast<size_t>(i)].data(), frameBytes_);
    return true;
  }
  int64_t inputReads = 0;

 private:
  size_t frameBytes_ = 0;
  // One list of frames per slot, indexed by the Slot value.
  std::vector<std::vector<uint8_t>> slots_[4];
};

// Keeps every output frame in arrival order, `bytes` long, so sink.frames[t] can be compared with
// what the observer saw as frame t's output; `bytes` must be set before the first Write.
class KeepingSink : public FrameSink {
 public:
  bool Write(const uint8_t* samples, const FrameExtras&, std::string*) override {
    frames.emplace_back(samples, samples + bytes);
    return true;
  }
  bool Finish(std::string*) override { return true; }
  size_t bytes = 0;
  std::vector<std::vector<uint8_t>> frames;
};

// One Written call as recorded: whether input and output pointers came, and copies of their
// samples.
struct Seen {
  int64_t index;
  bool input, output;
  FrameOutcome outcome;
  std::vector<uint8_t> before, after;
};

// Logs the Read indices and the Written frames in call order, and asks for samples only at the
// indices in wanted_.
class Recorder : public FrameObserver {
 public:
  explicit Recorder(std::set<int64_t> wanted, size_t bytes) : wanted_(std::move(wanted)), bytes_(bytes) {}
  void Read(int64_t index, const FrameFindings&) override { read.push_back(index); }
  bool WantsSamples(int64_t index) const override { return wanted_.count(index) > 0; }
  void Written(const ObservedFrame& frame) override {
    // The samples are copied during the call; empty vectors stand for pointers that were null.
    Seen seen{frame.index, frame.input != nullptr, frame.output != nullptr, frame.outcome, {}, {}};
    if (frame.input != nullptr) seen.before.assign(frame.input, frame.input + bytes_);
    if (frame.output != nullptr) seen.after.assign(frame.output, frame.output + bytes_);
    written.push_back(std::move(seen));
  }
  std::vector<int64_t> read;
  std::vector<Seen> written;

 private:
  std::set<int64_t> wanted_;
  size_t bytes_;
};

// Two shots of noisy flat frames, the second much brighter: the host's detector cuts there.
std::vector<std::vector<uint8_t>> Clip(const video::SampleLayout& format, int frames, int cutAt) {
  // A fixed seed, so both runs of the test push identical frames.
  std::mt19937 random(7);
  std::vector<std::vector<uint8_t>> clip;
  for (int t = 0; t < frames; ++t) {
    std::vector<uint8_t> samples(static_cast<size_t>(format.FrameBytes()), 128);
    for (size_t i = 0; i < static_cast<size_t>(format.LumaSamples()); ++i) {
      // Only the luma plane varies: levels 40 to 55 before cutAt and 200 to 215 from it on, while
      // chroma stays at 128; that jump is where the host's detector cuts.
      samples[i] = static_cast<uint8_t>((t < cutAt ? 40 : 200) + random() % 16);
    }
    clip.push_back(std::move(samples));
  }
  return clip;
}

TEST(BothDirectionsObserver, SeesEveryFrameInOrderAndSamplesOnlyWhereAsked) {
  video::SampleLayout format;
  format.width = 64;
  format.height = 48;
  const size_t bytes = static_cast<size_t>(format.FrameBytes());
  const int kFrames = 14, kCut = 7;
  const auto clip = Clip(format, kFrames, kCut);
  // Indexed by wantOne: [0] for the run asking for no samples, [1] for the run asking for frame 9.
  int64_t reads[2] = {};
  for (const bool wantOne : {false, true}) {
    ThreadPool pool(2);
    CountingStore store;
    KeepingSink sink;
    sink.bytes = bytes;
    Recorder recorder(wantOne ? std::set<int64_t>{9} : std::set<int64_t>{}, bytes);
    BothDirectionsHooks hooks;
    // Every shot gets the "strong" chain, whatever noise was measured.
    hooks.stages = [](const ShotNoise&) {
      std::string error;
      return *ParseChain("strong", &error);
    };
    hooks.observer = &recorder;
    // SceneCuts::kHost: the cuts come from the host's detector.
    BothDirections both(format, sink, pool, CpuLevel::kNone, SceneCuts::kHost, false, false, 0, store, hooks);
    std::string error;
    for (const auto& frame : clip) ASSERT_EQ(both.Push(frame.data(), {}, &error), BothDirections::kDone) << error;
    ASSERT_EQ(both.Finish(&error), BothDirections::kDone) << error;
    reads[wantOne] = store.inputReads;

    ASSERT_EQ(recorder.read.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(recorder.written.size(), static_cast<size_t>(kFrames));
    for (int t = 0; t < kFrames; ++t) {
      const Seen& seen = recorder.written[static_cast<size_t>(t)];
      EXPECT_EQ(recorder.read[static_cast<size_t>(t)], t);
      EXPECT_EQ(seen.index, t);
      // Frames 0 and 7 start shots: they restart with modes "none", and every other frame reads
      // "fixed".
      const bool start = t == 0 || t == kCut;
      EXPECT_EQ(seen.outcome.restarted, start) << t;
      EXPECT_EQ(seen.outcome.cut, t == kCut) << t;
      EXPECT_EQ(seen.outcome.sceneCut, std::optional<bool>(t == kCut)) << t;
      EXPECT_EQ(seen.outcome.modes, start ? "none" : "fixed") << t;
      // Samples only for frame 9 of the second run; there the input must equal clip[9] and the
      // output sink.frames[9].
      const bool wanted = wantOne && t == 9;
      EXPECT_EQ(seen.input, wanted) << t;
      EXPECT_EQ(seen.output, wanted) << t;
      if (wanted) {
        EXPECT_EQ(seen.before, clip[static_cast<size_t>(t)]);
        EXPECT_EQ(seen.after, sink.frames[static_cast<size_t>(t)]);
      }
    }
  }
  // The one frame asked for is the one input frame read back beyond the runs' own reads.
  EXPECT_EQ(reads[1], reads[0] + 1);
}

// With the host's cuts the cut is the host's at a shot's first frame; otherwise the
// forward run's own. A shot's first frame restarted, whatever the run said.
TEST(BothDirectionsObserver, ShotOutcomeTakesThePlaceInTheShot) {
  // The forward run claims every cut and the motion modes, so each case shows which of these
  // ShotOutcome keeps.
  FrameOutcome forward;
  forward.mode = FrameMode::kMotion;
  forward.modes = "motion+transform";
  forward.sceneCut = true;
  forward.cut = true;
  forward.filterCut = true;
  struct Case {
    bool start, hostCut;
    SceneCuts cuts;
    bool restarted;
    const char* modes;
    bool cut;
    std::optional<bool> sceneCut;
  };
  // With kHost, cut and sceneCut follow hostCut even where the forward run says true; with kFilter
  // they are the forward run's; any start gives restarted and modes "none".
  const Case cases[] = {
      {false, false, SceneCuts::kHost, false, "motion+transform", false, false},
      {true, true, SceneCuts::kHost, true, "none", true, true},
      {true, false, SceneCuts::kHost, true, "none", false, false},
      {false, false, SceneCuts::kFilter, false, "motion+transform", true, true},
      {true, false, SceneCuts::kOff, true, "none", true, true},
  };
  for (const Case& c : cases) {
    const FrameOutcome outcome = ShotOutcome(forward, c.start, c.hostCut, c.cuts);
    EXPECT_EQ(outcome.restarted, c.restarted);
    EXPECT_EQ(outcome.modes, c.modes);
    EXPECT_EQ(outcome.cut, c.cut);
    EXPECT_EQ(outcome.sceneCut, c.sceneCut);
  }
}

}  // namespace
}  // namespace kalvento::engine
