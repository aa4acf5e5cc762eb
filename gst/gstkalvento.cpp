// SPDX-License-Identifier: LGPL-2.1-or-later
// The `kalvento` element: a GstVideoFilter that runs the engine's forward passes
// (engine/frame_runner.h) over the frames in place, and the plug-in that registers it.
//
// What runs is what `kalvento denoise` runs forward: one pass of the settings (a
// single-pass preset), the `live` preset's chain picked by the first frame's noise, or a
// chain of passes as --passes takes it; with scene cuts found by the engine's detector on
// the input (scene-cuts=host, the command line's default), by the motion mode's own test,
// or none. A frame's samples are converted straight from the buffer's planes (whatever
// their strides) to the filter's pixels, exactly as `kalvento denoise` converts Y4M
// (video/pixel_convert.h), filtered, and converted back into the same planes, on the
// element's worker pool: the same frames and settings give the same bytes as the command
// line. Between the passes of a chain the frame goes back to its samples and in again as
// the command line's does, through a packed copy (gst/packed_frame.h). Where every pass
// passes a frame unchanged the buffer is not written at all. An input the element may not
// write is not copied first: the frame is read from it and written into a buffer of the
// element's own.
//
// Presets that run each shot backward as well (`best`, `auto`) need a shot's later frames
// before its first can leave: the element refuses them with a message that says so.
//
// The recursion restarts where the stream breaks: new caps, stream-start, flush-stop, a
// new segment, a gap, a DISCONT buffer, a timestamp that does not follow the last one in
// the segment's direction (gst/continuity.h); it carries across one frame left out. The
// element's own quality-of-service drops never leave out two frames in a row (unless far
// behind), so the recursion holds while it sheds load (gst/overload.h).
// GST_PLUGIN_DEFINE names the package.
#define PACKAGE "kalvento"
#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "abi/parameters.h"
#include "dsp/cpu.h"
#include "engine/frame_analysis.h"
#include "engine/frame_runner.h"
#include "engine/passes.h"
#include "engine/presets.h"
#include "engine/settings_table.h"
#include "engine/thread_pool.h"
#include "gst/continuity.h"
#include "gst/overload.h"
#include "gst/packed_frame.h"
#include "gst/video_layout.h"
#include "video/convert_kernels.h"
#include "video/pixel_convert.h"
#include "video/y4m.h"

GST_DEBUG_CATEGORY_STATIC(kalvento_debug);
#define GST_CAT_DEFAULT kalvento_debug

namespace kalvento::gst {
namespace {

using engine::kChainPresets;
using engine::kPresets;
using engine::kSceneCutByHeight;
using engine::Preset;
using engine::SceneCutLevelForHeight;
using engine::SceneCuts;
using engine::Stage;
using video::SampleLayout;
// The `preset` property's values: the single-pass presets, then the chain presets.
constexpr int32_t kPresetCount = static_cast<int32_t>(engine::kPresetCount);
constexpr int32_t kAllPresetCount = kPresetCount + static_cast<int32_t>(engine::kChainPresetCount);
constexpr int32_t kDefaultPreset = static_cast<int32_t>(engine::kDefaultPreset);

const char* PresetName(int32_t preset) {
  return preset < kPresetCount ? kPresets[preset].name : kChainPresets[preset - kPresetCount].name;
}

// What the properties hold; read and written under the object lock.
struct Properties {
  int32_t tracks[kTrackCount];
  bool autoKeyFrame = false;
  // The settings given as properties (bit t: tracks[t]; bit kTrackCount: autoKeyFrame): a
  // preset leaves them as they are, whichever came first.
  uint32_t given = 0;
  bool qos = false;               // GstBaseTransform's default
  bool sceneCutByHeight = false;  // tracks[kScLevel] follows the frame height (the motion preset)
  int32_t preset = kDefaultPreset;
  bool presetGiven = false;  // set as a property (a chain of passes then conflicts with it)
  std::string passes;        // a chain of passes as --passes takes it; "" for none
  SceneCuts sceneCuts = SceneCuts::kHost;
  int32_t threads = 0;  // 0: every core
  int32_t height = 0;   // of the negotiated frames (0 before caps): the motion preset's scene-cut level
};

// What the streaming thread owns: the engine's analysis and passes, their threads and the
// frame buffers.
struct Engine {
  CpuLevel level = CpuLevel::kNone;
  std::unique_ptr<engine::ThreadPool> pool;
  video::ConvertKernels kernels{};
  SampleLayout format;
  VideoLayout layout;  // format, and where its chroma and deeper bits lie in a buffer
  bool haveFormat = false;
  std::vector<YcPixel> pixels;  // width x height, pitch width
  // The analysis of each input frame and the passes, made for the plan named `built` (""
  // for none: the next frame makes them afresh). The passes wait for the first frame,
  // whose noise picks a chain preset's row.
  std::optional<engine::FrameAnalysis> analysis;
  std::optional<engine::FrameRunner> runner;
  std::string built;
  bool chain = false;            // the runner has several passes: the frame goes through `samples`
  bool oneInstance = false;      // a single pass on a single grid: its mode says whether it changed the frame
  std::vector<uint8_t> samples;  // a chain's frame, packed as a Y4M frame
  int32_t index = 0;             // the passes' index of the last frame
  // A chain preset's row, and the noise that picked it; live: the shot in hand's first
  // frame (its pixels, and its samples packed), until its second has picked the shot's row.
  const engine::NoiseRow* row = nullptr;
  engine::ShotNoise shotNoise;
  std::vector<YcPixel> firstPixels;
  std::vector<uint8_t> firstSamples;
  bool firstCut = false;
  std::optional<engine::Pan> firstPan;
  Continuity continuity;
  Overload overload;
  guint64 processed = 0, dropped = 0;  // for the quality-of-service messages
  // Set by the serialized events that break the stream; taken by the next frame.
  std::atomic<bool> restart{true};
  uint32_t keyUnits = 0;
  // An input the element may not write (a decoder keeps a reference, a tee shares it) is
  // not copied: its frame is converted from where it lies and written into a buffer of
  // the element's own, taken from `outputs` (buffers of `outputSize` bytes), with
  // `source` the input held for the frame that `output` is.
  GstBufferPool* outputs = nullptr;
  gsize outputSize = 0;
  GstBuffer* source = nullptr;
  GstBuffer* output = nullptr;

  void DropSource() {
    if (source != nullptr) gst_buffer_unref(source);
    source = nullptr;
    output = nullptr;
  }
  void DropPasses() {
    if (runner) runner->Exit();
    runner.reset();
    analysis.reset();
    built.clear();
  }
  void DropOutputs() {
    DropSource();
    if (outputs != nullptr) {
      gst_buffer_pool_set_active(outputs, FALSE);
      gst_object_unref(outputs);
    }
    outputs = nullptr;
    outputSize = 0;
  }
};

}  // namespace
}  // namespace kalvento::gst

G_BEGIN_DECLS

#define GST_TYPE_KALVENTO (gst_kalvento_get_type())
G_DECLARE_FINAL_TYPE(GstKalvento, gst_kalvento, GST, KALVENTO, GstVideoFilter)

struct _GstKalvento {
  GstVideoFilter parent;
  kalvento::gst::Properties* properties;
  kalvento::gst::Engine* engine;
};

G_END_DECLS

G_DEFINE_TYPE(GstKalvento, gst_kalvento, GST_TYPE_VIDEO_FILTER)

namespace kalvento::gst {
namespace {

// Property ids: kPropTrack + track index for the six track settings, then the others.
constexpr guint kPropTrack = 1;
constexpr guint kPropAutoKeyFrame = kPropTrack + guint{kTrackCount};
constexpr guint kPropPreset = kPropAutoKeyFrame + 1;
constexpr guint kPropThreads = kPropPreset + 1;
constexpr guint kPropQos = kPropThreads + 1;  // GstBaseTransform's, handled here (see QosDrop)
constexpr guint kPropPasses = kPropQos + 1;
constexpr guint kPropSceneCuts = kPropPasses + 1;

constexpr uint32_t kGivenAutoKeyFrame = uint32_t{1} << kTrackCount;

// The track settings as properties, by track index, from the settings' one table
// (engine/settings_table.h): the command line's option names, its help as the blurb.
const char* TrackBlurb(int32_t track) {
  static std::string blurbs[kTrackCount];  // filled once, in class_init
  blurbs[track] = engine::SettingSentence(engine::kSettingOptions[track]);
  return blurbs[track].c_str();
}

GType PresetType() {
  static gsize type = 0;
  if (g_once_init_enter(&type)) {
    static GEnumValue values[kAllPresetCount + 1];
    for (int32_t p = 0; p < kAllPresetCount; ++p) {
      values[p].value = p;
      values[p].value_name = p < kPresetCount ? kPresets[p].suits : kChainPresets[p - kPresetCount].suits;
      values[p].value_nick = PresetName(p);
    }
    values[kAllPresetCount] = {0, nullptr, nullptr};
    g_once_init_leave(&type, g_enum_register_static("GstKalventoPreset", values));
  }
  return static_cast<GType>(type);
}

// The command line's --scene-cuts, by the same names.
GType SceneCutsType() {
  static gsize type = 0;
  if (g_once_init_enter(&type)) {
    static const GEnumValue values[] = {
        {static_cast<gint>(SceneCuts::kHost), "the element's detector on the input: every pass restarts there", "host"},
        {static_cast<gint>(SceneCuts::kFilter),
         "the motion-compensated mode's own test (scene-cut-level); a pass's cut restarts the passes after it",
         "filter"},
        {static_cast<gint>(SceneCuts::kOff), "no cuts from the element; the passes on their own", "off"},
        {0, nullptr, nullptr}};
    g_once_init_leave(&type, g_enum_register_static("GstKalventoSceneCuts", values));
  }
  return static_cast<GType>(type);
}

// The preset's values for every setting not given as a property of its own. A chain
// preset leaves the settings alone (they do not apply to it) but for auto-keyframe, which
// it turns off unless given.
void ApplyPreset(Properties* properties, int32_t preset) {
  properties->preset = preset;
  if (preset >= kPresetCount) {
    if ((properties->given & kGivenAutoKeyFrame) == 0) properties->autoKeyFrame = false;
    return;
  }
  const Preset& chosen = kPresets[preset];
  for (int32_t t = 0; t < kTrackCount; ++t) {
    if ((properties->given & (uint32_t{1} << t)) == 0) properties->tracks[t] = chosen.tracks[t];
  }
  if ((properties->given & kGivenAutoKeyFrame) == 0) properties->autoKeyFrame = chosen.autoKeyFrame;
  if ((properties->given & (uint32_t{1} << kScLevel)) == 0) {
    properties->sceneCutByHeight = chosen.tracks[kScLevel] == kSceneCutByHeight;
    if (properties->sceneCutByHeight) properties->tracks[kScLevel] = SceneCutLevelForHeight(properties->height);
  }
}

GstKalvento* Self(gpointer object) { return reinterpret_cast<GstKalvento*>(object); }

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* property) {
  GstKalvento* self = Self(object);
  Properties& properties = *self->properties;
  GST_OBJECT_LOCK(self);
  if (id >= kPropTrack && id < kPropTrack + kTrackCount) {
    const int32_t track = static_cast<int32_t>(id - kPropTrack);
    properties.tracks[track] = g_value_get_int(value);
    properties.given |= uint32_t{1} << track;
    if (track == kScLevel) properties.sceneCutByHeight = false;
  } else if (id == kPropAutoKeyFrame) {
    properties.autoKeyFrame = g_value_get_boolean(value) != FALSE;
    properties.given |= kGivenAutoKeyFrame;
  } else if (id == kPropQos) {
    properties.qos = g_value_get_boolean(value) != FALSE;
  } else if (id == kPropPreset) {
    const int32_t preset = g_value_get_enum(value);
    if (preset >= 0 && preset < kAllPresetCount) ApplyPreset(&properties, preset);
    properties.presetGiven = true;
  } else if (id == kPropThreads) {
    properties.threads = g_value_get_int(value);
  } else if (id == kPropPasses) {
    const gchar* text = g_value_get_string(value);
    properties.passes = text != nullptr ? text : "";
  } else if (id == kPropSceneCuts) {
    properties.sceneCuts = static_cast<SceneCuts>(g_value_get_enum(value));
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, property);
  }
  GST_OBJECT_UNLOCK(self);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* property) {
  GstKalvento* self = Self(object);
  const Properties& properties = *self->properties;
  GST_OBJECT_LOCK(self);
  if (id >= kPropTrack && id < kPropTrack + kTrackCount) {
    g_value_set_int(value, properties.tracks[id - kPropTrack]);
  } else if (id == kPropAutoKeyFrame) {
    g_value_set_boolean(value, properties.autoKeyFrame ? TRUE : FALSE);
  } else if (id == kPropPreset) {
    g_value_set_enum(value, properties.preset);
  } else if (id == kPropThreads) {
    g_value_set_int(value, properties.threads);
  } else if (id == kPropQos) {
    g_value_set_boolean(value, properties.qos ? TRUE : FALSE);
  } else if (id == kPropPasses) {
    g_value_set_string(value, properties.passes.c_str());
  } else if (id == kPropSceneCuts) {
    g_value_set_enum(value, static_cast<gint>(properties.sceneCuts));
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, property);
  }
  GST_OBJECT_UNLOCK(self);
}

void Finalize(GObject* object) {
  GstKalvento* self = Self(object);
  if (self->engine != nullptr) {
    self->engine->DropOutputs();
    self->engine->DropPasses();
  }
  delete self->engine;
  delete self->properties;
  G_OBJECT_CLASS(gst_kalvento_parent_class)->finalize(object);
}

// What the properties ask to run.
struct Plan {
  // The passes; empty for a chain preset, whose row the first frame's noise picks.
  Stage passes;
  const engine::ChainPreset* noisePicked = nullptr;
  bool single = false;  // one pass of the track settings, which may change from frame to frame
  bool autoKeyFrame = false;
  SceneCuts cuts = SceneCuts::kHost;
  // What the analysis and the passes are made for: where it changes they are made afresh
  // (the recursion restarts). A single pass's settings are not part of it.
  std::string name;
};

// The scene-cut levels that follow the frame height, for frames `height` lines high.
void ResolveLevels(Stage* passes, int32_t height) {
  for (engine::PassSettings& pass : *passes) {
    if (pass.tracks[kScLevel] == kSceneCutByHeight) pass.tracks[kScLevel] = SceneCutLevelForHeight(height);
  }
}

// Whether a pass of the plan may align its history with the picture's pan (a chain
// preset: any of its rows'), so that the analysis looks for pans from the first frame.
bool MayAlign(const Plan& plan) {
  std::vector<Stage> chains = {plan.passes};
  if (plan.noisePicked != nullptr) {
    for (size_t r = 0; r < plan.noisePicked->rowCount; ++r) {
      std::string ignored;
      if (auto row = engine::ParseChain(plan.noisePicked->rows[r].chain, &ignored))
        chains.push_back(engine::AllPasses(*row));
    }
  }
  for (const Stage& chain : chains) {
    for (const engine::PassSettings& pass : chain) {
      if (pass.align) return true;
    }
  }
  return false;
}

// The plan of `properties` for frames `height` lines high; false with `error` saying why
// the properties ask for something the element cannot run (as the command line refuses
// the same options).
bool PlanOf(const Properties& properties, int32_t height, Plan* plan, std::string* error) {
  plan->cuts = properties.sceneCuts;
  plan->autoKeyFrame = properties.autoKeyFrame;
  const bool chainPreset = properties.preset >= kPresetCount;
  if (!properties.passes.empty() && properties.presetGiven) {
    *error = std::string("give passes or preset, not both (name a preset in a pass: passes=") +
             PresetName(properties.preset) + "+transform)";
    return false;
  }
  const char* cuts = properties.sceneCuts == SceneCuts::kHost     ? "host"
                     : properties.sceneCuts == SceneCuts::kFilter ? "filter"
                                                                  : "off";
  if (properties.passes.empty() && !chainPreset) {
    plan->single = true;
    plan->passes.resize(1);
    std::copy(properties.tracks, properties.tracks + kTrackCount, plan->passes[0].tracks);
    if (properties.sceneCutByHeight) plan->passes[0].tracks[kScLevel] = SceneCutLevelForHeight(height);
    plan->name = std::string("one pass, cuts ") + cuts;
    return true;
  }
  const std::string chain = chainPreset ? std::string("preset=") + PresetName(properties.preset) : "passes";
  for (int32_t t = 0; t < kTrackCount; ++t) {
    if ((properties.given & (uint32_t{1} << t)) == 0) continue;
    const char* name = engine::SettingName(engine::kSettingOptions[t]);
    *error = std::string(name) + " applies to one pass, not to " + chain +
             ": give it in a pass instead, e.g. passes=motion:" + name + "=" + std::to_string(properties.tracks[t]) +
             "+transform";
    return false;
  }
  if (chainPreset) {
    const engine::ChainPreset& preset = kChainPresets[properties.preset - kPresetCount];
    if (preset.bothDirections) {
      *error = std::string("preset ") + preset.name +
               " runs each shot backward as well as forward, so a shot's first frame can leave only after its "
               "last has come; the element gives each frame out as it comes: use preset=live, or kalvento denoise "
               "--preset " +
               preset.name + " on a file";
      return false;
    }
    plan->noisePicked = &preset;
  } else {
    std::optional<std::vector<Stage>> stages = engine::ParseChain(properties.passes, error);
    if (!stages) {
      // The parser names the command line's option; the element's property has no dashes.
      if (error->rfind("--", 0) == 0) error->erase(0, 2);
      if (error->rfind("passes", 0) != 0) *error = "passes: " + *error;
      return false;
    }
    // Stages run one after the other on each frame, forward only, as the command line
    // runs them without --both-directions.
    plan->passes = engine::AllPasses(*stages);
    ResolveLevels(&plan->passes, height);
  }
  plan->name = (chainPreset ? chain : "passes=" + properties.passes) + ", cuts " + cuts +
               (properties.autoKeyFrame ? ", key frames" : "");
  return true;
}

gboolean Start(GstBaseTransform* transform) {
  GstKalvento* self = Self(transform);
  Engine& engine = *self->engine;
  engine.level = DetectedCpuLevel();
  engine.kernels = video::ConvertKernelsFor(engine.level);
  GST_OBJECT_LOCK(self);
  const Properties properties = *self->properties;
  GST_OBJECT_UNLOCK(self);
  Plan plan;
  std::string error;
  if (!PlanOf(properties, 0, &plan, &error)) {
    GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, ("%s", error.c_str()), (nullptr));
    return FALSE;
  }
  engine.DropPasses();
  engine.restart = true;
  engine.overload.Reset();
  engine.overload.Rearm();
  engine.processed = 0;
  engine.dropped = 0;
  return TRUE;
}

gboolean Stop(GstBaseTransform* transform) {
  Engine& engine = *Self(transform)->engine;
  engine.DropPasses();
  engine.pool.reset();
  engine.pixels = {};
  engine.haveFormat = false;
  engine.DropOutputs();
  return TRUE;
}

gboolean SinkEvent(GstBaseTransform* transform, GstEvent* event) {
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_STREAM_START:
    case GST_EVENT_FLUSH_STOP:
    case GST_EVENT_SEGMENT:
    case GST_EVENT_GAP:
      GST_DEBUG_OBJECT(transform, "%s: the next frame restarts", GST_EVENT_TYPE_NAME(event));
      Self(transform)->engine->restart = true;
      if (GST_EVENT_TYPE(event) != GST_EVENT_GAP) Self(transform)->engine->overload.Reset();
      break;
    default:
      break;
  }
  return GST_BASE_TRANSFORM_CLASS(gst_kalvento_parent_class)->sink_event(transform, event);
}

// Downstream's quality-of-service reports, kept for the frames (GstBaseTransform's own
// handling stays off: its drops could leave out two frames in a row), then sent on.
gboolean SrcEvent(GstBaseTransform* transform, GstEvent* event) {
  if (GST_EVENT_TYPE(event) == GST_EVENT_QOS) {
    GstQOSType type = GST_QOS_TYPE_UNDERFLOW;
    gdouble proportion = 1;
    GstClockTimeDiff diff = 0;
    GstClockTime timestamp = GST_CLOCK_TIME_NONE;
    gst_event_parse_qos(event, &type, &proportion, &diff, &timestamp);
    Self(transform)->engine->overload.Report(diff, timestamp);
  }
  return GST_BASE_TRANSFORM_CLASS(gst_kalvento_parent_class)->src_event(transform, event);
}

// Controlled settings (gst_object_add_control_binding) take their values for the frame's
// stream time before it is filtered.
void BeforeTransform(GstBaseTransform* transform, GstBuffer* buffer) {
  const GstClockTime stream = gst_segment_to_stream_time(&transform->segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
  if (GST_CLOCK_TIME_IS_VALID(stream)) gst_object_sync_values(GST_OBJECT(transform), stream);
}

gboolean SetInfo(GstVideoFilter* filter, GstCaps*, GstVideoInfo* in, GstCaps*, GstVideoInfo*) {
  GstKalvento* self = Self(filter);
  Engine& engine = *self->engine;
  std::string error;
  const std::optional<VideoLayout> layout =
      LayoutOf(GST_VIDEO_INFO_FORMAT(in), GST_VIDEO_INFO_WIDTH(in), GST_VIDEO_INFO_HEIGHT(in), &error);
  const SampleLayout* format = layout ? &layout->format : nullptr;
  if (!layout) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("%s", error.c_str()), (nullptr));
    return FALSE;
  }
  try {
    engine.pixels.resize(static_cast<size_t>(format->LumaSamples()));
  } catch (const std::bad_alloc&) {
    GST_ELEMENT_ERROR(self, RESOURCE, NO_SPACE_LEFT, ("Out of memory for frames of %s", format->Describe().c_str()),
                      (nullptr));
    return FALSE;
  }
  engine.format = *format;
  engine.layout = *layout;
  engine.haveFormat = true;
  engine.restart = true;
  engine.DropPasses();  // made afresh for the new frames
  GST_OBJECT_LOCK(self);
  self->properties->height = format->height;
  if (self->properties->sceneCutByHeight) {
    self->properties->tracks[kScLevel] = SceneCutLevelForHeight(format->height);
  }
  GST_OBJECT_UNLOCK(self);
  GST_DEBUG_OBJECT(self, "frames of %s, %d bits", format->Describe().c_str(), format->bits);
  return TRUE;
}

// Whether `size` bytes from `data` lie inside one of the frame's mapped memories (a
// buffer's video meta may describe planes that its memory does not hold). Only the maps
// the frame uses are looked at: one per plane with a video meta, else the first alone
// (gst_video_frame_map leaves the others as they were, uninitialised).
bool InsideMappedMemory(const GstVideoFrame* frame, const uint8_t* data, size_t size) {
  const auto at = reinterpret_cast<uintptr_t>(data);
  const bool perPlane = gst_buffer_get_video_meta(frame->buffer) != nullptr;
  const guint maps = perPlane ? std::min<guint>(GST_VIDEO_FRAME_N_PLANES(frame), GST_VIDEO_MAX_PLANES) : 1;
  for (guint m = 0; m < maps; ++m) {
    const GstMapInfo& map = frame->map[m];
    const auto begin = reinterpret_cast<uintptr_t>(map.data);
    if (map.data == nullptr || at < begin || at - begin > map.size) continue;
    if (size <= map.size - (at - begin)) return true;
  }
  return false;
}

// Whether every plane of the frame is the size the negotiated layout says, with its rows
// inside the buffer's memory: checked before a byte is copied. Interleaved chroma is one
// plane of pairs, taken as a plane (GStreamer's component offsets of the 16-bit forms
// are not the byte offsets of their samples).
bool PlanesFit(const VideoLayout& layout, const GstVideoFrame* frame) {
  const SampleLayout& format = layout.format;
  const bool interleaved = layout.chroma != video::ChromaPlanes::kSeparate;
  const int planes = format.mono ? 1 : interleaved ? 2 : 3;
  const size_t bytes = static_cast<size_t>(format.BytesPerSample());
  for (int c = 0; c < planes; ++c) {
    const size_t width = static_cast<size_t>(c == 0 ? format.width : format.ChromaWidth());
    const size_t height = static_cast<size_t>(c == 0 ? format.height : format.ChromaHeight());
    const size_t pstride = bytes * (c > 0 && interleaved ? 2 : 1);
    const size_t row = width * pstride;
    const gint stride = interleaved ? GST_VIDEO_FRAME_PLANE_STRIDE(frame, c) : GST_VIDEO_FRAME_COMP_STRIDE(frame, c);
    const auto* data = static_cast<const uint8_t*>(interleaved ? GST_VIDEO_FRAME_PLANE_DATA(frame, c)
                                                               : GST_VIDEO_FRAME_COMP_DATA(frame, c));
    if (data == nullptr || stride < 0 || static_cast<size_t>(stride) < row ||
        static_cast<size_t>(GST_VIDEO_FRAME_COMP_WIDTH(frame, c)) != width ||
        static_cast<size_t>(GST_VIDEO_FRAME_COMP_HEIGHT(frame, c)) != height ||
        static_cast<size_t>(GST_VIDEO_FRAME_COMP_PSTRIDE(frame, c)) != pstride ||
        !InsideMappedMemory(frame, data, (height - 1) * static_cast<size_t>(stride) + row)) {
      return false;
    }
  }
  return true;
}

// The frame's planes (which must fit: PlanesFit) as the conversion takes them.
video::SamplePlanes PlanesOf(const VideoLayout& layout, const GstVideoFrame* frame) {
  video::SamplePlanes planes;
  if (layout.chroma != video::ChromaPlanes::kSeparate) {
    for (int p = 0; p < 2; ++p) {
      planes.plane[p].data = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, p));
      planes.plane[p].stride = static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(frame, p));
    }
    planes.chroma = layout.chroma;
    planes.highBits = layout.highBits;
    return planes;
  }
  for (int c = 0; c < (layout.format.mono ? 1 : 3); ++c) {
    planes.plane[c].data = static_cast<uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(frame, c));
    planes.plane[c].stride = static_cast<size_t>(GST_VIDEO_FRAME_COMP_STRIDE(frame, c));
  }
  return planes;
}

// The output buffer: the input itself where the element may write it (the frame is
// filtered in place), else a buffer of the element's own with the input's timestamps,
// flags and metadata (its video layout among them) but not its samples, which the frame's
// conversion back writes from the input. Passthrough is the base class's affair.
GstFlowReturn PrepareOutputBuffer(GstBaseTransform* transform, GstBuffer* input, GstBuffer** output) {
  Engine& engine = *Self(transform)->engine;
  engine.DropSource();
  if (gst_base_transform_is_passthrough(transform) ||
      (gst_buffer_is_writable(input) && gst_buffer_is_all_memory_writable(input))) {
    return GST_BASE_TRANSFORM_CLASS(gst_kalvento_parent_class)->prepare_output_buffer(transform, input, output);
  }
  // The input is checked here, before a buffer is made for it: one whose planes do not
  // fit would give a buffer that cannot be mapped.
  GstVideoInfo* info = &GST_VIDEO_FILTER(transform)->in_info;
  GstVideoFrame frame;
  if (!engine.haveFormat || !gst_video_frame_map(&frame, info, input, GST_MAP_READ)) {
    GST_ELEMENT_ERROR(transform, STREAM, FORMAT, ("Cannot read an input buffer as a video frame"), (nullptr));
    return GST_FLOW_ERROR;
  }
  const bool fits = PlanesFit(engine.layout, &frame);
  gst_video_frame_unmap(&frame);
  if (!fits) {
    GST_ELEMENT_ERROR(transform, STREAM, FORMAT,
                      ("A buffer's planes do not match the negotiated %s", engine.format.Describe().c_str()),
                      (nullptr));
    return GST_FLOW_ERROR;
  }
  // At least the negotiated layout's size: a buffer of it maps with or without the
  // input's video meta.
  const gsize size = std::max<gsize>(gst_buffer_get_size(input), GST_VIDEO_INFO_SIZE(info));
  if (engine.outputs == nullptr || engine.outputSize != size) {
    engine.DropOutputs();
    if (size > G_MAXUINT) {
      GST_ELEMENT_ERROR(transform, RESOURCE, NO_SPACE_LEFT, ("No buffers of %" G_GSIZE_FORMAT " bytes", size),
                        (nullptr));
      return GST_FLOW_ERROR;
    }
    GstBufferPool* pool = gst_buffer_pool_new();
    GstStructure* config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, nullptr, static_cast<guint>(size), 0, 0);
    if (!gst_buffer_pool_set_config(pool, config) || !gst_buffer_pool_set_active(pool, TRUE)) {
      gst_object_unref(pool);
      GST_ELEMENT_ERROR(transform, RESOURCE, NO_SPACE_LEFT, ("No buffers of %" G_GSIZE_FORMAT " bytes", size),
                        (nullptr));
      return GST_FLOW_ERROR;
    }
    engine.outputs = pool;
    engine.outputSize = size;
  }
  const GstFlowReturn acquired = gst_buffer_pool_acquire_buffer(engine.outputs, output, nullptr);
  if (acquired != GST_FLOW_OK) return acquired;
  if (!gst_buffer_copy_into(
          *output, input,
          static_cast<GstBufferCopyFlags>(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS | GST_BUFFER_COPY_META), 0,
          static_cast<gsize>(-1))) {
    gst_buffer_unref(*output);
    *output = nullptr;
    GST_ELEMENT_ERROR(transform, CORE, FAILED, ("Cannot copy a buffer's metadata"), (nullptr));
    return GST_FLOW_ERROR;
  }
  engine.source = gst_buffer_ref(input);
  engine.output = *output;
  return GST_FLOW_OK;
}

// The input held for an output buffer of the element's own (PrepareOutputBuffer), mapped
// for reading while the frame is converted, and let go with it.
class HeldSource {
 public:
  HeldSource(Engine* engine, GstVideoInfo* info, const GstVideoFrame* output) : engine_(engine) {
    if (engine->source == nullptr || engine->output != output->buffer) return;
    held_ = true;
    mapped_ = gst_video_frame_map(&frame_, info, engine->source, GST_MAP_READ) != FALSE;
  }
  ~HeldSource() {
    if (mapped_) gst_video_frame_unmap(&frame_);
    engine_->DropSource();
  }
  HeldSource(const HeldSource&) = delete;
  HeldSource& operator=(const HeldSource&) = delete;

  bool held() const { return held_; }
  // Null where the frame is filtered in place.
  const GstVideoFrame* frame() const { return mapped_ ? &frame_ : nullptr; }

 private:
  Engine* engine_;
  GstVideoFrame frame_{};
  bool held_ = false;
  bool mapped_ = false;
};

static_assert(Continuity::kNone == GST_CLOCK_TIME_NONE && Overload::kNone == GST_CLOCK_TIME_NONE);

// Quality of service: a frame downstream will not want in time is dropped (a message on
// the bus says so) where the recursion carries across it, one frame at a time; two in a
// row only when the frame is more than a second late (the recursion then restarts).
bool QosDrop(GstKalvento* self, Engine& engine, const GstSegment& segment, GstClockTime pts, GstClockTime duration) {
  const GstClockTime running = gst_segment_to_running_time(&segment, GST_FORMAT_TIME, pts);
  const uint64_t late = engine.overload.Lateness(running);
  if (late == 0 || (!engine.continuity.Droppable() && late <= Overload::kFarBehind)) return false;
  engine.continuity.Dropped();
  ++engine.dropped;
  GST_DEBUG_OBJECT(self, "frame at %" GST_TIME_FORMAT " is late: dropped", GST_TIME_ARGS(pts));
  GstMessage* message = gst_message_new_qos(GST_OBJECT(self), FALSE, running,
                                            gst_segment_to_stream_time(&segment, GST_FORMAT_TIME, pts), pts, duration);
  gst_message_set_qos_values(message, static_cast<gint64>(std::min<uint64_t>(late, G_MAXINT64)), 1.0, 1000000);
  gst_message_set_qos_stats(message, GST_FORMAT_BUFFERS, engine.processed, engine.dropped);
  gst_element_post_message(GST_ELEMENT(self), message);
  return true;
}

// The analysis and the passes for `plan`, made afresh where the plan, the frames or the
// pool changed; the passes themselves wait for the first frame (MakePasses).
void MakeAnalysis(Engine& engine, const Plan& plan) {
  if (engine.built == plan.name && engine.analysis) return;
  engine.DropPasses();
  // A chain preset's row is picked by the noise of each shot's first two frames, as the
  // command line's live run picks it (PickRow).
  const int64_t noiseFrames = plan.noisePicked != nullptr ? 2 : 0;
  engine.analysis.emplace(plan.cuts == SceneCuts::kHost, MayAlign(plan), noiseFrames,
                          engine::FilterBands(engine.pool.get()));
  engine.built = plan.name;
}

// The noise for the engine's stages after the passes, where the row runs them.
std::optional<engine::ShotNoise> FinishNoise(const Engine& engine, const Plan& plan) {
  if (plan.noisePicked == nullptr || engine.row == nullptr || !engine.row->finish) return std::nullopt;
  return engine.shotNoise;
}

void MakePasses(Engine& engine, const Plan& plan, const engine::FrameFindings& found) {
  Stage passes = plan.passes;
  if (plan.noisePicked != nullptr) {
    engine.shotNoise = found.noise.value_or(engine::ShotNoise{});
    engine.row = &RowForNoise(*plan.noisePicked, engine.shotNoise.lumaTenths);
    passes = engine::AllPasses(engine::RowStages(*engine.row));
    ResolveLevels(&passes, engine.format.height);
    GST_INFO("%s: noise sigma %.1f, passes %s", plan.noisePicked->name, engine.shotNoise.lumaTenths / 10.0,
             engine.row->chain);
  }
  engine.runner.emplace(passes, plan.autoKeyFrame, plan.cuts, engine.level, engine.pool.get(), engine.format);
  if (const std::optional<engine::ShotNoise> noise = FinishNoise(engine, plan)) engine.runner->FinishWith(*noise);
  engine.chain = passes.size() > 1;
  engine.oneInstance = passes.size() == 1 && passes[0].grids == 1 && passes[0].shiftX == 0 && passes[0].shiftY == 0;
  engine.samples.resize(static_cast<size_t>(engine.format.FrameBytes()));
}

// Live chain presets, as the command line's live run: a shot's first frame passes every
// pass unchanged (a restart), so the passes in hand take it; its second frame, compared
// with the first, picks the shot's row, and where that differs the new passes take the
// first frame again, as if they had run from it. A shot's first frame picks the passes
// in hand the same way, so that a shot run alone gives the same bytes. Returns the index
// the frame in hand has for new passes (0 or 1), or -1 where the passes stay.
int32_t PickRow(Engine& engine, const Plan& plan, const engine::FrameFindings& found,
                const video::SamplePlanes& input) {
  const SampleLayout& format = engine.format;
  if (found.noise->frames == 1) {
    engine.firstPixels = engine.pixels;
    engine.firstSamples.resize(static_cast<size_t>(format.FrameBytes()));
    PlanesToPacked(format, input, engine.firstSamples.data());
    engine.firstCut = found.cut;
    engine.firstPan = found.pan;
    const engine::NoiseRow* before = engine.row;
    if (&RowForNoise(*plan.noisePicked, found.noise->lumaTenths) != before) {
      engine.runner->Exit();
      engine.runner.reset();
      MakePasses(engine, plan, found);
      return 0;
    }
    engine.shotNoise = *found.noise;
    if (const std::optional<engine::ShotNoise> noise = FinishNoise(engine, plan)) engine.runner->FinishWith(*noise);
    return -1;
  }
  const engine::NoiseRow* before = engine.row;
  engine.shotNoise = *found.noise;
  engine.row = &RowForNoise(*plan.noisePicked, engine.shotNoise.lumaTenths);
  if (engine.row == before) {
    // The same passes; the stages after them by the noise measured over both frames.
    if (const std::optional<engine::ShotNoise> noise = FinishNoise(engine, plan)) engine.runner->FinishWith(*noise);
    return -1;
  }
  engine.runner->Exit();
  engine.runner.reset();
  MakePasses(engine, plan, found);
  engine.runner->Process(engine.firstPixels.data(), engine.firstSamples.data(), format.width, format.height, 0,
                         engine.firstCut, engine.firstPan ? &*engine.firstPan : nullptr);
  return 1;
}

// Converts, analyses, filters and converts back one frame placed in the recursion.
GstFlowReturn FilterFrame(GstKalvento* self, Engine& engine, GstVideoFrame* frame, const HeldSource& source,
                          const Plan& plan, bool restart) {
  const SampleLayout& format = engine.format;
  if (source.held() && source.frame() == nullptr) {
    GST_ELEMENT_ERROR(self, STREAM, FAILED, ("Cannot read an input buffer"), (nullptr));
    return GST_FLOW_ERROR;
  }
  if (!PlanesFit(engine.layout, frame) || (source.frame() != nullptr && !PlanesFit(engine.layout, source.frame()))) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                      ("A buffer's planes do not match the negotiated %s", format.Describe().c_str()), (nullptr));
    return GST_FLOW_ERROR;
  }
  const video::SamplePlanes planes = PlanesOf(engine.layout, frame);
  const video::SamplePlanes input = source.frame() != nullptr ? PlanesOf(engine.layout, source.frame()) : planes;
  const int32_t groups = video::ConversionRowGroups(format);
  auto toFilter = [&](int32_t begin, int32_t end) {
    video::PlanesToFilterRows(format, engine.kernels, input, engine.pixels.data(), begin, end);
  };
  engine.pool->ForEach(groups, toFilter);

  try {
    MakeAnalysis(engine, plan);
    if (restart) engine.analysis->Reset();
    const engine::FrameFindings found =
        engine.analysis->Next(engine.pixels.data(), format.width, format.height, format.width);
    if (!engine.runner) MakePasses(engine, plan, found);
    const int32_t picked = plan.noisePicked != nullptr && found.noise ? PickRow(engine, plan, found, input) : -1;
    if (plan.single) engine.runner->SetPassSettings(0, plan.passes[0].tracks, plan.autoKeyFrame);
    // The passes' index: 0 at a restart (never the last frame's plus 1), else the next,
    // across a frame left out too (the filter carries its recursion across one); 1 where
    // new passes have just taken the shot's first frame.
    engine.index = picked >= 0 ? picked : restart || engine.index == INT32_MAX ? 0 : engine.index + 1;
    if (engine.chain) PlanesToPacked(format, input, engine.samples.data());
    const engine::FrameOutcome outcome =
        engine.runner->Process(engine.pixels.data(), engine.chain ? engine.samples.data() : nullptr, format.width,
                               format.height, engine.index, found.cut, found.pan ? &*found.pan : nullptr);

    const GstClockTime pts = GST_BUFFER_PTS(frame->buffer);
    if (plan.autoKeyFrame && outcome.keyFrame) {
      const GstSegment& segment = GST_BASE_TRANSFORM(self)->segment;
      const GstClockTime running = gst_segment_to_running_time(&segment, GST_FORMAT_TIME, pts);
      const GstClockTime stream = gst_segment_to_stream_time(&segment, GST_FORMAT_TIME, pts);
      GST_DEBUG_OBJECT(self, "scene cut at %" GST_TIME_FORMAT ": forcing a key unit", GST_TIME_ARGS(pts));
      gst_pad_push_event(GST_BASE_TRANSFORM_SRC_PAD(self),
                         gst_video_event_new_downstream_force_key_unit(pts, stream, running, TRUE, ++engine.keyUnits));
    }
    // (Not where the engine's stages after the passes ran on it: then it changed.)
    const bool finished = FinishNoise(engine, plan).has_value();
    if (!finished && (outcome.restarted || (engine.oneInstance && outcome.mode == engine::FrameMode::kNone))) {
      // Passed unchanged: a buffer filtered in place stays as it is; one of the element's own
      // takes the input's samples.
      if (source.frame() != nullptr && !gst_video_frame_copy(frame, source.frame())) {
        GST_ELEMENT_ERROR(self, STREAM, FAILED, ("Cannot copy a frame"), (nullptr));
        return GST_FLOW_ERROR;
      }
      return GST_FLOW_OK;
    }
  } catch (const std::bad_alloc&) {
    engine.DropPasses();
    GST_ELEMENT_ERROR(self, RESOURCE, NO_SPACE_LEFT,
                      ("Out of memory for the passes on frames of %s", format.Describe().c_str()), (nullptr));
    return GST_FLOW_ERROR;
  }

  if (engine.chain) {
    // Back to samples against the last pass's input, as the command line writes its frame,
    // then into the buffer.
    auto toSamples = [&](int32_t begin, int32_t end) {
      video::FilterToY4mRows(format, engine.kernels, engine.pixels.data(), engine.samples.data(), begin, end);
    };
    engine.pool->ForEach(groups, toSamples);
    PackedToPlanes(format, engine.samples.data(), input, planes);
    return GST_FLOW_OK;
  }
  auto fromFilter = [&](int32_t begin, int32_t end) {
    video::FilterToPlanesRows(format, engine.kernels, engine.pixels.data(), planes, begin, end,
                              source.frame() != nullptr ? &input : nullptr);
  };
  engine.pool->ForEach(groups, fromFilter);
  return GST_FLOW_OK;
}

// The time between frames: the frame's duration, else the negotiated frame rate's.
GstClockTime FramePeriod(const GstVideoInfo& info, GstClockTime duration) {
  if (GST_CLOCK_TIME_IS_VALID(duration) && duration > 0) return duration;
  if (info.fps_n <= 0 || info.fps_d <= 0) return GST_CLOCK_TIME_NONE;
  return gst_util_uint64_scale_int(GST_SECOND, info.fps_d, info.fps_n);
}

GstFlowReturn TransformFrameIp(GstVideoFilter* filter, GstVideoFrame* frame) {
  GstKalvento* self = Self(filter);
  Engine& engine = *self->engine;
  const HeldSource source(&engine, &filter->in_info, frame);
  if (!engine.haveFormat) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("A frame came before its format"), (nullptr));
    return GST_FLOW_NOT_NEGOTIATED;
  }

  GST_OBJECT_LOCK(self);
  const Properties properties = *self->properties;
  GST_OBJECT_UNLOCK(self);
  Plan plan;
  std::string error;
  if (!PlanOf(properties, engine.format.height, &plan, &error)) {
    GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, ("%s", error.c_str()), (nullptr));
    return GST_FLOW_ERROR;
  }

  GstBuffer* buffer = frame->buffer;
  const GstClockTime pts = GST_BUFFER_PTS(buffer);
  const GstClockTime duration = GST_BUFFER_DURATION(buffer);
  const GstSegment& segment = GST_BASE_TRANSFORM(self)->segment;
  if (engine.restart.exchange(false) || GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT)) {
    engine.continuity.Break();
  }
  const FramePlace place = engine.continuity.Next(pts, duration, segment.rate >= 0);
  if (place.join == Join::kRestart) {
    GST_DEBUG_OBJECT(self, "frame at %" GST_TIME_FORMAT ": restart", GST_TIME_ARGS(pts));
  }
  if (properties.qos && QosDrop(self, engine, segment, pts, duration)) return GST_BASE_TRANSFORM_FLOW_DROPPED;

  // The passes work on the pool they were made with: a new number of threads is taken
  // where the recursion restarts anyway (or before the first frame).
  const int32_t threads = properties.threads > 0 ? properties.threads : engine::CoreCount();
  if (!engine.pool || (engine.pool->threads() != threads && (place.join == Join::kRestart || !engine.runner))) {
    engine.DropPasses();
    engine.pool.reset();
    try {
      engine.pool = std::make_unique<engine::ThreadPool>(threads);
    } catch (const std::exception& failure) {  // no threads to be had: this one alone
      GST_ELEMENT_WARNING(self, RESOURCE, FAILED,
                          ("Cannot start %d threads (%s); filtering on one", threads, failure.what()), (nullptr));
      engine.pool = std::make_unique<engine::ThreadPool>(1);
    }
  }

  const gint64 start = g_get_monotonic_time();
  const GstFlowReturn flow = FilterFrame(self, engine, frame, source, plan, place.join == Join::kRestart);
  engine.overload.Measured(static_cast<uint64_t>(g_get_monotonic_time() - start) * 1000);
  ++engine.processed;
  const GstClockTime period = FramePeriod(filter->in_info, duration);
  if (flow == GST_FLOW_OK && engine.overload.FallingBehind(period)) {
    GST_ELEMENT_WARNING(
        self, CORE, CLOCK,
        ("kalvento falls behind: %s%s on %dx%d frames takes %.1f ms a frame, %.1f ms apart",
         properties.passes.empty() ? "preset " : "passes ",
         properties.passes.empty() ? PresetName(properties.preset) : properties.passes.c_str(), engine.format.width,
         engine.format.height, engine.overload.MeanMilliseconds(), static_cast<double>(period) / 1e6),
        ("Downstream reports late frames. A lighter preset, more threads or smaller frames "
         "would keep up%s",
         properties.qos ? "; late frames are dropped meanwhile" : "; qos=true drops late frames"));
  }
  return flow;
}

}  // namespace
}  // namespace kalvento::gst

static void gst_kalvento_class_init(GstKalventoClass* klass) {
  using namespace kalvento;
  using namespace kalvento::gst;
  GObjectClass* object = G_OBJECT_CLASS(klass);
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  GstBaseTransformClass* transform = GST_BASE_TRANSFORM_CLASS(klass);
  GstVideoFilterClass* filter = GST_VIDEO_FILTER_CLASS(klass);

  object->set_property = SetProperty;
  object->get_property = GetProperty;
  object->finalize = Finalize;

  constexpr auto kFlags =
      static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
  // The settings may follow a control source (GstInterpolationControlSource and the like).
  constexpr auto kSettingFlags = static_cast<GParamFlags>(kFlags | GST_PARAM_CONTROLLABLE);
  for (int32_t t = 0; t < kTrackCount; ++t) {
    const TrackBar& bar = kTrackBars[t];
    g_object_class_install_property(
        object, kPropTrack + static_cast<guint>(t),
        g_param_spec_int(engine::SettingName(engine::kSettingOptions[t]), engine::kSettingOptions[t].title,
                         TrackBlurb(t), bar.minimum, bar.maximum, bar.defaultValue, kSettingFlags));
  }
  g_object_class_install_property(
      object, kPropAutoKeyFrame,
      g_param_spec_boolean("auto-keyframe", "Auto key frame",
                           "Send a force-key-unit event downstream at each scene cut (those scene-cuts chooses: the "
                           "element's own by default, in every mode), so that an encoder after the element starts a "
                           "group of pictures there",
                           kCheckBoxes[kAutoKeyFrame].defaultValue != 0, kSettingFlags));
  g_object_class_install_property(
      object, kPropPreset,
      g_param_spec_enum("preset", "Preset",
                        "The command line's presets: a single-pass preset sets the seven settings at once (the "
                        "motion preset's scene-cut level follows the frame height; settings given as properties "
                        "override it, before or after it); live runs a chain of passes that the first frame's noise "
                        "picks; best and auto are refused (each shot also runs backward, which needs its later "
                        "frames first)",
                        PresetType(), kDefaultPreset, kFlags));
  g_object_class_install_property(
      object, kPropThreads,
      g_param_spec_int("threads", "Threads",
                       "Threads that filter a frame, this one included (0: every core); a change while playing "
                       "is taken where the recursion next restarts",
                       0, engine::kMaxThreads, 0, kFlags));
  // GstBaseTransform's own handling would drop any late frame, two in a row among them.
  g_object_class_override_property(object, kPropQos, "qos");
  g_object_class_install_property(
      object, kPropPasses,
      g_param_spec_string("passes", "Passes",
                          "A chain of filter passes as kalvento denoise --passes takes it (motion+transform:align=on; "
                          "stages joined by / run one after the other, forward), in place of a preset and the "
                          "settings; empty: none",
                          "", kFlags));
  g_object_class_install_property(
      object, kPropSceneCuts,
      g_param_spec_enum("scene-cuts", "Scene cuts",
                        "Where the restarts at scene cuts come from, as kalvento denoise --scene-cuts: host (the "
                        "element's detector on the input, every pass restarts there), filter (the motion mode's own "
                        "test) or off",
                        SceneCutsType(), static_cast<gint>(SceneCuts::kHost), kFlags));

  gst_element_class_set_static_metadata(
      element, "Kalvento temporal denoiser", "Filter/Effect/Video",
      "Recursive temporal noise reduction: fixed, difference-adaptive, motion-compensated and transform-domain "
      "modes; one frame of history, no latency",
      "Kalvento developers");
  GstCaps* caps = gst_caps_from_string(GST_VIDEO_CAPS_MAKE(KALVENTO_GST_FORMATS));
  gst_element_class_add_pad_template(element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
  gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
  gst_caps_unref(caps);

  transform->start = Start;
  transform->stop = Stop;
  transform->sink_event = SinkEvent;
  transform->src_event = SrcEvent;
  transform->before_transform = BeforeTransform;
  transform->prepare_output_buffer = PrepareOutputBuffer;
  filter->set_info = SetInfo;
  filter->transform_frame_ip = TransformFrameIp;
  gst_type_mark_as_plugin_api(PresetType(), static_cast<GstPluginAPIFlags>(0));
  gst_type_mark_as_plugin_api(SceneCutsType(), static_cast<GstPluginAPIFlags>(0));
}

static void gst_kalvento_init(GstKalvento* self) {
  self->properties = new kalvento::gst::Properties();
  kalvento::gst::ApplyPreset(self->properties, kalvento::gst::kDefaultPreset);
  self->engine = new kalvento::gst::Engine();
  // The element drops late frames itself (qos, QosDrop), where the recursion can carry
  // across them.
  gst_base_transform_set_qos_enabled(GST_BASE_TRANSFORM(self), FALSE);
}

static gboolean plugin_init(GstPlugin* plugin) {
  GST_DEBUG_CATEGORY_INIT(kalvento_debug, "kalvento", 0, "Kalvento temporal denoiser");
  return gst_element_register(plugin, "kalvento", GST_RANK_NONE, GST_TYPE_KALVENTO);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kalvento, "Kalvento recursive temporal video denoiser",
                  plugin_init, KALVENTO_VERSION, "LGPL", "kalvento", "Kalvento")
