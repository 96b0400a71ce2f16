#include "entry/registration.h"

#include "entry/effect_identity.h"

namespace lumivane {

PF_Err RegisterEffect(PF_HostPtr host_ptr, PF_RegisterCallback callback) {
  if (callback == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // The views of the identity come from literals, so their data is terminated.
  return callback(host_ptr, EFFECT_NAME.data(), EFFECT_MATCH_NAME.data(), EFFECT_CATEGORY.data(),
                  EFFECT_ENTRY_POINT.data(), static_cast<int32_t>(EFFECT_KIND),
                  EFFECT_API_VERSION_MAJOR, EFFECT_API_VERSION_MINOR, REGISTER_RESERVED_INFO,
                  SUPPORT_URL.data());
}

}  // namespace lumivane
