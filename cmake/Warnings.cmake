# Flags every target of the project links: warnings on, and floating point evaluated exactly as
# written (no contraction into fused multiply-add, no fast-math reassociation). The render is
# specified to the bit, so these are not optional.
add_library(lumivane_flags INTERFACE)
target_compile_options(lumivane_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Wcast-qual
  $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast -Wnon-virtual-dtor>
  -ffp-contract=off -fno-fast-math
  # Everything is built position-independent, for the module and the plug-ins; no function of
  # ours is meant to be replaced by another library's of the same name, so GCC may call and
  # inline a unit's own functions directly, as clang does by default (the sampling call's
  # lookups of its command, for one).
  $<$<CXX_COMPILER_ID:GNU>:-fno-semantic-interposition>
  # GCC 12 at -O3 warns -Wrestrict falsely on "'" + std::string, inside the standard library's
  # inlined code: off for the GCCs before 13, kept for the rest.
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
if(LUMIVANE_WERROR)
  target_compile_options(lumivane_flags INTERFACE -Werror)
endif()
