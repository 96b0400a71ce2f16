# Cross compiling for Windows x64 with Debian's MinGW-w64 (posix thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${triple}-gcc-posix ${triple}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${triple}-g++-posix ${triple}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${triple}-windres REQUIRED)

# Libraries built for the target that Debian does not ship for MinGW (libpng, from
# scripts/windows_deps.sh) are searched in LUMIVANE_WINDOWS_DEPS as well.
if(NOT LUMIVANE_WINDOWS_DEPS)
  if(DEFINED ENV{LUMIVANE_WINDOWS_DEPS})
    set(LUMIVANE_WINDOWS_DEPS "$ENV{LUMIVANE_WINDOWS_DEPS}")
  else()
    get_filename_component(LUMIVANE_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../../build/windows-deps"
                           ABSOLUTE)
  endif()
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${LUMIVANE_WINDOWS_DEPS})
# libz.a rather than the import library of zlib1.dll: the tool is one file too.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One file to load: the C and C++ runtimes and winpthread linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests built for Windows run under Wine.
find_program(LUMIVANE_WINE NAMES wine wine64 HINTS /usr/lib/wine)
if(LUMIVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LUMIVANE_WINE})
endif()
