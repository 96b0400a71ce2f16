"""PNG files for the tests, in plain Python, so that the tool's files are read and written by
code that shares nothing with the module under test. RGB and RGBA, 8 or 16 bits, no interlace."""
import struct
import zlib

import numpy as np

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def write(path, picture):
    """Writes an RGBA array (uint8 or uint16), every row unfiltered."""
    height, width, _ = picture.shape
    bits = 16 if picture.dtype == np.uint16 else 8
    rows = picture.astype(">u2" if bits == 16 else "u1").reshape(height, -1)
    raw = b"".join(b"\0" + row.tobytes() for row in rows)
    header = struct.pack(">IIBBBBB", width, height, bits, 6, 0, 0, 0)
    path.write_bytes(SIGNATURE + _chunk(b"IHDR", header) + _chunk(b"IDAT", zlib.compress(raw))
                     + _chunk(b"IEND", b""))


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _unfilter(kind, line, previous, step):
    for i in range(len(line)):
        a = line[i - step] if i >= step else 0
        b = previous[i]
        c = previous[i - step] if i >= step else 0
        predictor = (0, a, b, (a + b) // 2, _paeth(a, b, c))[kind]
        line[i] = (line[i] + predictor) & 0xFF
    return line


def read(path):
    """An RGBA array of the file's depth; RGB files get full alpha."""
    data = path.read_bytes()
    assert data.startswith(SIGNATURE), f"{path} is not a PNG file"
    position, compressed = len(SIGNATURE), b""
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        position += 12 + length
        if kind == b"IHDR":
            width, height, bits, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert colour in (2, 6) and bits in (8, 16) and interlace == 0, (colour, bits)
        elif kind == b"IDAT":
            compressed += body
    raw = zlib.decompress(compressed)
    channels = 4 if colour == 6 else 3
    step = channels * bits // 8
    stride = width * step
    previous, rows = bytearray(stride), []
    for y in range(height):
        start = y * (stride + 1)
        line = _unfilter(raw[start], bytearray(raw[start + 1:start + 1 + stride]), previous, step)
        rows.append(bytes(line))
        previous = line
    samples = np.frombuffer(b"".join(rows), ">u2" if bits == 16 else "u1")
    picture = samples.reshape(height, width, channels).astype(np.uint16 if bits == 16 else np.uint8)
    if channels == 3:
        alpha = np.full((height, width, 1), 65535 if bits == 16 else 255, picture.dtype)
        picture = np.concatenate([picture, alpha], axis=2)
    return picture
