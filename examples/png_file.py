"""Saves frames as PNG pictures with the standard library alone (zlib), so
that the examples need nothing beyond what the package installs."""

import pathlib
import struct
import zlib


def write_png(path, pixels, width, height):
    """An 8-bit grey PNG of the bytes PIXELS (a bytes-like object or a numpy
    array of uint8), row after row, WIDTH by HEIGHT."""
    pixels = bytes(pixels)
    rows = b"".join(b"\0" + pixels[y * width:(y + 1) * width] for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    pathlib.Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
                                   + chunk(b"IEND", b""))
