// The commands that MainEntry answers, one function each, and the dispatch between them. These
// may throw; MainEntry turns what they throw into a host error code.
#ifndef LUMIVANE_ENTRY_COMMANDS_H
#define LUMIVANE_ENTRY_COMMANDS_H

#include "host/host_api.h"

namespace lumivane {

// Writes the About text into return_msg, cut to 255 characters. Returns 0 whatever the host's
// formatter returns.
PF_Err AboutCommand(PF_InData* in_data, PF_OutData* out_data);

// Writes the version word and sets the two capability bits, keeping the others.
PF_Err GlobalSetupCommand(PF_OutData* out_data);

// Builds the render's context (its suite cache first) and renders one frame.
PF_Err RenderCommand(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params,
                     PF_EffectWorld* output);

// Hands the command to its function; an unknown command returns 0 and touches nothing. A command
// whose host blocks are missing returns PF_Err_BAD_CALLBACK_PARAM.
PF_Err DispatchCommand(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params,
                       PF_EffectWorld* output);

}  // namespace lumivane

#endif  // LUMIVANE_ENTRY_COMMANDS_H
