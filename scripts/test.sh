#!/usr/bin/env bash
# Sets up a new machine, builds the default (release with assertions) configuration, and runs
# every test (with ffmpeg for the video tests and Slurm for the cluster test).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh video farm python frei0r
jobs=$(nproc)
cmake --preset default >/dev/null
cmake --build --preset default -j"$jobs"
ctest --preset default -j"$jobs"
