// SPDX-License-Identifier: LGPL-2.1-or-later
// The element's chains of passes (preset=live, passes=...) buffer by buffer against the
// engine's own forward run (api/kalvento_engine.h), the command line's bytes: across a
// break in the stream (the engine's discontinuity) and one frame left out (the sequence
// without it), on buffers the element may write and on shared ones (a buffer of its own
// filled from the input), in the planar, interleaved and high-bit forms.
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/kalvento_engine.h"
#include "harness_frames.h"

namespace kalvento {
namespace {

using testing::Caps;
using testing::FrameTime;
using testing::FromBuffer;
using testing::I420;
using testing::NoisyFrame;
using testing::Samples;
using testing::Size;
using testing::ToBuffer;

constexpr Size kSize{70, 46};  // chroma rows of 35 samples, padded by GStreamer
constexpr int32_t kFrames = 10;
constexpr int32_t kBreak = 5;    // a DISCONT buffer
constexpr int32_t kMissing = 7;  // no frame at this time: the next follows one left out

// The engine's forward run of the frames as the element sees them.
class EngineRun {
 public:
  EngineRun(const char* preset, const char* chain, int bits) : size_(kSize), bits_(bits) {
    KalventoEngineConfig config;
    kalvento_engine_default_config(&config);
    config.preset = preset;
    config.chain = chain;
    config.threads = 1;
    const KalventoEngineLayout layout{kSize.width, kSize.height, bits, KALVENTO_CHROMA_420};
    char message[256] = "";
    engine_ = kalvento_engine_create(&config, &layout, message, sizeof message);
    EXPECT_NE(engine_, nullptr) << message;
  }
  ~EngineRun() { kalvento_engine_destroy(engine_); }
  EngineRun(const EngineRun&) = delete;
  EngineRun& operator=(const EngineRun&) = delete;

  void Break() { EXPECT_EQ(kalvento_engine_discontinuity(engine_), KALVENTO_ENGINE_OK); }

  Samples Process(const Samples& in) {
    const video::SampleLayout format = I420(size_, bits_);
    const int32_t bytes = format.BytesPerSample();
    const size_t luma = static_cast<size_t>(format.LumaSamples()) * static_cast<size_t>(bytes);
    const size_t chroma = static_cast<size_t>(format.ChromaSamples()) * static_cast<size_t>(bytes);
    const KalventoEnginePlanes planes{
        {in.data(), in.data() + luma, in.data() + luma + chroma},
        {format.width * bytes, format.ChromaWidth() * bytes, format.ChromaWidth() * bytes}};
    EXPECT_EQ(kalvento_engine_push(engine_, &planes), KALVENTO_ENGINE_OK) << kalvento_engine_error(engine_);
    KalventoEngineFrame out{};
    EXPECT_EQ(kalvento_engine_receive(engine_, &out), KALVENTO_ENGINE_OK);
    Samples samples(in.size());
    std::copy(out.data[0], out.data[0] + luma, samples.begin());
    std::copy(out.data[1], out.data[1] + chroma, samples.begin() + static_cast<ptrdiff_t>(luma));
    std::copy(out.data[2], out.data[2] + chroma, samples.begin() + static_cast<ptrdiff_t>(luma + chroma));
    return samples;
  }

 private:
  KalventoEngine* engine_ = nullptr;
  Size size_;
  int bits_;
};

struct ChainCase {
  const char* name;
  const char* properties;  // the element's
  const char* preset;      // the engine's
  const char* chain;
  GstVideoFormat format;
  const char* caps;
  int bits;
};

TEST(ElementChains, FramesAreTheEnginesForwardRunAcrossBreaksAndSkips) {
  gst_init(nullptr, nullptr);
  const char* const kChain = "motion:luma-strength=70,grids=2+transform:transform=50,align=on,shift=8x8";
  const ChainCase cases[] = {
      {"live, I420", "preset=live", "live", nullptr, GST_VIDEO_FORMAT_I420, "I420", 8},
      {"live, NV21", "preset=live", "live", nullptr, GST_VIDEO_FORMAT_NV21, "NV21", 8},
      {"passes, P010", "passes=motion:luma-strength=70,grids=2+transform:transform=50,align=on,shift=8x8", nullptr,
       kChain, GST_VIDEO_FORMAT_P010_10LE, "P010_10LE", 10},
  };
  for (const ChainCase& c : cases) {
    GstHarness* harness = gst_harness_new_parse((std::string("kalvento threads=2 ") + c.properties).c_str());
    ASSERT_NE(harness, nullptr) << "GStreamer does not find the kalvento element (GST_PLUGIN_PATH)";
    gst_harness_set_src_caps_str(harness, Caps(kSize, c.caps).c_str());
    EngineRun reference(c.preset, c.chain, c.bits);
    int64_t time = 0;
    for (int32_t i = 0; i < kFrames; ++i) {
      if (i == kMissing) ++time;
      const Samples input = NoisyFrame(kSize, i, c.bits);
      GstBuffer* buffer = ToBuffer(kSize, input, c.format);
      GST_BUFFER_PTS(buffer) = FrameTime(time);
      GST_BUFFER_DURATION(buffer) = FrameTime(time + 1) - FrameTime(time);
      ++time;
      if (i == kBreak) {
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        reference.Break();
      }
      // Every other frame is shared: the element fills a buffer of its own from it.
      GstBuffer* shared = i % 2 == 1 ? gst_buffer_ref(buffer) : nullptr;
      ASSERT_EQ(gst_harness_push(harness, buffer), GST_FLOW_OK) << c.name << ", frame " << i;
      GstBuffer* output = gst_harness_pull(harness);
      ASSERT_NE(output, nullptr) << c.name << ", frame " << i;
      uint32_t lowBits = 0;
      const Samples got = FromBuffer(kSize, output, c.format, &lowBits);
      gst_buffer_unref(output);
      if (shared != nullptr) {
        EXPECT_EQ(FromBuffer(kSize, shared, c.format), input) << c.name << ", frame " << i << ": the input was written";
        gst_buffer_unref(shared);
      }
      const Samples want = reference.Process(input);
      ASSERT_EQ(got, want) << c.name << ", frame " << i;
      EXPECT_EQ(lowBits, 0u) << c.name << ", frame " << i << ": bits below high-bit samples";
      if (i == kBreak || i == 0) {
        // (A chain preset's stages after the passes clean the restart frame too.)
        if (c.preset == nullptr) {
          EXPECT_EQ(got, input) << c.name << ": the restart frame " << i << " passes unchanged";
        }
      } else {
        EXPECT_NE(got, input) << c.name << ", frame " << i << " is filtered";
      }
    }
    gst_harness_teardown(harness);
  }
}

}  // namespace
}  // namespace kalvento
