#!/bin/sh
# ffmpeg's xfade (its default fade) between two clips, the peer of `lumivane render --from A --to
# B --overlap SECONDS`: the second clip starts SECONDS before the first ends, and the frames FIRST
# to FIRST + COUNT - 1 (counted from 1) are written as numbered PNG files, so several processes
# can each write a share of the sequence. Each process decodes both clips whole.
#
# Usage: ffmpeg_xfade.sh A B SECONDS A_SECONDS FIRST COUNT THREADS PATTERN [ENCODER OPTION...]
set -eu
if [ "$#" -lt 8 ]; then
  echo "usage: $0 A B SECONDS A_SECONDS FIRST COUNT THREADS PATTERN [ENCODER OPTION...]" >&2
  exit 2
fi
a=$1
b=$2
overlap=$3
offset=$(awk "BEGIN { print $4 - $3 }")
first=$5
count=$6
threads=$7
pattern=$8
shift 8
exec ffmpeg -hide_banner -nostdin -loglevel error -filter_complex_threads "$threads" \
  -i "$a" -i "$b" \
  -filter_complex "[0:v][1:v]xfade=duration=$overlap:offset=$offset,trim=start_frame=$((first - 1)):end_frame=$((first - 1 + count)),setpts=PTS-STARTPTS" \
  -threads "$threads" "$@" -f image2 -start_number "$first" "$pattern"
