#!/usr/bin/env bash
# The Windows loader under Wine: `lumivane.exe info MODULE` on modules it must refuse, each with
# the message it must give, and on the real DLL from a folder whose name is not ASCII (the tool
# finds the DLL beside itself through wide-character paths).
#
# usage: loader_cases.sh WINE BIN_DIR WORK_DIR [NATIVE_MODULE]
#   BIN_DIR holds lumivane.exe, lumivane.dll, lumivane_pipl_gen.exe and the lumivane_fixture_*
#   DLLs (tests/windows/fixtures);
#   NATIVE_MODULE, if given, is the native liblumivane.so (its PiPL is read, loading fails).
set -uo pipefail
wine=$1 bin=$2 work=$3 native=${4:-}
export WINEDEBUG=-all
tool=$bin/lumivane.exe
rm -rf "$work" && mkdir -p "$work" || exit 1
printf 'not a module\n' >"$work/notes.txt"

failures=0 cases=0
# expect_failure MODULE MESSAGE: exit status 1 and MESSAGE in what the tool printed.
expect_failure() {
  cases=$((cases + 1))
  local output status
  output=$("$wine" "$tool" info "$1" 2>&1 </dev/null | tr -d '\r')
  status=${PIPESTATUS[0]}
  if [ "$status" -ne 1 ] || [[ "$output" != *"$2"* ]]; then
    echo "FAIL info $1: exit status $status, expected 1 and \"$2\"; output:"
    echo "$output" | sed 's/^/    /'
    failures=$((failures + 1))
  fi
}

expect_failure "$work/missing.dll" "no such file"
expect_failure "$work" "not a regular file"
expect_failure "$work/notes.txt" "neither a Windows DLL nor an ELF file"
expect_failure "$bin/lumivane_pipl_gen.exe" "no PIPL resource 16000"
expect_failure "$bin/lumivane_fixture_pipl_german.dll" "PIPL resource 16000 is not in language 1033"
expect_failure "$bin/lumivane_fixture_pipl_only.dll" \
  'the PiPL names the entry point "MainEntry", which the module does not export'
# Its PiPL is read as data; only the real load runs its start-up, which fails.
expect_failure "$bin/lumivane_fixture_refuses_to_start.dll" "cannot load the library"
if [ -n "$native" ] && [ -f "$native" ]; then
  expect_failure "$native" "cannot load the library"
elif [ -n "$native" ]; then
  echo "loader cases: $native is not there; the ELF case is left out"
fi

# The tool and the DLL copied into a folder with a non-ASCII name, loaded as the default module.
cases=$((cases + 1))
wide="$work/módulo ü"
mkdir -p "$wide" && cp "$tool" "$bin/lumivane.dll" "$wide/"
output=$("$wine" "$wide/lumivane.exe" info 2>&1 </dev/null | tr -d '\r')
status=$?
if [ "$status" -ne 0 ] || [[ "$output" != *"Entry point (x64):   MainEntry"* ]]; then
  echo "FAIL info from '$wide': exit status $status; output:"
  echo "$output" | sed 's/^/    /'
  failures=$((failures + 1))
fi

echo "loader cases: $((cases - failures)) of $cases as expected"
[ "$failures" -eq 0 ]
