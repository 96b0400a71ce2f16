// The PiPL bytes in the native module's ".pipl" section, where a host reads them from the file's
// section headers without loading the module. The array is the section's only content: its
// alignment of 1 adds no padding, and "retain" keeps the section through --gc-sections although
// no code refers to it.
#include <array>
#include <cstdint>

#include "resources/pipl_data.h"

namespace lumivane::pipl {
namespace {

[[gnu::used, gnu::retain,
  gnu::section(PF_PIPL_ELF_SECTION)]] constexpr std::array<uint8_t, PIPL_SIZE>
    PIPL_SECTION = PIPL_BYTES;

static_assert(alignof(decltype(PIPL_SECTION)) == 1);

}  // namespace
}  // namespace lumivane::pipl
