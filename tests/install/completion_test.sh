#!/usr/bin/env bash
# The bash completion parses, and completes a command, an option and a file.
#
# usage: completion_test.sh COMPLETION_FILE
set -euo pipefail
completion=$1
bash -n "$completion"
# shellcheck source=/dev/null
source "$completion"

# Completes the words as bash would with the cursor in the last one; prints the candidates.
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _lumivane
  printf '%s\n' "${COMPREPLY[@]}"
}
expect() {
  local want=$1
  shift
  local got
  got=$(complete_words "$@")
  if ! grep -qxF -- "$want" <<<"$got"; then
    echo "completion_test: '$*' does not offer '$want' (offers: $(echo $got))" >&2
    exit 1
  fi
}
refuse() {
  local unwanted=$1
  shift
  if complete_words "$@" | grep -qxF -- "$unwanted"; then
    echo "completion_test: '$*' offers '$unwanted'" >&2
    exit 1
  fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch layer.png other.exr

expect render lumivane ren
expect timing lumivane t
refuse demo lumivane ren
expect --reveal lumivane render --rev
expect --gradient-equalize lumivane render -i layer.png --gradient-eq
expect --out lumivane demo --o
expect layer.png lumivane render -i la
expect other.exr lumivane render -i layer.png --reveal oth
expect none lumivane render --gradient no
expect in-out lumivane render --easing in-
expect slurm lumivane farm sl
expect render lumivane help re
echo "completion_test: commands, options, choices and files complete"
