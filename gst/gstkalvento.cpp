// SPDX-License-Identifier: LGPL-2.1-or-later
// The `kalvento` element: a GstVideoFilter that runs one filter instance (api/kalvento.h)
// over the frames in place, and the plug-in that registers it.
//
// A frame's samples are converted straight from the buffer's planes (whatever their
// strides) to the filter's pixels, exactly as `kalvento denoise` converts Y4M
// (video/pixel_convert.h), filtered, and converted back into the same planes, on the
// element's worker pool: the same frames and settings give the same bytes as the command
// line. Where the filter passes a frame unchanged the buffer is not written at all. An
// input the element may not write is not copied first: the frame is read from it and
// written into a buffer of the element's own.
//
// The recursion restarts where the stream breaks: new caps, stream-start, flush-stop, a
// new segment, a gap, a DISCONT buffer, a timestamp other than the last one plus its
// duration. QoS is off: a dropped frame would break the recursion too.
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
#include "api/kalvento.h"
#include "dsp/cpu.h"
#include "engine/presets.h"
#include "engine/settings_table.h"
#include "engine/thread_pool.h"
#include "gst/video_layout.h"
#include "video/convert_kernels.h"
#include "video/pixel_convert.h"
#include "video/y4m.h"

GST_DEBUG_CATEGORY_STATIC(kalvento_debug);
#define GST_CAT_DEFAULT kalvento_debug

namespace kalvento::gst {
namespace {

using engine::kPresets;
using engine::kSceneCutByHeight;
using engine::Preset;
using engine::SceneCutLevelForHeight;
using host::Y4mFormat;
constexpr int32_t kPresetCount = static_cast<int32_t>(engine::kPresetCount);
constexpr int32_t kDefaultPreset = static_cast<int32_t>(engine::kDefaultPreset);

// What the properties hold; read and written under the object lock.
struct Properties {
  int32_t tracks[kTrackCount];
  bool autoKeyFrame = false;
  bool sceneCutByHeight = false;  // tracks[kScLevel] follows the frame height (the motion preset)
  int32_t preset = kDefaultPreset;
  int32_t threads = 0;  // 0: every core
  int32_t height = 0;   // of the negotiated frames (0 before caps): the motion preset's scene-cut level
};

// What the streaming thread owns: the filter instance, its threads and the frame buffers.
struct Engine {
  KalventoFilter* filter = nullptr;
  std::unique_ptr<engine::ThreadPool> pool;
  host::ConvertKernels kernels{};
  Y4mFormat format;
  bool haveFormat = false;
  std::vector<YcPixel> pixels;  // width x height, pitch width
  int32_t index = 0;
  // Set by the serialized events that break the stream; taken by the next frame.
  std::atomic<bool> restart{true};
  GstClockTime expected = GST_CLOCK_TIME_NONE;  // the next frame's timestamp if it continues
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
  void DropOutputs() {
    DropSource();
    if (outputs != nullptr) {
      gst_buffer_pool_set_active(outputs, FALSE);
      gst_object_unref(outputs);
    }
    outputs = nullptr;
    outputSize = 0;
  }

  // The band runner handed to the filter: the pool as it is at the time of the call.
  static void Runner(void* self, int32_t count, KalventoBandTask task, void* context) {
    engine::RunKalventoBands(static_cast<Engine*>(self)->pool.get(), count, task, context);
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
    static GEnumValue values[kPresetCount + 1];
    for (int32_t p = 0; p < kPresetCount; ++p) {
      values[p].value = p;
      values[p].value_name = kPresets[p].suits;
      values[p].value_nick = kPresets[p].name;
    }
    values[kPresetCount] = {0, nullptr, nullptr};
    g_once_init_leave(&type, g_enum_register_static("GstKalventoPreset", values));
  }
  return static_cast<GType>(type);
}

void ApplyPreset(Properties* properties, int32_t preset) {
  const Preset& chosen = kPresets[preset];
  std::copy(std::begin(chosen.tracks), std::end(chosen.tracks), properties->tracks);
  properties->autoKeyFrame = chosen.autoKeyFrame;
  properties->sceneCutByHeight = chosen.tracks[kScLevel] == kSceneCutByHeight;
  if (properties->sceneCutByHeight) properties->tracks[kScLevel] = SceneCutLevelForHeight(properties->height);
  properties->preset = preset;
}

GstKalvento* Self(gpointer object) { return reinterpret_cast<GstKalvento*>(object); }

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* property) {
  GstKalvento* self = Self(object);
  Properties& properties = *self->properties;
  GST_OBJECT_LOCK(self);
  if (id >= kPropTrack && id < kPropTrack + kTrackCount) {
    const int32_t track = static_cast<int32_t>(id - kPropTrack);
    properties.tracks[track] = g_value_get_int(value);
    if (track == kScLevel) properties.sceneCutByHeight = false;
  } else if (id == kPropAutoKeyFrame) {
    properties.autoKeyFrame = g_value_get_boolean(value) != FALSE;
  } else if (id == kPropPreset) {
    const int32_t preset = g_value_get_enum(value);
    if (preset >= 0 && preset < kPresetCount) ApplyPreset(&properties, preset);
  } else if (id == kPropThreads) {
    properties.threads = g_value_get_int(value);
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
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, property);
  }
  GST_OBJECT_UNLOCK(self);
}

void Finalize(GObject* object) {
  GstKalvento* self = Self(object);
  if (self->engine != nullptr) {
    self->engine->DropOutputs();
    kalvento_destroy(self->engine->filter);
  }
  delete self->engine;
  delete self->properties;
  G_OBJECT_CLASS(gst_kalvento_parent_class)->finalize(object);
}

gboolean Start(GstBaseTransform* transform) {
  GstKalvento* self = Self(transform);
  Engine& engine = *self->engine;
  if (engine.filter == nullptr) {
    engine.filter = kalvento_create(KALVENTO_CPU_BEST, &Engine::Runner, &engine);
    if (engine.filter == nullptr) {
      GST_ELEMENT_ERROR(self, RESOURCE, NO_SPACE_LEFT, ("Out of memory for the filter"), (nullptr));
      return FALSE;
    }
    engine.kernels = host::ConvertKernelsFor(static_cast<CpuLevel>(kalvento_cpu_level(engine.filter)));
  }
  engine.restart = true;
  engine.expected = GST_CLOCK_TIME_NONE;
  return TRUE;
}

gboolean Stop(GstBaseTransform* transform) {
  Engine& engine = *Self(transform)->engine;
  kalvento_destroy(engine.filter);
  engine.filter = nullptr;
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
      break;
    default:
      break;
  }
  return GST_BASE_TRANSFORM_CLASS(gst_kalvento_parent_class)->sink_event(transform, event);
}

gboolean SetInfo(GstVideoFilter* filter, GstCaps*, GstVideoInfo* in, GstCaps*, GstVideoInfo*) {
  GstKalvento* self = Self(filter);
  Engine& engine = *self->engine;
  std::string error;
  const std::optional<Y4mFormat> format =
      LayoutOf(GST_VIDEO_INFO_FORMAT(in), GST_VIDEO_INFO_WIDTH(in), GST_VIDEO_INFO_HEIGHT(in), &error);
  if (!format) {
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
  engine.haveFormat = true;
  engine.restart = true;
  engine.expected = GST_CLOCK_TIME_NONE;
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
// inside the buffer's memory: checked before a byte is copied.
bool PlanesFit(const Y4mFormat& format, const GstVideoFrame* frame) {
  const int planes = format.mono ? 1 : 3;
  const size_t bytes = static_cast<size_t>(format.BytesPerSample());
  for (int c = 0; c < planes; ++c) {
    const size_t width = static_cast<size_t>(c == 0 ? format.width : format.ChromaWidth());
    const size_t height = static_cast<size_t>(c == 0 ? format.height : format.ChromaHeight());
    const size_t row = width * bytes;
    const gint stride = GST_VIDEO_FRAME_COMP_STRIDE(frame, c);
    const auto* data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(frame, c));
    if (data == nullptr || stride < 0 || static_cast<size_t>(stride) < row ||
        static_cast<size_t>(GST_VIDEO_FRAME_COMP_WIDTH(frame, c)) != width ||
        static_cast<size_t>(GST_VIDEO_FRAME_COMP_HEIGHT(frame, c)) != height ||
        static_cast<size_t>(GST_VIDEO_FRAME_COMP_PSTRIDE(frame, c)) != bytes ||
        !InsideMappedMemory(frame, data, (height - 1) * static_cast<size_t>(stride) + row)) {
      return false;
    }
  }
  return true;
}

// The frame's planes (which must fit: PlanesFit) as the conversion takes them.
host::SamplePlanes PlanesOf(const Y4mFormat& format, const GstVideoFrame* frame) {
  host::SamplePlanes planes;
  for (int c = 0; c < (format.mono ? 1 : 3); ++c) {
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
  const bool fits = PlanesFit(engine.format, &frame);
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

// The settings as the filter takes them, for frames `height` lines high.
KalventoSettings FilterSettings(const Properties& properties, int32_t height) {
  const int32_t* t = properties.tracks;
  const int32_t scLevel = properties.sceneCutByHeight ? SceneCutLevelForHeight(height) : t[kScLevel];
  return KalventoSettings{t[kLumaStrength],
                          t[kChromaStrength],
                          t[kThreshold],
                          t[kAdaptA],
                          scLevel,
                          t[kAdaptB],
                          properties.autoKeyFrame ? 1 : 0};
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

GstFlowReturn TransformFrameIp(GstVideoFilter* filter, GstVideoFrame* frame) {
  GstKalvento* self = Self(filter);
  Engine& engine = *self->engine;
  const HeldSource source(&engine, &filter->in_info, frame);
  if (!engine.haveFormat || engine.filter == nullptr) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("A frame came before its format"), (nullptr));
    return GST_FLOW_NOT_NEGOTIATED;
  }
  const Y4mFormat& format = engine.format;

  GST_OBJECT_LOCK(self);
  const Properties properties = *self->properties;
  GST_OBJECT_UNLOCK(self);
  const int32_t threads = properties.threads > 0 ? properties.threads : engine::CoreCount();
  if (!engine.pool || engine.pool->threads() != threads) {
    engine.pool.reset();
    try {
      engine.pool = std::make_unique<engine::ThreadPool>(threads);
    } catch (const std::exception& error) {  // no threads to be had: this one alone
      GST_ELEMENT_WARNING(self, RESOURCE, FAILED,
                          ("Cannot start %d threads (%s); filtering on one", threads, error.what()), (nullptr));
      engine.pool = std::make_unique<engine::ThreadPool>(1);
    }
  }
  const KalventoSettings settings = FilterSettings(properties, format.height);
  kalvento_set_settings(engine.filter, &settings);

  // Continuity: a timestamp within half a frame of the last one plus its duration
  // continues (timestamps computed from a frame rate are rounded to nanoseconds).
  GstBuffer* buffer = frame->buffer;
  bool restart = engine.restart.exchange(false);
  if (GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT)) restart = true;
  const GstClockTime pts = GST_BUFFER_PTS(buffer);
  const GstClockTime duration = GST_BUFFER_DURATION(buffer);
  if (GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(engine.expected)) {
    const GstClockTime slack = GST_CLOCK_TIME_IS_VALID(duration) ? duration / 2 : 0;
    const GstClockTime gap = pts > engine.expected ? pts - engine.expected : engine.expected - pts;
    if (gap > slack) {
      GST_DEBUG_OBJECT(self, "timestamp %" GST_TIME_FORMAT " where %" GST_TIME_FORMAT " continues: restart",
                       GST_TIME_ARGS(pts), GST_TIME_ARGS(engine.expected));
      restart = true;
    }
  }
  engine.expected =
      GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(duration) ? pts + duration : GST_CLOCK_TIME_NONE;
  // A frame index past INT32_MAX wraps to 0, which the filter takes for a restart.
  engine.index = restart || engine.index == INT32_MAX ? 0 : engine.index + 1;

  if (source.held() && source.frame() == nullptr) {
    GST_ELEMENT_ERROR(self, STREAM, FAILED, ("Cannot read an input buffer"), (nullptr));
    return GST_FLOW_ERROR;
  }
  if (!PlanesFit(format, frame) || (source.frame() != nullptr && !PlanesFit(format, source.frame()))) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                      ("A buffer's planes do not match the negotiated %s", format.Describe().c_str()), (nullptr));
    return GST_FLOW_ERROR;
  }
  const host::SamplePlanes planes = PlanesOf(format, frame);
  const host::SamplePlanes input = source.frame() != nullptr ? PlanesOf(format, source.frame()) : planes;
  const int32_t groups = host::ConversionRowGroups(format);
  auto toFilter = [&](int32_t begin, int32_t end) {
    host::PlanesToFilterRows(format, engine.kernels, input, engine.pixels.data(), begin, end);
  };
  engine.pool->ForEach(groups, toFilter);

  KalventoFrame job{
      reinterpret_cast<KalventoPixel*>(engine.pixels.data()), format.width, format.height, format.width, engine.index,
      restart ? uint32_t{KALVENTO_FRAME_RESTART} : 0u};
  KalventoResult result{};
  if (kalvento_process(engine.filter, &job, &result) != 0) {
    GST_ELEMENT_ERROR(self, STREAM, FAILED, ("The filter refused frames of %s", format.Describe().c_str()), (nullptr));
    return GST_FLOW_ERROR;
  }

  if (result.keyFrame != 0) {
    const GstSegment& segment = GST_BASE_TRANSFORM(self)->segment;
    const GstClockTime running = gst_segment_to_running_time(&segment, GST_FORMAT_TIME, pts);
    const GstClockTime stream = gst_segment_to_stream_time(&segment, GST_FORMAT_TIME, pts);
    GST_DEBUG_OBJECT(self, "scene cut at %" GST_TIME_FORMAT ": forcing a key unit", GST_TIME_ARGS(pts));
    gst_pad_push_event(GST_BASE_TRANSFORM_SRC_PAD(self),
                       gst_video_event_new_downstream_force_key_unit(pts, stream, running, TRUE, ++engine.keyUnits));
  }
  if (result.mode == KALVENTO_MODE_NONE) {
    // Passed unchanged: a buffer filtered in place stays as it is; one of the element's own
    // takes the input's samples.
    if (source.frame() != nullptr && !gst_video_frame_copy(frame, source.frame())) {
      GST_ELEMENT_ERROR(self, STREAM, FAILED, ("Cannot copy a frame"), (nullptr));
      return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
  }

  auto fromFilter = [&](int32_t begin, int32_t end) {
    host::FilterToPlanesRows(format, engine.kernels, engine.pixels.data(), planes, begin, end,
                             source.frame() != nullptr ? &input : nullptr);
  };
  engine.pool->ForEach(groups, fromFilter);
  return GST_FLOW_OK;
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
  for (int32_t t = 0; t < kTrackCount; ++t) {
    const TrackBar& bar = kTrackBars[t];
    g_object_class_install_property(
        object, kPropTrack + static_cast<guint>(t),
        g_param_spec_int(engine::SettingName(engine::kSettingOptions[t]), engine::kSettingOptions[t].title,
                         TrackBlurb(t), bar.minimum, bar.maximum, bar.defaultValue, kFlags));
  }
  g_object_class_install_property(
      object, kPropAutoKeyFrame,
      g_param_spec_boolean("auto-keyframe", "Auto key frame",
                           "Send a force-key-unit event downstream at each scene cut the motion-compensated mode "
                           "finds, so that an encoder after the element starts a group of pictures there",
                           kCheckBoxes[kAutoKeyFrame].defaultValue != 0, kFlags));
  g_object_class_install_property(
      object, kPropPreset,
      g_param_spec_enum("preset", "Preset",
                        "The command line's presets: sets the seven settings at once (the motion preset's "
                        "scene-cut level follows the frame height); settings given after it override",
                        PresetType(), kDefaultPreset, kFlags));
  g_object_class_install_property(
      object, kPropThreads,
      g_param_spec_int("threads", "Threads", "Threads that filter a frame, this one included (0: every core)", 0,
                       engine::kMaxThreads, 0, kFlags));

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
  transform->prepare_output_buffer = PrepareOutputBuffer;
  filter->set_info = SetInfo;
  filter->transform_frame_ip = TransformFrameIp;
  gst_type_mark_as_plugin_api(PresetType(), static_cast<GstPluginAPIFlags>(0));
}

static void gst_kalvento_init(GstKalvento* self) {
  self->properties = new kalvento::gst::Properties();
  kalvento::gst::ApplyPreset(self->properties, kalvento::gst::kDefaultPreset);
  self->engine = new kalvento::gst::Engine();
  // Every frame must reach the filter: a frame dropped for lateness breaks the recursion.
  gst_base_transform_set_qos_enabled(GST_BASE_TRANSFORM(self), FALSE);
}

static gboolean plugin_init(GstPlugin* plugin) {
  GST_DEBUG_CATEGORY_INIT(kalvento_debug, "kalvento", 0, "Kalvento temporal denoiser");
  return gst_element_register(plugin, "kalvento", GST_RANK_NONE, GST_TYPE_KALVENTO);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kalvento, "Kalvento recursive temporal video denoiser",
                  plugin_init, KALVENTO_VERSION, "LGPL", "kalvento", "Kalvento")
