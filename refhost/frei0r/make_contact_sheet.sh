#!/usr/bin/env bash
# Renders the picture in refhost/frei0r/README.md: melt mixes the demo's two pictures with the
# frei0r plug-in over 8 frames, and ffmpeg lays the frames out as a contact sheet.
#   make_contact_sheet.sh [BUILD_DIR] [OUTPUT]   (defaults: build/default, melt_contact_sheet.png
#                                                 beside this script)
# Needs melt (scripts/setup.sh frei0r) and ffmpeg (scripts/setup.sh video).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build/default}" && pwd)
output=${2:-$here/melt_contact_sheet.png}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The demo's first and last frames are its two pictures.
"$build/bin/lumivane" demo --out "$work/demo" -q
cat > "$work/profile" <<PROFILE
description=contact sheet
frame_rate_num=25
frame_rate_den=1
width=480
height=270
progressive=1
sample_aspect_num=1
sample_aspect_den=1
display_aspect_num=16
display_aspect_den=9
colorspace=709
PROFILE
mkdir "$work/frames"
FREI0R_PATH="$build/bin/frei0r" melt -quiet -profile "$work/profile" \
  "pixbuf:$work/demo/frame_01.png" out=9 "pixbuf:$work/demo/frame_12.png" out=9 \
  -mix 8 -mixer frei0r.lumivane "completion=0=0;7=1" gradient=noise:64,7 equalize=1 \
  -consumer "avformat:$work/frames/f_%04d.png" vcodec=png pix_fmt=rgba
# Frames 3 to 10 are the mix: "Completion" 0 to 100 % in steps of 1/7.
ffmpeg -loglevel error -y -start_number 3 -i "$work/frames/f_%04d.png" -frames:v 1 \
  -vf "scale=240:-1,tile=4x2:padding=4:margin=4:color=0x202020" -update 1 "$work/sheet.png"
mv "$work/sheet.png" "$output"
echo "wrote $output"
