// Usage texts of the lumivane tool.
#include "help.h"

namespace lumivane_tool {

// Holds the tool's usage texts as fixed raw string literals and picks one by command. CommandHelp
// is the way in for a command's text: it returns one of three constants or calls TimingHelp or
// FarmHelp, and falls back to GeneralHelp for other kinds. Nothing here prints or reads state, so
// every call yields a fresh string with the same contents. The figures, defaults and option names
// are plain text that no code fills in, so a change in a command's behaviour has to be carried
// over here by hand.
std::string GeneralHelp() {
  // The raw literal starts right after its opening parenthesis, so the text has no blank first
  // line, and it ends with a newline of its own. Inside it quotes and backslashes stand for
  // themselves, but a closing parenthesis directly followed by a double quote would end the
  // literal early; keep that pair out of the wording, here and in the other texts. The two signal
  // statuses follow the shell's custom of 128 plus the signal number: 128 + 2 for SIGINT is 130,
  // and 128 + 15 for SIGTERM is 143.
  return R"(lumivane: render Lumivane transitions between pictures, sequences and video clips.

Usage:
  lumivane render -i FILE --reveal FILE -o OUTPUT [options]   one frame or a sequence
  lumivane render --from A.mp4 --to B.mp4 --overlap 1.5 -o AB.mp4   a transition between clips
  lumivane demo [--out FOLDER]                                the built-in demo transition
  lumivane info [MODULE]                                      what the effect module declares
  lumivane timing --gradient FILE -o MAP.png [options]        when each pixel is revealed
  lumivane farm slurm --chunk N RENDER-OPTIONS                a Slurm array job for a sequence
                                                              (clips and farm: Linux build only)
  lumivane help COMMAND | lumivane COMMAND --help             help on one command
  lumivane --version

Every command takes --module PATH, the effect module to load; without it the module built
beside this tool is used.

The gradient's brightest areas turn first, its darkest last: the opposite of the luma files of
other editors' wipes, which reveal black first; give --gradient-invert for those.

Exit status: 0 done, 1 failed, 2 bad command line, 130 stopped by Ctrl-C (143 by SIGTERM).
)";
}

namespace {

// Several passages restate rules coded elsewhere and must change with them: the 16-bit shaping and
// the shaped own layer (GradientPicture), the K, M, G sizes (ParseMemorySize), the three quarters
// default (DefaultMemoryLimit) and the fewer frames at once (FramesThatFit). The pixel formulas
// use integer division: a file sample of 65535 becomes 32768 and is written back as 65535, while a
// sample of 1 becomes 1 and is written as 2. For clips, 10 s and 8 s with an overlap of 1.5 s give
// 16.5 s. The text holds percent signs, so print it as data, not as a printf format.
constexpr const char* kRenderHelp =
    R"(Usage: lumivane render -i FILE [--reveal FILE|none] [--gradient FILE|none] -o OUTPUT [options]

Renders the effect over the effect's own layer (-i) and writes pictures, numbered sequences or
a video. Layers are pictures (PNG, JPEG, TIFF, OpenEXR or DPX; the Windows build PNG only) or video
clips (anything ffmpeg reads: .mp4, .mov, .mkv, ...); the reveal and gradient layers may have
any size and are scaled to the input's. --from A --to B --overlap S melts the end of clip A
into the start of clip B (see Video clips below). The gradient's brightest areas turn first
(--gradient-invert for the dark-first luma files of other editors).

Layers:
  -i, --input FILE          the effect's own layer; it sets the output's size
  --reveal FILE|none        "Layer to Reveal" (default: as the module declares, the own layer)
  --gradient FILE|none      "Gradient Layer" (default: as the module declares, the own layer)
  --gradient-gen SPEC       a built-in gradient at the input's size instead of a file:
                              linear:ANGLE    sweep along ANGLE degrees (0 left to right,
                                              90 bottom to top)
                              radial:CX,CY    from a centre given in fractions of the size
                              noise:SIZE,SEED smooth noise, features of SIZE pixels

Gradient shaping (done by the tool at 16 bits, in this order, before the effect sees the layer):
  --gradient-fit fit|fill|stretch|tile   when the gradient's aspect differs from the input's:
                            fit inside (margins repeat its edges), fill and crop, stretch
                            (the default, as the host does), or tile at its own size
  --gradient-invert         reveal the dark areas first (--no-gradient-invert undoes it)
  --gradient-equalize       remap the brightness so the revealed area grows in step with
                            "Completion" (--no-gradient-equalize undoes it)
  --gradient-levels BLACK,WHITE[,GAMMA]  black and white points as fractions of full
                            brightness, and a gamma (above 1: midtones brighter, revealed
                            sooner), e.g. 0.1,0.9,1.5; "none" undoes it
  A shaped gradient is rounded once to the render's depth, to the nearest R+G+B the effect
  reads: an 8-bit render gets 766 brightness steps rather than 256. The effect's own layer,
  the declared default, is shaped when no gradient is given.

Parameters (checked against the ranges the module declares; see lumivane info):
  -c, --completion PERCENT  "Completion" of a single frame
  -s, --softness VALUE      "Softness"
  -d, --displacement VALUE  "Displacement Amount"
  -p, --param NAME=VALUE    any slider by its declared name, in any letter case,
                            e.g. --param "Displacement Amount=40"

Sequence:
  -n, --sequence N          render N frames with "Completion" running evenly from --from to
                            --to (defaults: the slider's whole valid range); frames are
                            numbered from 1
  --from PERCENT, --to PERCENT
  --easing linear|in|out|in-out|hold-start|hold-end   how "Completion" moves over the
                            frames: evenly, cubic ease in, out or both, or still at the start
                            or the end for --hold frame steps, then evenly (default linear)
  --hold N                  the hold in frame steps (default: a quarter of the sequence's)
  --frames A-B              render only frames A to B of the sequence (to split it over
                            several machines); a contact sheet then shows those frames

Output:
  -o, --output FILE|PATTERN a picture file, or for a sequence a pattern with one frame number
                            conversion, such as 'frame_%04d.png' (%d, %Nd or %0Nd; %% for a
                            literal percent sign)
  --contact-sheet FILE      also write a grid of the frames in one picture
  --sheet-columns N         columns of the contact sheet (default: about square)
  --sheet-width PIXELS      width of each contact sheet cell (default 240, at most the frame's)
  --overwrite               replace existing files (otherwise they are never touched)
  --skip-existing           keep the frames already written whole (numbered picture files) and
                            render only the others, to rerun part of a split sequence

Clips and videos (through ffmpeg, in the Linux build; the Windows build renders pictures only; a
layer that is not a picture is read as a clip):
  --from CLIP --to CLIP --overlap SECONDS
                            a transition: the first clip, its end melting into the start of
                            the second over the overlap ("Completion" 0 to 100 %, shaped by
                            --easing and --hold), the rest of the second; the output lasts
                            len(A) + len(B) - overlap
  --offset SECONDS          the overlap starts there in the first clip, whose frames after it
                            are left out (default: it ends with the first clip)
  --from-duration SECONDS, --to-duration SECONDS
                            that side is a still (a picture, or a clip's first frame) shown
                            for so long, as in --from title.png --from-duration 3
  --audio mix|first|second|none
                            the clips' audio: the first's crossfaded into the second's over
                            the overlap (mix, the default), the first's fading out, the
                            second's fading in, or none; a missing track is silence, both are
                            made the first clip's rate and channels (else 48 kHz stereo)
  --clip-fit fit|fill|stretch   a clip of another aspect: inside the frame on black (fit, the
                            default), covering it, or stretched; each rescale or change of
                            rate is told on one line
  -i CLIP                   renders every frame of the clip (or -n N frames) with its audio;
                            clips that end hold their last frame, a gradient clip animates the
                            wipe (laid over the frame as --gradient-fit says)
  -o VIDEO                  .mp4, .m4v, .mov, .mkv, .avi, .webm or .mxf (numbered PNG frames
                            hold no audio)
  --codec NAME              h264 (the default), h264-10, hevc, hevc-10 (.mp4 .mov .mkv; h264
                            also .avi), prores (422 HQ), prores-4444 (.mov), dnxhr-hq,
                            dnxhr-hqx, dnxhr-444 (.mov .mxf), vp9 (.webm .mkv), lossless: FFV1
                            in .mkv/.avi, or x264 RGB at -qp 0 in .mp4/.mov, which many
                            players cannot open
  --crf N, --bitrate RATE   constant quality (default 18; 31 for vp9) or a rate such as 8M,
                            for h264, hevc and vp9
  --encoder-preset NAME     x264's and x265's speed, ultrafast to placebo (default medium)
  --fps RATE                the output's rate, as 25, 30000/1001 or 29.97 (default: the first
                            clip's, 30 without clips)
  --size WxH                the output's size, kept exactly (default: the first clip's); 4:2:0
                            and 4:2:2 codecs need even sides
  --ffmpeg PATH, --ffprobe PATH   the programs (default: on PATH; ffprobe beside ffmpeg)

Presets (JSON files of parameter values, gradient and shaping, sequence and easing, depth,
quality, resolution, pixel aspect and PNG compression; files, outputs and threads stay on the command line):
  --preset FILE             load a preset; options after it override it, options before it
                            are overridden by it
  --save-preset FILE        write the options as a preset once they check out (with no -o,
                            write only the preset); a gradient file is kept relative to it

Rendering:
  --depth 8|16              bits per channel (default: the input file's, 8 when the module
                            renders only 8 bits)
  --quality standard|high   sampling quality (default high)
  --png-compression fast|default|smallest   how hard PNG frames are compressed, all lossless
                            (default fast: files about 1.2 times the size of default's, written
                            4 to 6 times as fast; smallest takes about 9 times as long)
  --resolution full|half|third|quarter   render at a fraction of the input's size
  --pixel-aspect N/D        pixel aspect ratio passed to the effect (default 1/1)
  --threads N               pixel threads (default 0: every core)
  --memory-limit SIZE|none  the memory a render may take, as 8G or 512M (default three quarters
                            of the machine's); the tool states what a render needs before it
                            starts, renders fewer frames at once to fit, and refuses what cannot
  -q, --quiet               no progress output
  --module PATH             the effect module (default: the one beside this tool)

Pixels: 8-bit files map to 8-bit renders unchanged. 16-bit renders hold channels from 0 to
32768: a 16-bit file sample v becomes (v*32768 + 32767) / 65535 and an output sample w is
written as (w*65535 + 16384) / 32768; an 8-bit file in a 16-bit render is first widened to
v*257. Alpha is straight (not premultiplied) and maps on the same scale as the colours.
Half and float pictures (OpenEXR, float TIFF) become 16-bit files first: NaN is 0, each value
is clamped to [0, 1] and stored as round(v*65535), linear values as they are, premultiplied
colour divided by its alpha; 10- and 12-bit files are scaled to 16 bits.

Every file is written to a temporary file and renamed into place, so no partial image is
ever left. Ctrl-C stops at once: the frame being rendered is discarded, complete frames stay.

Examples:
  lumivane render -i a.png --reveal b.png --gradient-gen linear:0 -c 50 -o half.png
  lumivane render -i a.png --reveal b.png --gradient g.png -n 48 -o 'out/f_%04d.png' \
      --contact-sheet out/sheet.png
)";

// The frame count, the picture size, the file names and the default folder are written out here
// and not taken from the demo's code, so the two must be changed together. The two-digit names go
// with a count of 12: they keep the frames in order when sorted by name, as frame_02.png comes
// before frame_10.png, and a count of 100 or more would need a third digit to keep that. The
// constant is a pointer to static text; CommandHelp copies it into the string it returns.
constexpr const char* kDemoHelp =
    R"(Usage: lumivane demo [--out FOLDER] [--overwrite] [--threads N] [-q] [--module PATH]

Renders a short transition between two built-in pictures over a built-in noise gradient, with
no files needed: 12 frames of 480x270 pixels, frame_01.png to frame_12.png, and a contact
sheet, contact_sheet.png, in FOLDER (default lumivane-demo, made if missing). Existing files
are refused unless --overwrite is given.
)";

// The list follows the order in which RunInfo prints its sections: PiPL, registration, Global
// Setup, About, parameters. Keep both in step when a section is added or moved. Ranges are printed
// for fixed-point sliders only; a layer parameter shows just its default, and a parameter of
// another type just its type number.
constexpr const char* kInfoHelp = R"(Usage: lumivane info [MODULE] [--module PATH]

Shows what an effect module declares: its PiPL registration data (read from the file without
running it), what it reports at registration and in Global Setup, its About text, and its
parameters with their ranges and defaults. Without MODULE, the module beside this tool.
)";

}  // namespace

namespace {

// The threshold formula in this text can be checked by hand. At 0 % it is 765, the R+G+B of 8-bit
// white, and at 100 % 6553600/8566 is 765 in whole numbers, which leaves 0, so black is reached
// too. At 50 %, 3276800/8566 gives 382 and a threshold of 383: a grey of 128 sums to 384 and is
// already revealed, while a grey of 127 sums to 381 and has to wait until about 50.2 %. A change
// to either constant in the text has to keep both ends of this range.
std::string TimingHelp() {
  // The factor 255/32768 puts 16-bit sums on the 8-bit scale, so one threshold serves both depths:
  // white is 3 * 32768 = 98304, and 98304 * 255/32768 is 765 again. The shaping options are named
  // here without their arguments and refer the reader to render's help, so their full description
  // has one home, in kRenderHelp. An option that is renamed there must be renamed here as well.
  return R"(Usage: lumivane timing [-i FILE] --gradient FILE|--gradient-gen SPEC -o MAP.png [options]

Writes a picture of when the effect reveals each pixel: the gradient as the effect would read
it in that render (after shaping, at the input's size and --resolution, in --depth), coloured
by the "Completion" at which its brightness meets the threshold, from pale yellow (first) to
deep blue (last). Below the map: the colour bar with percentages, the share of the area
revealed at 25, 50 and 75 %, and a plot of the revealed area against "Completion", with the
diagonal of an even wipe. It also prints those figures and the largest departure from an even
wipe. See whether the wipe progresses evenly, and try --gradient-equalize, before rendering.

The threshold at "Completion" c (a fixed-point value, 6553600 = 100 %) is 765 - c/8566; a pixel
is revealed once the threshold is at or below its brightness: R+G+B at 8 bits, and
(R+G+B) * 255/32768 at 16 bits.

timing takes render's options, so a render command line is previewed by changing its command
and output; those that do not change the timing (reveal layer, sliders, sequence) are ignored.
  -i FILE                   the effect's own layer: the frame's size and default depth (without
                            it, the gradient file's size and 8 bits)
  --gradient FILE | --gradient-gen SPEC   the gradient (default: the effect's own layer)
  --gradient-fit, --gradient-invert, --gradient-equalize, --gradient-levels   as for render
  --depth 8|16, --resolution full|half|third|quarter, --preset FILE, --save-preset FILE
  -o FILE.png, --overwrite, -q

Example:
  lumivane timing -i a.png --gradient-gen radial:0.5,0.5 --gradient-equalize -o timing.png
)";
}

// Covers two subcommands in one text, since both belong to CommandKind::kFarm and CommandHelp
// knows no finer division. Their option lists overlap but are not the same: assemble names only
// h264 and lossless as codecs and leaves .webm and .mxf out of its video types, although render's
// help lists them. The example at the end makes 480 / 24 = 20 array tasks; with frames numbered
// from 1, the first renders 1-24, the second 25-48 and the last 457-480.
std::string FarmHelp() {
  // The backslash at the end of the example's first line is printed as it stands, because a raw
  // literal does not join lines; a user can paste both lines into a shell. The quotes round the
  // frame pattern are part of the text for the same reason. The words --frames A-B --skip-existing
  // tie this text to render's: they describe how a task limits itself to its chunk and passes over
  // frames that are already whole, so a change to either option there affects what is promised
  // here.
  return R"(Usage: lumivane farm slurm --chunk N [farm options] RENDER-OPTIONS
       lumivane farm assemble --frames-from PATTERN --frames A-B [outputs]

farm slurm writes a Slurm array job that renders a sequence in chunks of N frames, one array
task a chunk, each running 'lumivane render RENDER-OPTIONS --frames A-B --skip-existing' in the
current folder, and a final step that runs once every task has finished well: 'lumivane farm
assemble', which checks that every frame is there and builds the contact sheet or the video. It
prints the sbatch command that submits both (or runs it with --submit). RENDER-OPTIONS are those
of 'lumivane render' for a sequence (-n N, optionally --frames A-B for part of it) with -o a
numbered PNG pattern, or a video file: the tasks then write PNG frames into a folder beside it,
and the final step encodes them. Every word in the scripts is quoted for the shell.

Farm options (before the render options):
  --chunk N                 frames per array task
  --script FILE             the array job (default lumivane-farm.sbatch); the final step is
                            written beside it as NAME-final.sbatch
  --logs FOLDER             the tasks' output (default NAME-logs beside the script)
  --frames-folder FOLDER    where a video's frames go (default: the video's name with -frames)
  --job-name NAME           (default lumivane)
  --partition NAME, --time LIMIT, --cpus-per-task N   passed to Slurm; a task renders with
                            as many threads as it has CPUs (1 unless given) unless the render
                            options set --threads
  --submit                  submit both jobs with sbatch instead of printing the command
  --sbatch PATH             the sbatch program (default: sbatch on PATH)

farm assemble:
  --frames-from PATTERN     the frames, e.g. 'out/f_%04d.png'
  --frames A-B              their numbers; every one must be there
  --contact-sheet FILE, --sheet-columns N, --sheet-width PIXELS   as for render
  -o VIDEO                  encode the frames (.mp4, .m4v, .mov, .mkv, .avi)
  --fps RATE, --codec h264|lossless, --ffmpeg PATH, --ffprobe PATH
  --overwrite, -q

Example:
  lumivane farm slurm --chunk 24 -i a.png --reveal b.png --gradient g.png -n 480 \
      -o 'out/f_%04d.png' --contact-sheet out/sheet.png
)";
}

}  // namespace

// Returns the text by value, so the caller owns its copy whether it came from a constant or from
// one of the functions. The constants and the two helper functions sit in unnamed namespaces and
// can't be reached from other files; this function is the way to them. To give a new command its
// own help, add its text above and a case here, and also a line in GeneralHelp, whose list of
// commands is separate text.
std::string CommandHelp(CommandKind command) {
  switch (command) {
    case CommandKind::kRender:
      return kRenderHelp;
    case CommandKind::kDemo:
      return kDemoHelp;
    case CommandKind::kInfo:
      return kInfoHelp;
    case CommandKind::kTiming:
      return TimingHelp();
    case CommandKind::kFarm:
      return FarmHelp();
    // Because of this default, a CommandKind added without a case still compiles, usually without
    // a warning about the unhandled value, and its help request gets the general text.
    default:
      break;
  }
  // Reached only through the default branch, as each named case returns. Keeping the return after
  // the switch gives the function a result on every path.
  return GeneralHelp();
}

}  // namespace lumivane_tool
