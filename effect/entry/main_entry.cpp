// The C boundary of the module. Nothing but the one exception ladder lives here.
#include <new>

#include "entry/commands.h"
#include "entry/module_exports.h"
#include "entry/registration.h"

namespace lumivane {
namespace {

// The one place where exceptions from below become host error codes; none crosses into the host.
template <typename Body>
PF_Err CallGuarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  } catch (const PF_Err code) {
    return code;
  } catch (...) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
}

}  // namespace
}  // namespace lumivane

extern "C" PF_MODULE_EXPORT PF_Err MainEntry(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                             PF_ParamDef* params[], PF_EffectWorld* output,
                                             void* /*extra*/) {
  return lumivane::CallGuarded(
      [&] { return lumivane::DispatchCommand(cmd, in_data, out_data, params, output); });
}

extern "C" PF_MODULE_EXPORT PF_Err PluginDataEntryFunction2(PF_HostPtr host_ptr,
                                                            PF_RegisterCallback callback,
                                                            SPBasicSuite* /*basic_suite*/,
                                                            const char* /*host_name*/,
                                                            const char* /*host_version*/) {
  return lumivane::CallGuarded([&] { return lumivane::RegisterEffect(host_ptr, callback); });
}
