// The frei0r plug-in's C entry: each f0r_* function runs its work inside Guard, the one catch
// point, so no exception reaches the host's C code. A frame that fails is the first input.
#include <cstdio>
#include <exception>
#include <memory>
#include <string_view>

#include "frei0r_api.h"
#include "plugin_instance.h"
#include "plugin_params.h"

namespace {

using lumivane_frei0r::Instance;

#if LUMIVANE_FREI0R_INPUTS == 3
constexpr const char* kPluginName = "lumivane3";
constexpr int kPluginType = F0R_PLUGIN_TYPE_MIXER3;
constexpr const char* kExplanation =
    "Lumivane transition: reveals the second input over the first in the order of the third "
    "input's brightness, brightest first, with a soft, refracting edge.";
#else
constexpr const char* kPluginName = "lumivane";
constexpr int kPluginType = F0R_PLUGIN_TYPE_MIXER2;
constexpr const char* kExplanation =
    "Lumivane transition: reveals the second input over the first in the order of a gradient's "
    "brightness, brightest first, with a soft, refracting edge.";
#endif

// Runs body; an exception from it becomes a message for on_failure instead of leaving through C.
template <typename Body, typename OnFailure>
void Guard(Body&& body, OnFailure&& on_failure) noexcept {
  try {
    try {
      body();
    } catch (const std::exception& error) {
      on_failure(std::string_view(error.what()));
    } catch (...) {
      on_failure(std::string_view("an unknown error"));
    }
  } catch (...) {
    // on_failure itself failed (out of memory): nothing more can be done or said.
  }
}

void PrintFailure(std::string_view message) {
  std::fprintf(stderr, "lumivane frei0r: %.*s\n", int(message.size()), message.data());
}

Instance* AsInstance(f0r_instance_t instance) {
  return static_cast<Instance*>(instance);
}

// What every mixer form's update does: the transition, or on any failure the first input.
void Update(f0r_instance_t handle, const uint32_t* first, const uint32_t* second,
            const uint32_t* third, uint32_t* out) {
  Instance* instance = AsInstance(handle);
  if (instance == nullptr) return;
  Guard([&] { instance->Update(first, second, third, out); },
        [&](std::string_view message) {
          instance->Report(message);
          lumivane_frei0r::CopyFrame(first, out, instance->size());
        });
}

}  // namespace

int f0r_init() {
  return 1;
}

void f0r_deinit() {}

void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  if (info == nullptr) return;
  info->name = kPluginName;
  info->author = "Lumivane developers";
  info->plugin_type = kPluginType;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = LUMIVANE_VERSION_MAJOR;
  info->minor_version = LUMIVANE_VERSION_MINOR;
  info->num_params = int(lumivane_frei0r::Params().size());
  info->explanation = kExplanation;
}

void f0r_get_param_info(f0r_param_info_t* info, int param_index) {
  const lumivane_frei0r::ParamEntry* entry = lumivane_frei0r::FindParam(param_index);
  if (info == nullptr || entry == nullptr) return;
  info->name = entry->name;
  info->type = entry->type;
  info->explanation = entry->explanation;
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  Instance* made = nullptr;
  Guard(
      [&] {
        auto instance = std::make_unique<Instance>(lumivane_frei0r::CheckedSize(width, height));
        // Without its module the instance still serves, passing the first input through.
        Guard([&] { instance->LoadEffect(lumivane_frei0r::ModuleFile()); },
              [&](std::string_view message) {
                instance->Report(std::string(message) +
                                 "; every frame is the first input (LUMIVANE_MODULE may name the "
                                 "module file)");
              });
        made = instance.release();
      },
      PrintFailure);
  return made;
}

void f0r_destruct(f0r_instance_t instance) {
  delete AsInstance(instance);
}

void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int param_index) {
  if (instance == nullptr) return;
  Guard([&] { AsInstance(instance)->Set(param_index, param); }, PrintFailure);
}

void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int param_index) {
  if (instance == nullptr) return;
  Guard([&] { AsInstance(instance)->Get(param_index, param); }, PrintFailure);
}

// Mixers are driven through f0r_update2; a host that calls this gives no second input.
void f0r_update(f0r_instance_t instance, double /*time*/, const uint32_t* inframe,
                uint32_t* outframe) {
  Update(instance, inframe, nullptr, nullptr, outframe);
}

// The effect reads no time: a frame depends only on its inputs and the parameters.
void f0r_update2(f0r_instance_t instance, double /*time*/, const uint32_t* inframe1,
                 const uint32_t* inframe2, const uint32_t* inframe3, uint32_t* outframe) {
  Update(instance, inframe1, inframe2, inframe3, outframe);
}
