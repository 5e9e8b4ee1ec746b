#!/usr/bin/env python3
"""Draws velkaro.ico: three rising white bars on a rounded square in the dashboard's violet.

Run by hand after changing the drawing (python3 packaging/windows/make_icon.py); the build only
embeds the checked-in file, so it needs no Python. 16 to 48 px as 32-bit bitmaps, which every
Windows version reads, and 256 px as PNG, as Explorer expects for its large views.
"""
import struct
import sys
import zlib
from pathlib import Path

SIZES = (16, 24, 32, 48, 256)
SAMPLES = 4  # per axis and pixel: edges get 16 coverage steps
TOP_LEFT = (0x66, 0x7E, 0xEA)  # the page background's gradient, corner to corner
BOTTOM_RIGHT = (0x76, 0x4B, 0xA2)
WHITE = (0xFF, 0xFF, 0xFF)
# In units of the icon's side: the square's corner radius, then each bar's left, right and top
# edges; the bars stand on one baseline.
CORNER = 0.2
BARS = ((0.20, 0.36, 0.56), (0.42, 0.58, 0.38), (0.64, 0.80, 0.20))
BASELINE = 0.80


def inside_rounded_square(x, y):
    r = CORNER
    dx = max(r - x, 0.0, x - (1.0 - r))
    dy = max(r - y, 0.0, y - (1.0 - r))
    return dx * dx + dy * dy <= r * r


def on_bar(x, y):
    return any(left <= x <= right and top <= y <= BASELINE for left, right, top in BARS)


def pixel(size, px, py):
    """Straight (not premultiplied) RGBA of one pixel, averaged over its samples."""
    covered = bar = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = (px + (sx + 0.5) / SAMPLES) / size
            y = (py + (sy + 0.5) / SAMPLES) / size
            if inside_rounded_square(x, y):
                covered += 1
                bar += on_bar(x, y)
    if covered == 0:
        return (0, 0, 0, 0)
    t = (px + py) / (2.0 * (size - 1))
    background = [a + (b - a) * t for a, b in zip(TOP_LEFT, BOTTOM_RIGHT)]
    share = bar / covered
    rgb = tuple(round(bg + (w - bg) * share) for bg, w in zip(background, WHITE))
    return rgb + (round(255 * covered / SAMPLES**2),)


def draw(size):
    return [[pixel(size, x, y) for x in range(size)] for y in range(size)]


def as_bitmap(rows):
    """A DIB as icons hold it: header with doubled height, BGRA rows bottom-up, then the AND mask."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for r, g, b, a in row)
    mask_stride = (size + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + colour + bytes(mask)


def as_png(rows):
    size = len(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def icon_file():
    images = [as_png(draw(s)) if s >= 256 else as_bitmap(draw(s)) for s in SIZES]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    for size, image in zip(SIZES, images):
        side = size % 256  # 0 stands for 256
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return directory + b"".join(images)


if __name__ == "__main__":
    target = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name("velkaro.ico")
    target.write_bytes(icon_file())
