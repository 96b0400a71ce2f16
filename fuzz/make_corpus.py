#!/usr/bin/env python3
"""Writes the fuzzers' seed corpus: fuzz/corpus/<target>/. Run again only to change the seeds.

  fuzz/make_corpus.py BUILD/effect/lumivane.pipl

module_file: the module's PiPL bytes, and the smallest ELF shared object that carries them in a
.pipl section. png: a few small PNGs of different colour types and depths. options: command lines,
one argument per line, and after a NUL byte the text of any --preset file.
"""
import pathlib
import struct
import sys
import zlib

here = pathlib.Path(__file__).resolve().parent / "corpus"


def elf_with_section(name, payload):
    names = b"\0" + name + b"\0.shstrtab\0"
    header_size, entry_size = 64, 64
    payload_at = header_size
    names_at = payload_at + len(payload)
    table_at = (names_at + len(names) + 7) & ~7
    ident = b"\x7fELF" + bytes([2, 1, 1, 0]) + bytes(8)
    header = ident + struct.pack("<HHIQQQIHHHHHH", 3, 62, 1, 0, 0, table_at, 0, header_size, 0, 0,
                                 entry_size, 3, 2)

    def section(name_at, kind, offset, size):
        return struct.pack("<IIQQQQIIQQ", name_at, kind, 0, 0, offset, size, 0, 0, 1, 0)

    table = section(0, 0, 0, 0) + section(1, 1, payload_at, len(payload)) + section(
        2 + len(name), 3, names_at, len(names))
    body = header + payload + names
    return body + bytes(table_at - len(body)) + table


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(
        ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def adam7(rows, width, pixel_bytes):
    """The rows in Adam7 order, each pass row with its filter byte (whole-byte pixels only)."""
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
              (0, 1, 1, 2)]
    raw = b""
    for x0, y0, dx, dy in passes:
        if x0 >= width or y0 >= len(rows):
            continue
        for y in range(y0, len(rows), dy):
            raw += b"\0" + b"".join(rows[y][x * pixel_bytes:(x + 1) * pixel_bytes]
                                    for x in range(x0, width, dx))
    return raw


def png(width, height, depth, colour, rows, palette=b"", transparency=b"", pixel_bytes=0):
    """pixel_bytes set: interlaced."""
    out = b"\x89PNG\r\n\x1a\n" + chunk(
        b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, int(pixel_bytes > 0)))
    if palette:
        out += chunk(b"PLTE", palette)
    if transparency:
        out += chunk(b"tRNS", transparency)
    raw = adam7(rows, width, pixel_bytes) if pixel_bytes else b"".join(b"\0" + row for row in rows)
    return out + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def write(folder, name, data):
    path = here / folder / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data if isinstance(data, bytes) else data.encode())


def main():
    pipl = pathlib.Path(sys.argv[1]).read_bytes()
    write("module_file", "lumivane.pipl", pipl)
    write("module_file", "tiny_module.so", elf_with_section(b".pipl", pipl))

    write("png", "rgb8_3x2.png", png(3, 2, 8, 2, [bytes(range(9)), bytes(range(100, 109))]))
    write("png", "rgba16_2x2.png", png(2, 2, 16, 6, [bytes(range(16)), bytes(range(16, 32))]))
    write("png", "palette4_trns.png", png(4, 1, 4, 3, [b"\x01\x23"], palette=bytes(range(12)),
                                          transparency=b"\x00\x80"))
    write("png", "grey1_8x2.png", png(8, 2, 1, 0, [b"\xa5", b"\x5a"]))
    write("png", "grey_alpha8_interlaced.png",
          png(3, 3, 8, 4, [bytes([9 * y + x for x in range(6)]) for y in range(3)], pixel_bytes=2))

    lines = {
        "render_one_frame": ["render", "-i", "in.png", "--reveal", "to.png", "--gradient-gen",
                             "radial:0.5,0.5", "-c", "42.5", "-s", "12", "-d", "30", "-o",
                             "out.png", "--quality", "standard", "--depth", "16"],
        "render_sequence": ["--module", "m.so", "render", "--input=in.png", "--gradient", "none",
                            "-n", "24", "--from", "0", "--to", "100", "--frames", "3-9", "-o",
                            "f_%04d.png", "--contact-sheet", "sheet.png", "--sheet-columns", "4",
                            "--sheet-width", "64", "--resolution", "half", "--pixel-aspect",
                            "10/11", "--threads", "3", "--overwrite", "-q"],
        "render_params": ["render", "-i", "a.png", "-p", "Softness=7", "--param",
                          " Displacement Amount = 1e2 ", "--gradient-gen", "noise:64,7", "-o",
                          "x%%_%d.png", "-n", "2"],
        "demo": ["demo", "--out", "folder", "--threads=2", "--overwrite"],
        "info": ["info", "--module", "lib.so"],
        "help": ["help", "render"],
    }
    for name, arguments in lines.items():
        write("options", name, "\n".join(arguments))
    # A command line with a preset, and after a NUL byte the preset file's text.
    preset = ('{"lumivane_preset": 1, "parameters": {"Softness": 12, "Displacement Amount": 40}, '
              '"gradient": {"generator": {"kind": "noise", "feature_size": 64, "seed": 7}, '
              '"invert": false, "fit": "stretch", "equalize": true, '
              '"levels": {"black": 0.05, "white": 0.95, "gamma": 1.2}}, '
              '"sequence": {"frames": 48, "from": 0, "to": 100, "easing": "in-out"}, '
              '"rendering": {"depth": 16, "quality": "high", "resolution": "full", '
              '"pixel_aspect": "1/1"}}')
    write("options", "render_preset",
          "\n".join(["render", "-i", "a.png", "--preset", "look.json", "-o", "f%03d.png"]) + "\0" +
          preset)


if __name__ == "__main__":
    main()
