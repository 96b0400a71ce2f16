#!/usr/bin/env bash
# Sets up a new machine, builds the default (release with assertions) configuration, and runs
# every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
cmake --preset default >/dev/null
cmake --build --preset default -j"$jobs"
ctest --preset default -j"$jobs"
