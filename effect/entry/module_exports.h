// The module's two exported entry points, the only symbols the module makes visible. Both have C
// linkage and let no exception out.
#ifndef LUMIVANE_ENTRY_MODULE_EXPORTS_H
#define LUMIVANE_ENTRY_MODULE_EXPORTS_H

#include "host/host_api.h"

extern "C" {

// The command entry: About, Global Setup, Params Setup and Render; every other command succeeds
// and does nothing. Exceptions from below become codes: std::bad_alloc gives
// PF_Err_OUT_OF_MEMORY, a thrown PF_Err gives itself, anything else PF_Err_BAD_CALLBACK_PARAM.
PF_MODULE_EXPORT PF_Err MainEntry(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                  PF_ParamDef* params[], PF_EffectWorld* output, void* extra);

// Registration: calls the host's callback once with the effect's identity and returns its
// result. basic_suite, host_name and host_version are not read.
PF_MODULE_EXPORT PF_Err PluginDataEntryFunction2(PF_HostPtr host_ptr, PF_RegisterCallback callback,
                                                 SPBasicSuite* basic_suite, const char* host_name,
                                                 const char* host_version);
}

#endif  // LUMIVANE_ENTRY_MODULE_EXPORTS_H
