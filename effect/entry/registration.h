// Registration through the host's callback: the same identity that the PiPL bytes carry.
#ifndef LUMIVANE_ENTRY_REGISTRATION_H
#define LUMIVANE_ENTRY_REGISTRATION_H

#include "host/host_api.h"

namespace lumivane {

// Calls the callback exactly once with the ten registration arguments and returns its result
// unchanged; a null callback gives PF_Err_BAD_CALLBACK_PARAM.
PF_Err RegisterEffect(PF_HostPtr host_ptr, PF_RegisterCallback callback);

}  // namespace lumivane

#endif  // LUMIVANE_ENTRY_REGISTRATION_H
