// SPDX-License-Identifier: LGPL-2.1-or-later
// The element driven buffer by buffer (GstHarness): where the stream breaks the next frame
// comes out as it went in and the frames after it are those of a filter that starts there;
// where it does not break, the recursion carries on, settings changed on the way included;
// buffers the element may write and buffers it may not (shared) alike.
// The reference is the filter in-process with the command line's conversion.
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "api/kalvento.h"
#include "harness_frames.h"
#include "video/pixel_convert.h"
#include "video/y4m.h"

namespace kalvento {
namespace {

using testing::Caps;
using testing::FrameTime;
using testing::FromBuffer;
using testing::I420;
using testing::NoisyFrame;
using testing::Reference;
using testing::Samples;
using testing::Size;
using testing::ToBuffer;

// What happens to the stream before frame kBreak.
enum class Break { kNone, kSettings, kFlush, kSegment, kStreamStart, kGap, kDiscont, kTimestamp, kCaps };

struct BreakCase {
  const char* name;
  Break kind;
};

void PrintTo(const BreakCase& breakCase, std::ostream* out) { *out << breakCase.name; }

constexpr int32_t kFrames = 9;
constexpr int32_t kBreak = 4;
constexpr Size kSize{70, 46};   // chroma rows of 35 samples, padded to 36 by GStreamer
constexpr Size kOther{48, 32};  // the caps change's new size

class ElementHarness : public ::testing::TestWithParam<BreakCase> {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_P(ElementHarness, RestartsExactlyWhereTheStreamBreaks) {
  const Break kind = GetParam().kind;
  const bool restarts = kind != Break::kNone && kind != Break::kSettings;

  GstHarness* harness = gst_harness_new("kalvento");
  ASSERT_NE(harness, nullptr) << "GStreamer does not find the kalvento element (GST_PLUGIN_PATH)";
  g_object_set(harness->element, "preset", 2 /* strong */, "threads", 3, nullptr);
  KalventoSettings settings;
  kalvento_default_settings(&settings);
  settings.lumaStrength = 60;
  settings.chromaStrength = 40;
  gst_harness_set_src_caps_str(harness, Caps(kSize).c_str());

  Reference first(settings);
  Reference second(settings);
  // Every frame lasts the rounded length of one; timestamps are rounded on their own, so
  // a timestamp and the last one plus its duration may differ by a nanosecond.
  const GstClockTime duration = FrameTime(1);
  int64_t timeIndex = 0;
  for (int32_t i = 0; i < kFrames; ++i) {
    Size size = kSize;
    if (i == kBreak) {
      switch (kind) {
        case Break::kNone:
        case Break::kDiscont:
          break;
        case Break::kSettings:
          g_object_set(harness->element, "luma-strength", 90, "threshold", 120, "threads", 1, nullptr);
          settings.lumaStrength = 90;
          settings.threshold = 120;
          first.SetSettings(settings);
          break;
        case Break::kFlush:
          ASSERT_TRUE(gst_harness_push_event(harness, gst_event_new_flush_start()));
          ASSERT_TRUE(gst_harness_push_event(harness, gst_event_new_flush_stop(TRUE)));
          [[fallthrough]];
        case Break::kSegment: {
          GstSegment segment;
          gst_segment_init(&segment, GST_FORMAT_TIME);
          ASSERT_TRUE(gst_harness_push_event(harness, gst_event_new_segment(&segment)));
          break;
        }
        case Break::kStreamStart:
          ASSERT_TRUE(gst_harness_push_event(harness, gst_event_new_stream_start("another")));
          break;
        case Break::kGap:
          ASSERT_TRUE(gst_harness_push_event(harness, gst_event_new_gap(FrameTime(timeIndex), duration)));
          ++timeIndex;
          break;
        case Break::kTimestamp:
          timeIndex += 3;  // three frames missing
          break;
        case Break::kCaps:
          break;
      }
    }
    if (kind == Break::kCaps && i >= kBreak) size = kOther;
    if (kind == Break::kCaps && i == kBreak) gst_harness_set_src_caps_str(harness, Caps(kOther).c_str());

    const Samples input = NoisyFrame(size, i);
    GstBuffer* buffer = ToBuffer(size, input);
    GST_BUFFER_PTS(buffer) = FrameTime(timeIndex++);
    GST_BUFFER_DURATION(buffer) = duration;
    if (kind == Break::kDiscont && i == kBreak) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    // Every other frame is shared (another reference held, as a decoder or a tee holds
    // one): the element may not write it and must give a buffer of its own.
    GstBuffer* shared = i % 2 == 1 ? gst_buffer_ref(buffer) : nullptr;
    ASSERT_EQ(gst_harness_push(harness, buffer), GST_FLOW_OK) << "frame " << i;
    GstBuffer* output = gst_harness_pull(harness);
    ASSERT_NE(output, nullptr) << "frame " << i;
    const Samples got = FromBuffer(size, output);
    if (shared != nullptr) {
      EXPECT_NE(output, shared) << "frame " << i << ": a shared buffer comes back";
      EXPECT_EQ(GST_BUFFER_PTS(output), GST_BUFFER_PTS(shared)) << "frame " << i << ": the timestamp";
      EXPECT_EQ(FromBuffer(size, shared), input) << "frame " << i << ": a shared buffer was written";
      gst_buffer_unref(shared);
    }
    gst_buffer_unref(output);

    const bool after = restarts && i >= kBreak;
    const Samples want = (after ? second : first).Process(size, input);
    ASSERT_EQ(got, want) << GetParam().name << ": frame " << i;
    if (after && i == kBreak) {
      EXPECT_EQ(got, input) << "the restart frame passes unchanged";
    } else if (i > 0) {
      EXPECT_NE(got, input) << "frame " << i << " is filtered";
    }
  }
  gst_harness_teardown(harness);
}

INSTANTIATE_TEST_SUITE_P(Breaks, ElementHarness,
                         ::testing::Values(BreakCase{"none", Break::kNone}, BreakCase{"settings", Break::kSettings},
                                           BreakCase{"flush", Break::kFlush}, BreakCase{"segment", Break::kSegment},
                                           BreakCase{"stream_start", Break::kStreamStart},
                                           BreakCase{"gap", Break::kGap}, BreakCase{"discont", Break::kDiscont},
                                           BreakCase{"timestamp", Break::kTimestamp}, BreakCase{"caps", Break::kCaps}),
                         [](const ::testing::TestParamInfo<BreakCase>& param) {
                           return std::string(param.param.name);
                         });

// A noisy frame of a scene of its own: the pattern's direction and texture change with
// `scene`, so that a cut between scenes leaves no block a match.
Samples SceneFrame(Size size, int32_t scene, int32_t index) {
  Samples samples = NoisyFrame(size, index);
  if (scene == 0) return samples;
  uint32_t state = 99991u + static_cast<uint32_t>(scene);
  const size_t luma = static_cast<size_t>(size.width) * static_cast<size_t>(size.height);
  for (size_t i = 0; i < luma; ++i) {
    state = state * 1103515245u + 12345u;
    const auto x = static_cast<int32_t>(i % static_cast<size_t>(size.width));
    const auto y = static_cast<int32_t>(i / static_cast<size_t>(size.width));
    samples[i] = static_cast<uint8_t>(((x / 6 + (y + index) / 5) % 2 ? 220 : 20) + ((state >> 28) & 7));
  }
  return samples;
}

// With auto-keyframe, each cut is preceded downstream by a force-key-unit event carrying
// its frame's timestamp: by default (scene-cuts=host) the one hard cut the element's
// detector finds, whatever the mode; with scene-cuts=filter each frame the motion mode
// marks (at a level that also marks frames of the first shot); without auto-keyframe none.
TEST(ElementKeyUnits, OneForceKeyUnitEventPerCutWithItsTimestamp) {
  gst_init(nullptr, nullptr);
  constexpr Size kCutSize{128, 96};
  constexpr int32_t kCutFrames = 10, kCutAt = 5;
  struct Case {
    const char* sceneCuts;
    const char* preset;
    bool autoKeyFrame;
  };
  const Case cases[] = {{"host", "motion", true},
                        {"host", "strong", true},
                        {"host", "motion", false},
                        {"filter", "motion", true},
                        {"filter", "motion", false}};
  for (const Case& c : cases) {
    const bool filterCuts = std::string(c.sceneCuts) == "filter";
    KalventoSettings settings;
    kalvento_default_settings(&settings);
    settings.lumaStrength = 60;
    settings.chromaStrength = 40;
    settings.adaptA = 90;
    settings.scLevel = 20;
    settings.autoKeyFrame = c.autoKeyFrame ? 1 : 0;
    // Where the filter itself marks key frames on these frames.
    std::vector<GstClockTime> want;
    if (filterCuts) {
      KalventoFilter* filter = kalvento_create(KALVENTO_CPU_BEST, nullptr, nullptr);
      kalvento_set_settings(filter, &settings);
      const video::SampleLayout format = I420(kCutSize);
      std::vector<YcPixel> pixels(static_cast<size_t>(format.LumaSamples()));
      for (int32_t i = 0; i < kCutFrames; ++i) {
        const Samples input = SceneFrame(kCutSize, i >= kCutAt ? 1 : 0, i);
        video::Y4mToFilter(format, input.data(), pixels.data());
        KalventoFrame frame{
            reinterpret_cast<KalventoPixel*>(pixels.data()), kCutSize.width, kCutSize.height, kCutSize.width, i, 0};
        KalventoResult result{};
        ASSERT_EQ(kalvento_process(filter, &frame, &result), 0);
        if (result.keyFrame != 0) want.push_back(FrameTime(i));
      }
      kalvento_destroy(filter);
      if (c.autoKeyFrame) {
        ASSERT_GT(want.size(), 1u)
            << "the filter marks no more than the cut in the test's frames: the test shows nothing";
      }
    } else if (c.autoKeyFrame) {
      want.push_back(FrameTime(kCutAt));
    }
    const std::string what = std::string("scene-cuts=") + c.sceneCuts + " preset=" + c.preset +
                             " auto-keyframe=" + (c.autoKeyFrame ? "true" : "false");

    GstHarness* harness =
        gst_harness_new_parse(("kalvento scene-cut-level=20 scene-cuts=" + std::string(c.sceneCuts) +
                               " preset=" + c.preset + " auto-keyframe=" + (c.autoKeyFrame ? "true" : "false"))
                                  .c_str());
    ASSERT_NE(harness, nullptr);
    gst_harness_set_src_caps_str(harness, Caps(kCutSize).c_str());
    std::vector<GstClockTime> got;
    for (int32_t i = 0; i < kCutFrames; ++i) {
      GstBuffer* buffer = ToBuffer(kCutSize, SceneFrame(kCutSize, i >= kCutAt ? 1 : 0, i));
      GST_BUFFER_PTS(buffer) = FrameTime(i);
      GST_BUFFER_DURATION(buffer) = FrameTime(i + 1) - FrameTime(i);
      ASSERT_EQ(gst_harness_push(harness, buffer), GST_FLOW_OK);
      gst_buffer_unref(gst_harness_pull(harness));
      while (GstEvent* event = gst_harness_try_pull_event(harness)) {
        if (gst_video_event_is_force_key_unit(event)) {
          GstClockTime timestamp = GST_CLOCK_TIME_NONE;
          ASSERT_TRUE(
              gst_video_event_parse_downstream_force_key_unit(event, &timestamp, nullptr, nullptr, nullptr, nullptr));
          EXPECT_EQ(timestamp, FrameTime(i)) << "the event comes before its frame";
          got.push_back(timestamp);
        }
        gst_event_unref(event);
      }
    }
    EXPECT_EQ(got, want) << what;
    gst_harness_teardown(harness);
  }
}

// A buffer whose video meta describes rows shorter than the frame's width, or planes that
// reach past its memory, is refused with an error, never read or written outside it.
TEST(ElementBadInput, PlanesThatDoNotFitAreRefused) {
  gst_init(nullptr, nullptr);
  GstVideoInfo info;
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, kSize.width, kSize.height);
  struct Case {
    const char* what;
    gint lumaStride;
    gsize size;  // of the buffer's memory
  };
  const Case cases[] = {
      {"rows shorter than the width", kSize.width - 2, info.size},
      {"luma rows spread past the memory", kSize.width * 8, info.size},
      {"memory a chroma row short", info.stride[0], info.size - static_cast<gsize>(info.stride[2])},
  };
  for (const Case& bad : cases) {
    for (const bool shared : {false, true}) {  // filtered in place, or read into a buffer of the element's own
      GstHarness* harness = gst_harness_new("kalvento");
      ASSERT_NE(harness, nullptr);
      gst_harness_set_src_caps_str(harness, Caps(kSize).c_str());
      GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bad.size, nullptr);
      gsize offsets[GST_VIDEO_MAX_PLANES] = {info.offset[0], info.offset[1], info.offset[2], 0};
      gint strides[GST_VIDEO_MAX_PLANES] = {bad.lumaStride, info.stride[1], info.stride[2], 0};
      gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_I420, kSize.width,
                                     kSize.height, 3, offsets, strides);
      GST_BUFFER_PTS(buffer) = 0;
      GstBuffer* held = shared ? gst_buffer_ref(buffer) : nullptr;
      EXPECT_NE(gst_harness_push(harness, buffer), GST_FLOW_OK) << bad.what << (shared ? ", shared" : "");
      if (held != nullptr) gst_buffer_unref(held);
      gst_harness_teardown(harness);
    }
  }
}

int32_t SceneCutLevel(GstHarness* harness) {
  gint level = 0;
  g_object_get(harness->element, "scene-cut-level", &level, nullptr);
  return level;
}

// The motion preset's scene-cut level follows the negotiated height as the command line's
// does (2 at 480 lines, 4 elsewhere) until a level is given; one given stays.
TEST(ElementProperties, MotionPresetSceneCutLevelFollowsTheHeight) {
  gst_init(nullptr, nullptr);
  GstHarness* harness = gst_harness_new("kalvento");
  ASSERT_NE(harness, nullptr);
  g_object_set(harness->element, "preset", 4 /* motion */, nullptr);
  EXPECT_EQ(SceneCutLevel(harness), 4) << "before any caps";
  gst_harness_set_src_caps_str(harness, Caps(Size{64, 480}).c_str());
  EXPECT_EQ(SceneCutLevel(harness), 2) << "480 lines";
  gst_harness_set_src_caps_str(harness, Caps(Size{64, 576}).c_str());
  EXPECT_EQ(SceneCutLevel(harness), 4) << "576 lines";
  g_object_set(harness->element, "preset", 2 /* strong */, nullptr);
  EXPECT_EQ(SceneCutLevel(harness), 20) << "a preset with a level of its own";
  g_object_set(harness->element, "preset", 4 /* motion */, nullptr);
  g_object_set(harness->element, "scene-cut-level", 7, nullptr);
  gst_harness_set_src_caps_str(harness, Caps(Size{64, 480}).c_str());
  EXPECT_EQ(SceneCutLevel(harness), 7) << "a level given after the preset stays";
  g_object_set(harness->element, "preset", 4 /* motion */, nullptr);
  EXPECT_EQ(SceneCutLevel(harness), 7) << "a level given stays when the preset comes again";
  gst_harness_teardown(harness);
}

struct Given {
  const char* name;
  int value;
};

// Settings given as properties override the preset's values whichever comes first on the
// launch line; the others take the preset's.
TEST(ElementProperties, GivenSettingsOverrideThePresetInEitherOrder) {
  gst_init(nullptr, nullptr);
  for (const bool presetFirst : {true, false}) {
    const std::string line = presetFirst ? "kalvento preset=strong luma-strength=80 auto-keyframe=true"
                                         : "kalvento luma-strength=80 auto-keyframe=true preset=strong";
    GstElement* element = gst_parse_launch(line.c_str(), nullptr);
    ASSERT_NE(element, nullptr) << line;
    gint luma = 0, chroma = 0;
    gboolean keyFrames = FALSE;
    g_object_get(element, "luma-strength", &luma, "chroma-strength", &chroma, "auto-keyframe", &keyFrames, nullptr);
    EXPECT_EQ(luma, 80) << line;
    EXPECT_EQ(chroma, 40) << line << ": the preset's own";
    EXPECT_TRUE(keyFrames) << line;
    g_object_set(element, "preset", 0 /* light */, nullptr);
    g_object_get(element, "luma-strength", &luma, "chroma-strength", &chroma, nullptr);
    EXPECT_EQ(luma, 80) << line << ", then another preset";
    EXPECT_EQ(chroma, 8) << line << ", then another preset";
    gst_object_unref(element);
  }
}

}  // namespace
}  // namespace kalvento
