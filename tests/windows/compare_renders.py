#!/usr/bin/python3
"""Renders a fixed set of transitions with the native lumivane tool and with the Windows one
under Wine, from the same input PNG files, and checks that every output pixel is bit-identical.

usage: compare_renders.py --native-tool PATH --windows-tool PATH --work-dir DIR [--wine PATH]

The inputs are written here (8- and 16-bit RGBA, a gradient with soft and hard edges, layers of
other sizes). The renders cover both depths, both qualities, "Completion" from 0 to 100 %, half
resolution, a pixel aspect of 2/1 and reveal and gradient layers of another size than the input.
Outputs are compared as decoded samples, so a difference in compression alone would not count,
but any difference in a pixel does. Wine runs with WINEDEBUG=-all and, unless WINEPREFIX is set,
a prefix in the work folder.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

# ---- PNG files -----------------------------------------------------------------------------------


def write_png(path, width, height, depth, pixel):
    """An RGBA PNG of 8 or 16 bits per channel; pixel(x, y) gives the four samples."""
    fmt = ">4H" if depth == 16 else "4B"
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # filter: none
        for x in range(width):
            rows += struct.pack(fmt, *pixel(x, y))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, depth, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))


def read_png(path):
    """(width, height, depth, colour type, samples) of a non-interlaced PNG of 8 or 16 bits."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    pos, idat, header = 8, bytearray(), None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 4: 2, 6: 4}.get(colour)
    if channels is None or depth not in (8, 16) or interlace:
        raise ValueError(f"{path}: colour type {colour}, depth {depth}, interlace {interlace} "
                         "is not read here")
    bpp = channels * depth // 8
    stride = width * bpp
    raw = zlib.decompress(bytes(idat))
    out, previous = bytearray(), bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - bpp] if i >= bpp else 0
            b = previous[i]
            c = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                row[i] = (row[i] + a) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + b) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
            elif kind != 0:
                raise ValueError(f"{path}: filter type {kind} in row {y}")
        out += row
        previous = row
    count = width * height * channels
    samples = struct.unpack(f">{count}H", out) if depth == 16 else tuple(out)
    return width, height, depth, channels, samples


# ---- Inputs --------------------------------------------------------------------------------------


def make_inputs(folder):
    """Deterministic pictures from integer arithmetic only."""

    def noise(x, y, seed):
        h = (x * 374761393 + y * 668265263 + seed * 2147483647) & 0xFFFFFFFF
        h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
        return h ^ (h >> 16)

    def scene(x, y, top):
        # Bands, a checker and noise, so edges and flat areas both occur; alpha varies too.
        band = (x * 5 + y * 3) % 256
        checker = 255 if ((x // 9) + (y // 7)) % 2 else 40
        n = noise(x, y, 7) & 0xFF
        alpha = 255 if (x + y) % 23 else 128 + (n & 0x7F)
        return (alpha * top // 255, band, checker, n)

    def reveal(x, y, top):
        r = (x * 7) % 256
        g = 255 - (y * 11) % 256
        b = (noise(x, y, 3) >> 8) & 0xFF
        return (top, r * top // 255, g * top // 255, b * top // 255)

    def gradient(x, y, width, height):
        # A soft radial ramp with a hard-edged bar and a dark disc: slopes for the refraction
        # and steps for the blur.
        dx, dy = 2 * x - width, 2 * y - height
        level = max(0, 255 - (dx * dx + dy * dy) * 255 // (width * width + height * height))
        if width // 3 <= x < width // 3 + width // 8:
            level = 230
        if (x - 3 * width // 4) ** 2 + (y - height // 3) ** 2 < (height // 5) ** 2:
            level = 10
        return level

    def wide(value8, x, y, seed):
        # 16-bit samples that are not multiples of 257, so 16-bit rounding paths are exercised.
        return min(65535, value8 * 257 + (noise(x, y, seed) & 0xFF) - 128) if value8 else 0

    w, h = 120, 80
    files = {}

    def add(name, width, height, depth, pixel):
        path = os.path.join(folder, name)
        write_png(path, width, height, depth, pixel)
        files[name] = path

    add("input8.png", w, h, 8, lambda x, y: scene(x, y, 255))
    add("reveal8.png", w, h, 8, lambda x, y: reveal(x, y, 255))
    add("gradient8.png", w, h, 8, lambda x, y: (255,) + (gradient(x, y, w, h),) * 3)
    add("input16.png", w, h, 16,
        lambda x, y: tuple(wide(v, x, y, i) for i, v in enumerate(scene(x, y, 255))))
    add("reveal16.png", w, h, 16,
        lambda x, y: tuple(wide(v, x, y, 10 + i) for i, v in enumerate(reveal(x, y, 255))))
    add("gradient16.png", w, h, 16,
        lambda x, y: (65535,) + (wide(gradient(x, y, w, h), x, y, 20),) * 3)
    # Layers of other sizes than the input: one smaller and taller, one larger and flatter.
    add("reveal_other.png", 57, 93, 8, lambda x, y: reveal(x * 2, y, 255))
    add("gradient_other.png", 171, 45, 16,
        lambda x, y: (65535,) + (wide(gradient(x, y, 171, 45), x, y, 30),) * 3)
    return files


# ---- Renders -------------------------------------------------------------------------------------

# name, layers (input, reveal, gradient), options. "-n 5" renders Completion 0, 25, 50, 75, 100 %.
SLIDERS = ["-s", "6", "-d", "35"]
RENDERS = [
    ("d8_standard", ("input8", "reveal8", "gradient8"), ["--depth", "8", "--quality", "standard",
                                                         "-n", "5"]),
    ("d8_high", ("input8", "reveal8", "gradient8"), ["--depth", "8", "--quality", "high",
                                                     "-n", "5"]),
    ("d16_standard", ("input16", "reveal16", "gradient16"), ["--depth", "16", "--quality",
                                                             "standard", "-n", "5"]),
    ("d16_high", ("input16", "reveal16", "gradient16"), ["--depth", "16", "--quality", "high",
                                                         "-n", "5"]),
    ("d8_half", ("input8", "reveal8", "gradient8"), ["--depth", "8", "--resolution", "half",
                                                     "-c", "40"]),
    ("d16_half", ("input16", "reveal16", "gradient16"), ["--depth", "16", "--resolution", "half",
                                                         "--quality", "standard", "-c", "60"]),
    ("d8_aspect", ("input8", "reveal8", "gradient8"), ["--depth", "8", "--pixel-aspect", "2/1",
                                                       "-c", "50"]),
    ("d16_aspect", ("input16", "reveal16", "gradient16"), ["--depth", "16", "--pixel-aspect",
                                                           "2/1", "-c", "50"]),
    ("d8_other_size", ("input8", "reveal_other", "gradient_other"), ["--depth", "8", "-c", "55"]),
    ("d16_other_size", ("input16", "reveal_other", "gradient_other"), ["--depth", "16",
                                                                       "--resolution", "half",
                                                                       "--quality", "standard",
                                                                       "-c", "45"]),
    # Boxes of hundreds of pixels, which the host sums from its summed-area tables.
    ("d8_displaced", ("input8", "reveal8", "gradient8"), ["--depth", "8", "-d", "500", "-c", "50"]),
    ("d16_displaced", ("input16", "reveal16", "gradient16"), ["--depth", "16", "-d", "500",
                                                              "-c", "50"]),
]


def sliders_for(options):
    """The shared sliders, less those that a render sets itself."""
    sliders = []
    for flag, value in zip(SLIDERS[::2], SLIDERS[1::2]):
        if flag not in options:
            sliders += [flag, value]
    return sliders


def render_arguments(name, layers, options, out_folder):
    is_sequence = "-n" in options
    output = os.path.join(out_folder, f"{name}_%d.png" if is_sequence else f"{name}.png")
    inputs = [f"{layer}.png" for layer in layers]
    return (["render", "-i", inputs[0], "--reveal", inputs[1], "--gradient", inputs[2],
             "-o", output, "-q", "--overwrite"] + sliders_for(options) + options)


def run(command, cwd, env, label):
    # Output goes to a file, not a pipe: a wineserver that Wine starts keeps a pipe open for
    # seconds after the program has ended.
    with tempfile.TemporaryFile(mode="w+") as output:
        result = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                stdout=output, stderr=subprocess.STDOUT, timeout=600)
        if result.returncode != 0:
            output.seek(0)
            raise RuntimeError(f"{label}: exit status {result.returncode}: "
                               f"{' '.join(command)}\n{output.read().strip()}")


def compare(native_path, windows_path):
    """None when the samples are equal, else a description of the first difference."""
    a, b = read_png(native_path), read_png(windows_path)
    if a[:4] != b[:4]:
        return (f"different formats: native {a[0]}x{a[1]} {a[2]}-bit {a[3]} channels, "
                f"Windows {b[0]}x{b[1]} {b[2]}-bit {b[3]} channels")
    width, channels = a[0], a[3]
    differing = [i for i, (p, q) in enumerate(zip(a[4], b[4])) if p != q]
    if not differing:
        return None
    first = differing[0] // channels
    pixels = len({i // channels for i in differing})
    largest = max(abs(a[4][i] - b[4][i]) for i in differing)
    sl = slice(first * channels, (first + 1) * channels)
    return (f"{pixels} pixel(s) differ, by up to {largest}; first at ({first % width}, "
            f"{first // width}): native {a[4][sl]}, Windows {b[4][sl]}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("--native-tool", required=True)
    parser.add_argument("--windows-tool", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--wine", default=shutil.which("wine") or "/usr/lib/wine/wine64")
    args = parser.parse_args()

    for tool in (args.native_tool, args.windows_tool, args.wine):
        if not os.path.isfile(tool):
            print(f"compare_renders: {tool}: no such file", file=sys.stderr)
            return 1
    work = os.path.abspath(args.work_dir)
    for sub in ("native", "windows"):
        shutil.rmtree(os.path.join(work, sub), ignore_errors=True)
        os.makedirs(os.path.join(work, sub))
    make_inputs(work)

    env = dict(os.environ, WINEDEBUG="-all")
    env.setdefault("WINEPREFIX", os.path.join(work, "wine-prefix"))
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")

    failures, compared = [], 0
    for name, layers, options in RENDERS:
        try:
            run([os.path.abspath(args.native_tool)] +
                render_arguments(name, layers, options, "native"), work, env, "native " + name)
            run([args.wine, os.path.abspath(args.windows_tool)] +
                render_arguments(name, layers, options, "windows"), work, env, "Windows " + name)
        except (RuntimeError, subprocess.TimeoutExpired) as error:
            failures.append(str(error))
            continue
        outputs = sorted(f for f in os.listdir(os.path.join(work, "native"))
                         if f == f"{name}.png" or f.startswith(f"{name}_"))
        if not outputs:
            failures.append(f"{name}: the native tool wrote no file")
        for output in outputs:
            windows_file = os.path.join(work, "windows", output)
            if not os.path.exists(windows_file):
                failures.append(f"{output}: the Windows tool did not write it")
                continue
            difference = compare(os.path.join(work, "native", output), windows_file)
            compared += 1
            if difference:
                failures.append(f"{output}: {difference}")
    for failure in failures:
        print(f"compare_renders: {failure}", file=sys.stderr)
    print(f"compare_renders: {compared} renders compared, {len(failures)} difference(s) or "
          f"failure(s); files in {work}")
    return 1 if failures or compared == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
