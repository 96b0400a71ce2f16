# Included by effect/CMakeLists.txt when cross compiling: lumivane_pipl_gen must run on the build
# machine, so it is compiled a second time with the build machine's C++ compiler. That generator
# reads the same pipl_data.h and the same generated build texts, so the bytes cannot differ from
# the target's. Without a native compiler (or with LUMIVANE_PIPL_GEN_NATIVE=OFF) the cross-built
# lumivane_pipl_gen runs through CMAKE_CROSSCOMPILING_EMULATOR (Wine, in WINEPREFIX or ~/.wine)
# instead.
#
# Sets lumivane_pipl_gen_command: what the PiPL custom command runs, and depends on.

option(LUMIVANE_PIPL_GEN_NATIVE "Build lumivane_pipl_gen with the build machine's compiler" ON)
if(LUMIVANE_PIPL_GEN_NATIVE)
  # NO_CMAKE_FIND_ROOT_PATH: the toolchain confines searches to the target's sysroot.
  find_program(LUMIVANE_BUILD_MACHINE_CXX NAMES c++ g++ clang++
               NO_CMAKE_FIND_ROOT_PATH
               DOC "The build machine's C++ compiler, for the native lumivane_pipl_gen")
endif()

if(LUMIVANE_PIPL_GEN_NATIVE AND LUMIVANE_BUILD_MACHINE_CXX)
  set(native_gen ${CMAKE_CURRENT_BINARY_DIR}/native/lumivane_pipl_gen)
  add_custom_command(OUTPUT ${native_gen}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/native
    COMMAND ${LUMIVANE_BUILD_MACHINE_CXX} -std=c++20 -O1 -Wall -Wextra -Werror -ffp-contract=off
            -I${CMAKE_CURRENT_SOURCE_DIR} -I${LUMIVANE_GENERATED_DIR}
            -MD -MF ${native_gen}.d -MT ${native_gen}
            ${CMAKE_CURRENT_SOURCE_DIR}/resources/pipl_gen.cpp -o ${native_gen}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/resources/pipl_gen.cpp
    DEPFILE ${native_gen}.d
    COMMENT "Building lumivane_pipl_gen for the build machine"
    VERBATIM)
  set(lumivane_pipl_gen_command ${native_gen})
  message(STATUS "PiPL generator: built with ${LUMIVANE_BUILD_MACHINE_CXX}")
elseif(CMAKE_CROSSCOMPILING_EMULATOR)
  # A target name as COMMAND runs through the emulator.
  set(lumivane_pipl_gen_command lumivane_pipl_gen)
  message(STATUS "PiPL generator: lumivane_pipl_gen through ${CMAKE_CROSSCOMPILING_EMULATOR}")
else()
  message(FATAL_ERROR "Cross compiling needs a way to run lumivane_pipl_gen: a C++ compiler for "
                      "the build machine (LUMIVANE_BUILD_MACHINE_CXX) or an emulator "
                      "(CMAKE_CROSSCOMPILING_EMULATOR)")
endif()
