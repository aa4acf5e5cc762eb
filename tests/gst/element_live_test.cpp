// SPDX-License-Identifier: LGPL-2.1-or-later
// The element in live pipelines, buffer by buffer (GstHarness): segments played backward,
// frames left out upstream or dropped by the element for lateness (the recursion carried
// across one), the warning when it falls behind, settings moved by a control source, and
// the formats hardware decoders give (interleaved chroma, samples in the high bits) against
// their planar forms. The reference is the command line's run of the filter
// (harness_frames.h).
#include <gst/check/gstharness.h>
#include <gst/controller/gstdirectcontrolbinding.h>
#include <gst/controller/gstinterpolationcontrolsource.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "api/kalvento.h"
#include "harness_frames.h"

namespace kalvento {
namespace {

using testing::Caps;
using testing::FromBuffer;
using testing::NoisyFrame;
using testing::Reference;
using testing::Samples;
using testing::Size;
using testing::ToBuffer;

constexpr Size kSize{70, 46};

KalventoSettings Strong() {
  KalventoSettings settings;
  kalvento_default_settings(&settings);
  settings.lumaStrength = 60;
  settings.chromaStrength = 40;
  return settings;
}

GstHarness* StrongHarness(const std::string& caps) {
  GstHarness* harness = gst_harness_new("kalvento");
  EXPECT_NE(harness, nullptr) << "GStreamer does not find the kalvento element (GST_PLUGIN_PATH)";
  if (harness == nullptr) return nullptr;
  g_object_set(harness->element, "preset", 2 /* strong */, "threads", 3, nullptr);
  gst_harness_set_src_caps_str(harness, caps.c_str());
  return harness;
}

void PushSegment(GstHarness* harness, double rate, GstClockTime stop) {
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_TIME);
  segment.rate = rate;
  segment.stop = stop;
  if (rate < 0) segment.position = stop;
  ASSERT_TRUE(gst_harness_push_event(harness, gst_event_new_segment(&segment)));
}

// Pushes one frame; its output, or nothing where the element dropped it.
std::optional<Samples> PushFrame(GstHarness* harness, const Samples& input, GstClockTime pts, GstClockTime duration,
                                 bool shared = false) {
  GstBuffer* buffer = ToBuffer(kSize, input);
  GST_BUFFER_PTS(buffer) = pts;
  GST_BUFFER_DURATION(buffer) = duration;
  GstBuffer* held = shared ? gst_buffer_ref(buffer) : nullptr;
  EXPECT_EQ(gst_harness_push(harness, buffer), GST_FLOW_OK);
  if (held != nullptr) gst_buffer_unref(held);
  GstBuffer* output = gst_harness_try_pull(harness);
  if (output == nullptr) return std::nullopt;
  Samples samples = FromBuffer(kSize, output);
  gst_buffer_unref(output);
  return samples;
}

struct PlayCase {
  const char* name;
  double rate;
  int32_t missing;  // the picture left out upstream (-1: none)
};

void PrintTo(const PlayCase& play, std::ostream* out) { *out << play.name; }

class ElementPlay : public ::testing::TestWithParam<PlayCase> {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

// Pictures 0..8 of a clip, in the segment's direction of play (falling timestamps when it
// plays backward), one of them perhaps left out: the frames are the command line's run
// over the pictures in the order they arrive, across the one left out as after a skip.
TEST_P(ElementPlay, FiltersInTheSegmentsDirectionAcrossOneMissingFrame) {
  const PlayCase play = GetParam();
  constexpr int32_t kPictures = 9;
  GstHarness* harness = StrongHarness(Caps(kSize));
  ASSERT_NE(harness, nullptr);
  PushSegment(harness, play.rate, testing::FrameTime(kPictures));
  Reference reference(Strong());
  for (int32_t n = 0; n < kPictures; ++n) {
    const int32_t picture = play.rate > 0 ? n : kPictures - 1 - n;
    if (picture == play.missing) {
      reference.Skip();
      continue;
    }
    const Samples input = NoisyFrame(kSize, picture);
    const std::optional<Samples> got =
        PushFrame(harness, input, testing::FrameTime(picture),
                  testing::FrameTime(picture + 1) - testing::FrameTime(picture), n % 2 == 1);
    ASSERT_TRUE(got) << "picture " << picture;
    ASSERT_EQ(*got, reference.Process(kSize, input)) << play.name << ": picture " << picture;
    if (n > 0) {
      EXPECT_NE(*got, input) << play.name << ": picture " << picture << " is filtered";
    }
  }
  gst_harness_teardown(harness);
}

INSTANTIATE_TEST_SUITE_P(Segments, ElementPlay,
                         ::testing::Values(PlayCase{"forward", 1.0, -1}, PlayCase{"backward", -1.0, -1},
                                           PlayCase{"backward_fast", -2.0, -1}, PlayCase{"forward_one_missing", 1.0, 4},
                                           PlayCase{"backward_one_missing", -1.0, 4}),
                         [](const ::testing::TestParamInfo<PlayCase>& param) { return std::string(param.param.name); });

// Falling timestamps in a segment played forward are breaks: every frame restarts.
TEST(ElementPlayDirection, FallingTimestampsInAForwardSegmentRestart) {
  gst_init(nullptr, nullptr);
  GstHarness* harness = StrongHarness(Caps(kSize));
  ASSERT_NE(harness, nullptr);
  PushSegment(harness, 1.0, testing::FrameTime(4));
  for (int32_t picture = 3; picture >= 0; --picture) {
    const Samples input = NoisyFrame(kSize, picture);
    const std::optional<Samples> got = PushFrame(harness, input, testing::FrameTime(picture), testing::FrameTime(1));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, input) << "picture " << picture << " passes unchanged";
  }
  gst_harness_teardown(harness);
}

// Downstream reports frame 2 a frame late: the frames up to twice that past it are late.
// With qos on, frame 3 is dropped (and a QoS message says so); frame 4, late too, is
// filtered, as leaving it out as well would break the recursion; the frames go on as
// the command line's run with frame 3 skipped. With qos off every frame is filtered.
TEST(ElementQos, DropsOneLateFrameAndCarriesTheRecursionAcrossIt) {
  gst_init(nullptr, nullptr);
  for (const bool qos : {true, false}) {
    GstHarness* harness = StrongHarness(Caps(kSize));
    ASSERT_NE(harness, nullptr);
    g_object_set(harness->element, "qos", qos ? TRUE : FALSE, nullptr);
    GstBus* bus = gst_bus_new();
    gst_element_set_bus(harness->element, bus);
    Reference reference(Strong());
    for (int32_t i = 0; i < 8; ++i) {
      if (i == 3) {
        ASSERT_TRUE(gst_harness_push_upstream_event(
            harness,
            gst_event_new_qos(GST_QOS_TYPE_UNDERFLOW, 0.9, static_cast<GstClockTimeDiff>(testing::FrameTime(1) + 1000),
                              testing::FrameTime(2))));
      }
      const Samples input = NoisyFrame(kSize, i);
      const std::optional<Samples> got =
          PushFrame(harness, input, testing::FrameTime(i), testing::FrameTime(i + 1) - testing::FrameTime(i));
      if (qos && i == 3) {
        EXPECT_FALSE(got) << "the late frame 3 is dropped";
        reference.Skip();
        continue;
      }
      ASSERT_TRUE(got) << "qos " << qos << ", frame " << i;
      ASSERT_EQ(*got, reference.Process(kSize, input)) << "qos " << qos << ", frame " << i;
    }
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_QOS);
    EXPECT_EQ(message != nullptr, qos) << "a QoS message for the dropped frame";
    if (message != nullptr) {
      GstFormat format = GST_FORMAT_UNDEFINED;
      guint64 processed = 0, dropped = 0;
      gst_message_parse_qos_stats(message, &format, &processed, &dropped);
      EXPECT_EQ(dropped, 1u);
      EXPECT_EQ(processed, 3u);
      gst_message_unref(message);
    }
    gst_element_set_bus(harness->element, nullptr);
    gst_object_unref(bus);
    gst_harness_teardown(harness);
  }
}

// Frames 1 µs apart, which no run of the filter keeps up with, and a late report: one
// warning on the bus, naming the preset, the size and the time a frame takes.
TEST(ElementQos, FallingBehindPostsOneWarning) {
  gst_init(nullptr, nullptr);
  GstHarness* harness = StrongHarness(Caps(kSize));
  ASSERT_NE(harness, nullptr);
  GstBus* bus = gst_bus_new();
  gst_element_set_bus(harness->element, bus);
  constexpr GstClockTime kMicrosecond = 1000;
  for (int32_t i = 0; i < 20; ++i) {
    if (i == 2) {
      ASSERT_TRUE(gst_harness_push_upstream_event(
          harness, gst_event_new_qos(GST_QOS_TYPE_UNDERFLOW, 0.5, kMicrosecond, kMicrosecond)));
    }
    PushFrame(harness, NoisyFrame(kSize, i), static_cast<GstClockTime>(i) * kMicrosecond, kMicrosecond);
  }
  int warnings = 0;
  while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_WARNING)) {
    GError* error = nullptr;
    gst_message_parse_warning(message, &error, nullptr);
    const std::string text = error->message;
    EXPECT_NE(text.find("preset strong"), std::string::npos) << text;
    EXPECT_NE(text.find("70x46"), std::string::npos) << text;
    EXPECT_NE(text.find("ms a frame"), std::string::npos) << text;
    g_error_free(error);
    gst_message_unref(message);
    ++warnings;
  }
  EXPECT_EQ(warnings, 1);
  gst_element_set_bus(harness->element, nullptr);
  gst_object_unref(bus);
  gst_harness_teardown(harness);
}

// A control source moves luma-strength from 60 to 90 at frame 4's timestamp: the frames
// before are the command line's with 60, those from it on with 90 (the recursion going on).
TEST(ElementControl, AControlSourceMovesASettingAtItsTimestamp) {
  gst_init(nullptr, nullptr);
  GstHarness* harness = StrongHarness(Caps(kSize));
  ASSERT_NE(harness, nullptr);
  GstControlSource* source = gst_interpolation_control_source_new();
  g_object_set(source, "mode", GST_INTERPOLATION_MODE_NONE, nullptr);
  auto* timed = GST_TIMED_VALUE_CONTROL_SOURCE(source);
  ASSERT_TRUE(gst_timed_value_control_source_set(timed, 0, 60));
  ASSERT_TRUE(gst_timed_value_control_source_set(timed, testing::FrameTime(4), 90));
  ASSERT_TRUE(gst_object_add_control_binding(
      GST_OBJECT(harness->element),
      gst_direct_control_binding_new_absolute(GST_OBJECT(harness->element), "luma-strength", source)));
  KalventoSettings settings = Strong();
  Reference reference(settings);
  for (int32_t i = 0; i < 8; ++i) {
    if (i == 4) {
      settings.lumaStrength = 90;
      reference.SetSettings(settings);
    }
    const Samples input = NoisyFrame(kSize, i);
    const std::optional<Samples> got =
        PushFrame(harness, input, testing::FrameTime(i), testing::FrameTime(i + 1) - testing::FrameTime(i));
    ASSERT_TRUE(got);
    ASSERT_EQ(*got, reference.Process(kSize, input)) << "frame " << i;
  }
  gint luma = 0;
  g_object_get(harness->element, "luma-strength", &luma, nullptr);
  EXPECT_EQ(luma, 90);
  gst_object_unref(source);
  gst_harness_teardown(harness);
}

struct FormatPair {
  const char* name;
  GstVideoFormat planar;
  GstVideoFormat other;
  int bits;
};

// The formats of hardware decoders give the frames of their planar forms, the same
// picture: every other buffer shared (converted into a buffer of the element's own),
// sizes with and without partial chroma blocks. Samples kept in the high bits come back
// with the bits below them 0.
TEST(ElementFormats, InterleavedAndHighBitFormatsGiveThePlanarFormsFrames) {
  gst_init(nullptr, nullptr);
  const FormatPair pairs[] = {
      {"NV12", GST_VIDEO_FORMAT_I420, GST_VIDEO_FORMAT_NV12, 8},
      {"NV21", GST_VIDEO_FORMAT_I420, GST_VIDEO_FORMAT_NV21, 8},
      {"P010_10LE", GST_VIDEO_FORMAT_I420_10LE, GST_VIDEO_FORMAT_P010_10LE, 10},
  };
  for (const FormatPair& pair : pairs) {
    for (const Size size : {Size{70, 46}, Size{67, 35}}) {
      std::vector<Samples> outputs[2];
      for (int which = 0; which < 2; ++which) {
        const GstVideoFormat format = which == 0 ? pair.planar : pair.other;
        GstHarness* harness = StrongHarness(Caps(size, gst_video_format_to_string(format)));
        ASSERT_NE(harness, nullptr);
        for (int32_t i = 0; i < 5; ++i) {
          GstBuffer* buffer = ToBuffer(size, NoisyFrame(size, i, pair.bits), format);
          GST_BUFFER_PTS(buffer) = testing::FrameTime(i);
          GST_BUFFER_DURATION(buffer) = testing::FrameTime(i + 1) - testing::FrameTime(i);
          GstBuffer* held = i % 2 == 1 ? gst_buffer_ref(buffer) : nullptr;
          ASSERT_EQ(gst_harness_push(harness, buffer), GST_FLOW_OK) << pair.name;
          if (held != nullptr) gst_buffer_unref(held);
          GstBuffer* output = gst_harness_pull(harness);
          ASSERT_NE(output, nullptr);
          uint32_t lowBits = 0;
          outputs[which].push_back(FromBuffer(size, output, format, &lowBits));
          EXPECT_EQ(lowBits, 0u) << pair.name << " frame " << i;
          gst_buffer_unref(output);
        }
        gst_harness_teardown(harness);
      }
      EXPECT_EQ(outputs[0], outputs[1]) << pair.name << " " << size.width << "x" << size.height;
      Reference reference(Strong(), pair.bits);
      for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(outputs[1][static_cast<size_t>(i)], reference.Process(size, NoisyFrame(size, i, pair.bits)))
            << pair.name << " frame " << i;
      }
    }
  }
}

}  // namespace
}  // namespace kalvento
