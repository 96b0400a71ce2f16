#!/usr/bin/env bash
# Builds and runs the tests under the sanitizers: every test of the project under
# AddressSanitizer with UndefinedBehaviorSanitizer (preset "asan": the first report ends the
# run), and under ThreadSanitizer (preset "tsan") the concurrency tests, the reference host's
# tests, whose thread pool runs every pixel loop, the clip reader's tests, whose decoder is read
# on a thread of its own, and the transition library's, which reads pictures and prepares layers
# on threads of their own.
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
  lumivane_video_tests lumivane_transition_tests >/dev/null
ctest --preset tsan -j"$jobs" -L concurrency
for tests in lumivane_host_tests lumivane_video_tests; do
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "build/tsan/bin/$tests" --gtest_brief=1
done
