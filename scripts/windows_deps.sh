#!/usr/bin/env bash
# Builds the libraries that the Windows build of the lumivane tool needs and Debian does not ship
# for MinGW-w64: libpng, as a static library, into a prefix that the toolchain file searches
# (default build/windows-deps; the toolchain reads the same place through LUMIVANE_WINDOWS_DEPS).
# zlib comes from Debian's libz-mingw-w64-dev (scripts/setup.sh windows).
#
# The libpng source is Debian's own source package of the version the native build links, fetched
# by apt with a private list folder (the machine's apt configuration is not changed) from the
# Debian archives the machine already uses. Safe to run again: it does nothing once the library
# is installed.
#
# usage: scripts/windows_deps.sh [PREFIX]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${1:-${LUMIVANE_WINDOWS_DEPS:-$root/build/windows-deps}}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
toolchain=$root/cmake/toolchains/mingw-w64-x86_64.cmake
package=libpng1.6
stamp=$prefix/.libpng-built

if [ -f "$stamp" ] && [ -f "$prefix/lib/libpng16.a" ]; then
  echo "windows_deps: libpng $(cat "$stamp") already in $prefix"
  exit 0
fi

# ---- Fetch the source package ------------------------------------------------------------------
# The release suite only (no updates or security suite), so the version is fixed for a Debian
# release. The deb-src entries are made from the machine's own Debian deb entries.
. /etc/os-release
codename=${VERSION_CODENAME:?windows_deps: /etc/os-release names no Debian release}
apt_dir=$prefix/src/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"
sources=$apt_dir/parts/debian-src.list
: >"$sources"
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$file" ] || continue
  # One-line form: "deb [options] URI SUITE COMPONENTS".
  awk -v suite="$codename" '
    $1 == "deb" {
      i = 2
      if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
      if ($(i + 1) == suite) { $1 = "deb-src"; print }
    }' "$file" >>"$sources"
done
for file in /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] || continue
  # deb822 form: stanzas of "Field: value" lines separated by blank lines.
  awk -v suite="$codename" '
    function flush() {
      if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ") && uris != "")
        for (u = 1; u <= split(uris, list, " "); u++)
          printf "deb-src %s%s %s %s\n", signed, list[u], suite, components
      types = suites = uris = components = signed = ""
    }
    /^[ \t]*$/ { flush(); next }
    /^#/ { next }
    /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
    /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
    /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uris = $0 }
    /^Components:/ { sub(/^Components:[ \t]*/, ""); components = $0 }
    /^Signed-By:/ { sub(/^Signed-By:[ \t]*/, ""); if ($0 ~ /^\//) signed = "[signed-by=" $0 "] " }
    END { flush() }' "$file" >>"$sources"
done
if ! [ -s "$sources" ]; then
  echo "windows_deps: found no Debian '$codename' entry in the apt sources to fetch $package from" >&2
  exit 1
fi

user=$(id -un)
apt_options=(
  -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Sandbox::User=$user" -o "Debug::NoLocking=1"
)
echo "windows_deps: fetching the $package source package"
apt-get "${apt_options[@]}" -qq update
(cd "$prefix/src" && apt-get "${apt_options[@]}" -qq source --download-only "$package" >/dev/null)
tarball=$(ls "$prefix"/src/"${package}"_*.orig.tar.* | head -n 1)
version=$(basename "$tarball" | sed -E 's/^[^_]+_([^_]+)\.orig\.tar\..*$/\1/')
source_dir=$prefix/src/libpng-$version
rm -rf "$source_dir"
tar -xf "$tarball" -C "$prefix/src"
[ -f "$source_dir/png.h" ] || { echo "windows_deps: $tarball holds no libpng-$version/png.h" >&2; exit 1; }

# ---- Build -------------------------------------------------------------------------------------
# Static only, no executables or tests. Hardware optimisations stay off: they only speed up
# integer filters, whose results are the same either way.
echo "windows_deps: building libpng $version for Windows x64 into $prefix"
build_dir=$prefix/src/build-libpng
rm -rf "$build_dir"
cmake -S "$source_dir" -B "$build_dir" -G "Unix Makefiles" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DLUMIVANE_WINDOWS_DEPS="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF \
  -DPNG_HARDWARE_OPTIMIZATIONS=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON \
  >"$build_dir.log" 2>&1 || { cat "$build_dir.log" >&2; exit 1; }
cmake --build "$build_dir" -j"${LUMIVANE_JOBS:-$(nproc)}" >>"$build_dir.log" 2>&1 ||
  { tail -n 40 "$build_dir.log" >&2; exit 1; }
cmake --install "$build_dir" >>"$build_dir.log" 2>&1 || { tail -n 40 "$build_dir.log" >&2; exit 1; }
echo "$version" >"$stamp"
echo "windows_deps: libpng $version installed in $prefix"
