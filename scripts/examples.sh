#!/usr/bin/env bash
# Makes the small pictures that the README's examples name, in FOLDER (default ./lumivane-examples):
# a.png and b.png (the first and last frame of the built-in demo, 480x270, 8 bits), g.png (a
# 16-bit grey gradient, brightest at the left) and wipe.png (a 16-bit grey wipe with a different
# aspect, brightest at the top right). With ffmpeg on PATH also a.mp4 and b.mp4, two-second clips
# of a.png and b.png. Existing pictures are replaced.
#
# usage: scripts/examples.sh [--tool PATH] [FOLDER]
#   PATH: the lumivane tool (default: build/release/bin/lumivane, else lumivane on PATH)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

tool=""
folder=lumivane-examples
while [ $# -gt 0 ]; do
  case "$1" in
    --tool) tool=${2:?--tool needs the path of the lumivane tool}; shift 2 ;;
    -h | --help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "examples.sh: unknown option '$1' (see --help)" >&2; exit 2 ;;
    *) folder=$1; shift ;;
  esac
done
if [ -z "$tool" ]; then
  if [ -x "$root/build/release/bin/lumivane" ]; then
    tool=$root/build/release/bin/lumivane
  else
    tool=$(command -v lumivane) || { echo "examples.sh: no lumivane tool; give --tool" >&2; exit 1; }
  fi
fi

mkdir -p "$folder"
demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
"$tool" demo --out "$demo" -q
cp "$demo/frame_01.png" "$folder/a.png"
cp "$demo/frame_12.png" "$folder/b.png"

# The gradients: grey PNG files written with Python's zlib (the tool's generators make gradients
# only inside a render).
python3 - "$folder" <<'PYTHON'
import math, struct, sys, zlib

def write_grey16(path, width, height, level):
    rows = b"".join(
        b"\0" + b"".join(struct.pack(">H", level(x, y)) for x in range(width))
        for y in range(height))
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", width, height, 16, 0, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                  chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))

folder = sys.argv[1]
write_grey16(folder + "/g.png", 480, 270, lambda x, y: round(65535 * (1 - x / 479)))
# Square, so that --gradient-fit has an aspect to fit; brightest at the top right.
write_grey16(folder + "/wipe.png", 256, 256,
             lambda x, y: 65535 - round(65535 * min(1.0, math.hypot(255 - x, y) / 361)))
PYTHON

if command -v ffmpeg >/dev/null; then
  for clip in a b; do
    ffmpeg -nostdin -loglevel error -y -loop 1 -i "$folder/$clip.png" -t 2 -r 25 \
      -pix_fmt yuv420p -c:v libx264 "$folder/$clip.mp4"
  done
fi
echo "examples.sh: pictures for the README's examples in $folder"
