#!/usr/bin/env bash
# Runs every example of readme_examples.sh, each in a fresh folder with the pictures that
# scripts/examples.sh makes, and fails naming each example that fails.
#
# usage: run_readme_examples.sh TOOL [EXAMPLES_FILE]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
examples=${2:-$here/readme_examples.sh}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/../../scripts/examples.sh" --tool "$tool" "$work/pictures" >/dev/null
# `lumivane` in the examples is the tool under test, whatever else PATH holds.
mkdir "$work/bin"
ln -s "$tool" "$work/bin/lumivane"
export PATH="$work/bin:$PATH"

run_block() {
  local number=$1 block=$2
  local needs
  needs=$(sed -n '1s/^# needs: *//p' <<<"$block")
  if [ -n "$needs" ] && ! command -v "$needs" >/dev/null; then
    echo "example $number: skipped, no $needs"
    return 0
  fi
  local folder=$work/example-$number
  mkdir "$folder"
  cp "$work/pictures"/* "$folder/"
  if (cd "$folder" && bash -euo pipefail -c "$block") >"$folder.log" 2>&1; then
    echo "example $number: ok"
  else
    echo "example $number FAILED:" >&2
    sed 's/^/    /' <<<"$block" >&2
    sed 's/^/  | /' "$folder.log" >&2
    return 1
  fi
}

failed=0
number=0
block=""
# Blocks are the runs of lines between blank lines; the file's leading comment is not one.
while IFS= read -r line || [ -n "$line" ]; do
  if [ -z "${line//[[:space:]]/}" ]; then
    if [ -n "$block" ] && grep -qv '^#' <<<"$block"; then
      number=$((number + 1))
      run_block "$number" "$block" || failed=$((failed + 1))
    fi
    block=""
  else
    block+="$line"$'\n'
  fi
done <"$examples"
if [ -n "$block" ] && grep -qv '^#' <<<"$block"; then
  number=$((number + 1))
  run_block "$number" "$block" || failed=$((failed + 1))
fi
echo "$((number - failed)) of $number README examples ran"
[ "$failed" -eq 0 ]
