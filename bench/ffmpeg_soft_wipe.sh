#!/bin/sh
# The ffmpeg soft wipe, the peer of a whole transition render: two inputs mixed by maskedmerge
# through a gradient thresholded half way and softened by gblur with sigma 8 (the spread of the
# radius-20 kernel of the default "Softness"), every frame to the null muxer or to numbered PNG
# files. The inputs are flat colours and the gradient is made once and looped, so the time is the
# wipe's, not the sources'; the threshold, the blur and the merge run in the complex graph, on the
# threads asked for, and a PNG encoder on as many frame threads. lumivane_bench runs this script
# and times it beside the effect, one process or several over shares of the frames.
#
# Usage: ffmpeg_soft_wipe.sh WIDTH HEIGHT FRAMES THREADS [PATTERN FIRST [ENCODER OPTION...]]
#   PATTERN: numbered PNG files such as dir/f_%04d.png, the first numbered FIRST; the options
#   after it go to the PNG encoder (e.g. -compression_level 1)
set -eu
if [ "$#" -ne 4 ] && [ "$#" -lt 6 ]; then
  echo "usage: $0 WIDTH HEIGHT FRAMES THREADS [PATTERN FIRST [ENCODER OPTION...]]" >&2
  exit 2
fi
size="$1x$2"
frames=$3
threads=$4
shift 4
if [ "$#" -eq 0 ]; then
  set -- -f null -
else
  pattern=$1
  first=$2
  shift 2
  set -- "$@" -f image2 -start_number "$first" "$pattern"
fi
exec ffmpeg -hide_banner -nostdin -loglevel error \
  -threads "$threads" -filter_threads "$threads" -filter_complex_threads "$threads" \
  -f lavfi -i "color=c=0x3060a0:size=$size:rate=24,format=gbrp" \
  -f lavfi -i "color=c=0xe0c040:size=$size:rate=24,format=gbrp" \
  -f lavfi -i "nullsrc=size=$size:rate=24,format=gray,geq=lum='X*255/W',trim=end_frame=1,loop=loop=-1:size=1" \
  -filter_complex "[2:v]lut=c0='if(gte(val,128),255,0)',gblur=sigma=8,format=gbrp[mask];[0:v][1:v][mask]maskedmerge" \
  -frames:v "$frames" -threads "$threads" "$@"
