#!/usr/bin/env bash
# Builds and runs the tests under the sanitizers: every test of the project under
# AddressSanitizer with UndefinedBehaviorSanitizer (preset "asan": the first report ends the
# run), and the concurrency tests with the reference host's tests, whose thread pool runs every
# pixel loop, under ThreadSanitizer (preset "tsan").
#   LUMIVANE_JOBS  build and test parallelism (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=${LUMIVANE_JOBS:-$(nproc)}

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs" >/dev/null
ctest --preset asan -j"$jobs"

echo "== ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j"$jobs" --target lumivane_concurrency_tests lumivane_host_tests \
  >/dev/null
ctest --preset tsan -j"$jobs" -L concurrency
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build/tsan/bin/lumivane_host_tests --gtest_brief=1
