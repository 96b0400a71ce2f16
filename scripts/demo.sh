#!/usr/bin/env bash
# Sets up a new machine, builds, and renders the built-in demo transition into ./lumivane-demo
# (again on every run), then makes the pictures the README's examples name in
# ./lumivane-examples (scripts/examples.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target lumivane lumivane_tool
# The folder holds this script's own output: a second run replaces it.
build/release/bin/lumivane demo --out lumivane-demo --overwrite "$@"
scripts/examples.sh --tool build/release/bin/lumivane lumivane-examples
