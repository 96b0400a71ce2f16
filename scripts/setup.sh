#!/usr/bin/env bash
# Installs what building and testing need on a Debian machine. Safe to run again: it installs
# only what is missing. Extra package groups: "windows" (cross compiler and Wine), "bench",
# "video" (ffmpeg for clips and videos), "farm" (Slurm and MUNGE for the one-node cluster test),
# "frei0r" (the plug-in's header, and melt and GStreamer to test it in).
set -euo pipefail

packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libpng-dev python3 file
  nlohmann-json3-dev libopenimageio-dev)
for group in "$@"; do
  case "$group" in
    windows) packages+=(g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine wine64
                        python3-pefile) ;;
    bench) packages+=(libbenchmark-dev libopencv-dev ffmpeg) ;;
    video) packages+=(ffmpeg) ;;
    farm) packages+=(slurmctld slurmd slurm-client munge) ;;
    sanitize) packages+=(clang-16 libclang-rt-16-dev llvm-16) ;;
    python) packages+=(python3-dev python3-pybind11 python3-numpy python3-pytest python3-venv
                       python3-wheel) ;;
    frei0r) packages+=(frei0r-plugins-dev melt gstreamer1.0-tools gstreamer1.0-plugins-base
                       gstreamer1.0-plugins-good gstreamer1.0-plugins-bad) ;;
    *) echo "setup.sh: unknown package group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi
