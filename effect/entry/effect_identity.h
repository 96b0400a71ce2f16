// What identifies the effect to the host. The command entry, the registration callback and the
// PiPL bytes all take these values from here, so the facts they share cannot drift apart.
#ifndef LUMIVANE_ENTRY_EFFECT_IDENTITY_H
#define LUMIVANE_ENTRY_EFFECT_IDENTITY_H

#include <cstdint>
#include <string_view>

#include "host/host_api.h"
#include "lumivane_build_texts.h"

namespace lumivane {

inline constexpr std::string_view EFFECT_NAME = "Lumivane";
inline constexpr std::string_view EFFECT_MATCH_NAME = "Lumivane";
inline constexpr std::string_view EFFECT_CATEGORY =
    "$$$/Plexivan/FiltersAndEffects/Category/Transition=Transition";
inline constexpr std::string_view EFFECT_ENTRY_POINT = PF_MAIN_ENTRY_NAME;
inline constexpr std::string_view EFFECT_DESCRIPTION = "Melts layer into a second layer.";
inline constexpr std::string_view PRODUCT_LINE = "Torvyn Effects HD 1.9.1";
inline constexpr std::string_view PLATFORM_TAG = "Win x64";
inline constexpr std::string_view SUPPORT_URL = LUMIVANE_SUPPORT_URL;

inline constexpr int32_t EFFECT_VERSION_MAJOR = 1;
inline constexpr int32_t EFFECT_VERSION_MINOR = 11;
inline constexpr uint32_t EFFECT_VERSION_WORD =
    PF_VERSION(EFFECT_VERSION_MAJOR, EFFECT_VERSION_MINOR, 0, PF_Stage_RELEASE, 0);
static_assert(EFFECT_VERSION_WORD == 0x000D8600u);

inline constexpr PF_OutFlags EFFECT_OUT_FLAGS = PF_OutFlag_DEEP_COLOR_AWARE;
inline constexpr PF_OutFlags2 EFFECT_OUT_FLAGS2 = PF_OutFlag2_SUPPORTS_THREADED_RENDERING;

inline constexpr uint32_t EFFECT_KIND = PF_Kind_EFFECT;
inline constexpr int32_t EFFECT_API_VERSION_MAJOR = 13;
inline constexpr int32_t EFFECT_API_VERSION_MINOR = 28;
// The registration call reports 8; the PiPL property holds 0.
inline constexpr int32_t REGISTER_RESERVED_INFO = 8;

// Both places store the address as a Pascal string.
static_assert(SUPPORT_URL.size() <= 255, "the support page address is limited to 255 characters");

}  // namespace lumivane

#endif  // LUMIVANE_ENTRY_EFFECT_IDENTITY_H
