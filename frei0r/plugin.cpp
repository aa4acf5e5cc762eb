// SPDX-License-Identifier: LGPL-2.1-or-later
// kalvento.so, a frei0r filter: the entry points frei0r hosts (MLT, and through it Kdenlive,
// Shotcut and Flowblade; ffmpeg's frei0r filter) find by name. Everything else is hidden.
// frei0r.h declares the entry points without C linkage of its own.
extern "C" {
#include <frei0r.h>
}

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/thread_pool.h"
#include "frei0r/instance.h"
#include "frei0r/parameters.h"

using kalvento::frei0r::Instance;
using kalvento::frei0r::kParameterCount;
using kalvento::frei0r::kParameters;
using kalvento::frei0r::ParameterType;

#define KALVENTO_F0R_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

Instance* From(f0r_instance_t instance) { return static_cast<Instance*>(instance); }

int TypeOf(ParameterType type) {
  switch (type) {
    case ParameterType::kString:
      return F0R_PARAM_STRING;
    case ParameterType::kBool:
      return F0R_PARAM_BOOL;
    case ParameterType::kDouble:
      break;
  }
  return F0R_PARAM_DOUBLE;
}

bool Valid(int index) { return index >= 0 && index < kParameterCount; }

}  // namespace

KALVENTO_F0R_EXPORT int f0r_init() { return 1; }

KALVENTO_F0R_EXPORT void f0r_deinit() {}

KALVENTO_F0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  info->name = "kalvento";
  info->author = "Kalvento developers";
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = KALVENTO_VERSION_MAJOR;
  info->minor_version = KALVENTO_VERSION_MINOR;
  info->num_params = kParameterCount;
  info->explanation =
      "Recursive temporal denoiser: each frame blended into the last output pixel by pixel "
      "(fixed, difference-adaptive, motion-compensated or transform-domain)";
}

KALVENTO_F0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int index) {
  if (!Valid(index)) return;
  info->name = kParameters[index].name;
  info->type = TypeOf(kParameters[index].type);
  info->explanation = kParameters[index].explanation;
}

KALVENTO_F0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  try {
    // A thread for every 64 lines at most: small frames are not worth handing around.
    const int32_t threads = std::min<int32_t>(kalvento::engine::CoreCount(), std::max<int32_t>(1, height / 64));
    return Instance::Create(width, height, threads).release();
  } catch (...) {
    return nullptr;
  }
}

KALVENTO_F0R_EXPORT void f0r_destruct(f0r_instance_t instance) { delete From(instance); }

KALVENTO_F0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  if (instance == nullptr || param == nullptr || !Valid(index)) return;
  if (kParameters[index].type == ParameterType::kString) {
    From(instance)->SetString(index, *static_cast<f0r_param_string*>(param));
  } else {
    From(instance)->SetDouble(index, *static_cast<const double*>(param));
  }
}

KALVENTO_F0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  if (instance == nullptr || param == nullptr || !Valid(index)) return;
  if (kParameters[index].type == ParameterType::kString) {
    // frei0r hands the plug-in's own text back; the host copies it if it keeps it.
    *static_cast<const char**>(param) = From(instance)->GetString(index);
  } else {
    *static_cast<double*>(param) = From(instance)->GetDouble(index);
  }
}

KALVENTO_F0R_EXPORT void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe, uint32_t* outframe) {
  if (instance == nullptr) return;
  try {
    From(instance)->Update(time, inframe, outframe);
  } catch (...) {  // nothing may unwind into the host: the frame passes unchanged
    const Instance& self = *From(instance);
    if (inframe != nullptr && outframe != nullptr && inframe != outframe) {
      std::memcpy(outframe, inframe,
                  sizeof(uint32_t) * static_cast<size_t>(self.width()) * static_cast<size_t>(self.height()));
    }
  }
}
