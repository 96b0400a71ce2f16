#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer, preset
# "fuzz") and runs each from its seed corpus in fuzz/corpus for a bounded time. Fails on a crash,
# a sanitizer report, a leak, a time-out or running out of memory; the input that did it and the
# log stay in build/fuzz/findings. New inputs the runs find go to a temporary folder, so the seeds
# in the repository stay as they are.
#   FUZZ_SECONDS   time per target (default 60)
#   LUMIVANE_JOBS  build parallelism (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh sanitize
jobs=${LUMIVANE_JOBS:-$(nproc)}
seconds=${FUZZ_SECONDS:-60}
targets=(module_file png options)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs" --target "${targets[@]/#/fuzz_}" >/dev/null

findings=build/fuzz/findings
rm -rf "$findings"
mkdir -p "$findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer

status=0
for target in "${targets[@]}"; do
  log=$findings/$target.log
  mkdir -p "$work/$target"
  if build/fuzz/bin/fuzz_"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -dict=fuzz/"$target".dict -artifact_prefix="$findings/$target-" -print_final_stats=1 \
      "$work/$target" fuzz/corpus/"$target" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz $target: ${runs:-?} inputs in ${seconds} s, nothing found"
  else
    echo "fuzz $target: FAILED; log and input in $findings" >&2
    tail -n 80 "$log" >&2
    status=1
  fi
done
exit "$status"
