#!/usr/bin/env bash
# Installs the build into a fresh prefix and runs the installed tool from PATH, in a folder of
# its own: it must find its module in the prefix (lib/lumivane/), not in the build.
#
# usage: install_test.sh CMAKE BUILD_DIR
set -euo pipefail
cmake_command=$1
build=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
"$cmake_command" --install "$build" --prefix "$prefix" >/dev/null

for file in bin/lumivane lib/lumivane/liblumivane.so share/man/man1/lumivane.1 \
  share/bash-completion/completions/lumivane; do
  [ -f "$prefix/$file" ] || { echo "install_test: $file was not installed" >&2; exit 1; }
done
# Nothing of the build folder may be needed: move it out of the way of a lookup by path.
export PATH="$prefix/bin:$PATH"
unset LUMIVANE_MODULE
cd "$work"
[ "$(command -v lumivane)" = "$prefix/bin/lumivane" ]

lumivane info >info.txt
grep -q "Completion" info.txt || { echo "install_test: info names no Completion" >&2; exit 1; }
lumivane demo --out demo -q
lumivane render -i demo/frame_01.png --reveal demo/frame_12.png --gradient-gen linear:0 -c 50 \
  --resolution quarter -q -o half.png
[ -s half.png ]
# The formats module, where the build has it, is found in lib/lumivane/ from the tool's folder.
if [ -f "$prefix/lib/lumivane/liblumivane_formats.so" ]; then
  lumivane render -i half.png --gradient-gen linear:0 -c 50 -q -o half.tif
  [ -s half.tif ]
fi
# The frei0r plug-ins, when built, find the module from their own folder.
if [ -d "$prefix/lib/frei0r-1" ]; then
  [ -f "$prefix/lib/frei0r-1/lumivane.so" ]
fi
echo "install_test: installed into $prefix; info, demo and a render ran from PATH"
