#!/usr/bin/env bash
# Sets up a new machine, builds, and renders the built-in demo transition into ./lumivane-demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target lumivane lumivane_tool
build/release/bin/lumivane demo --out lumivane-demo "$@"
