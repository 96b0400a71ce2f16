#!/usr/bin/env bash
# The Windows build and its checks. Installs the MinGW-w64 cross compiler and Wine (setup.sh
# windows), builds libpng for MinGW (windows_deps.sh), builds the windows preset into
# build/windows (bin/lumivane.dll, bin/lumivane.exe) and runs its checks: the DLL as a file, and
# the host and tool under Wine against a native build of the same sources, pixel for pixel.
#
# usage: scripts/windows.sh [--native DIR]
#   DIR: the native build to compare with (default build/default); the parts the checks need are
#   built there first, and DIR is configured with the default preset if it is not a build yet.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

native=build/default
while [ $# -gt 0 ]; do
  case "$1" in
    --native) native=${2:?--native needs a folder}; shift 2 ;;
    -h | --help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "windows.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
jobs=${LUMIVANE_JOBS:-$(nproc)}
export WINEDEBUG=-all

scripts/setup.sh windows
scripts/windows_deps.sh

mkdir -p "$native"
native=$(cd "$native" && pwd)
if [ ! -f "$native/CMakeCache.txt" ]; then
  cmake --preset default -B "$native" >/dev/null
fi
cmake --build "$native" -j"$jobs" --target lumivane lumivane_tool lumivane_ansi_math_check

cmake --preset windows -DLUMIVANE_NATIVE_BUILD_DIR="$native" >/dev/null
cmake --build --preset windows -j"$jobs"
echo "windows.sh: $root/build/windows/bin/lumivane.dll built; installing and building took" \
  "$SECONDS s"
ctest --preset windows -j"$jobs"
