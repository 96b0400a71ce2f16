# The README's examples of the lumivane tool, as written there, kept in step with it. Blocks are
# separated by blank lines; each runs in a fresh folder holding a.png, b.png, g.png and wipe.png
# (scripts/examples.sh), with `lumivane` the tool under test. A block whose first line is
# "# needs: PROGRAM" runs only when PROGRAM is on PATH. run_readme_examples.sh runs them.

lumivane demo --out lumivane-demo

lumivane info

lumivane render -i a.png --reveal b.png --gradient-gen linear:0 -c 50 -o half.png

lumivane render -i a.png --reveal b.png --gradient g.png -n 48 -o 'out/f_%04d.png' \
    --contact-sheet out/sheet.png

lumivane render -i a.png --reveal b.png --gradient g.png -n 480 --frames 121-240 -o 'f_%04d.png'

lumivane render -i a.png --reveal b.png --gradient wipe.png --gradient-fit fill \
    --gradient-equalize --gradient-levels 0,1,1.4 -n 48 -o 'out/f_%04d.png'

lumivane timing -i a.png --gradient-gen radial:0.5,0.5 --resolution half -o timing.png

lumivane render -i a.png --reveal b.png --gradient-gen noise:64,7 -n 48 --easing in-out \
    -o 'out/f_%04d.png'

lumivane render --gradient-gen noise:64,7 --gradient-equalize -s 12 -n 48 --easing in-out \
    --save-preset look.json
lumivane render --preset look.json -i a.png --reveal b.png -o 'out/f_%04d.png'

# needs: ffmpeg
lumivane render --from a.mp4 --to b.mp4 --overlap 1.5 --gradient-gen linear:0 -o ab.mp4

lumivane render -i a.png --reveal b.png --gradient-gen linear:0 -c 50 -o half.exr
lumivane render -i half.exr --reveal b.png --gradient g.png -n 48 -o 'out/f_%04d.tif'

lumivane farm slurm --chunk 24 -i a.png --reveal b.png --gradient-gen noise:64,7 -n 96 \
    -o 'out/f_%04d.png' --contact-sheet out/sheet.png
