#!/usr/bin/env python3
"""Draws the player's globe icon and writes data/player.ico (32-bit images, 16-256 px)
data/klangwerft-player.png (128 px, the desktop menu's icon of `make install`) and
data/icons/hicolor/<N>x<N>/apps/klangwerft-player.png for every size (the package's icons).

The globe matches the window's logo: amber outline, meridian ellipse, equator,
central meridian and two parallels, on the window's dark background.
Usage: scripts/make-icon.py [output.ico [output.png [icon-theme-folder]]]
"""
import math
import os
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)
BACKGROUND = (9, 9, 11)
ACCENT = (224, 171, 43)
SUPERSAMPLE = 4


def ellipse_distance(x, y, cx, cy, a, b):
    """Approximate distance of (x, y) from the ellipse outline."""
    dx, dy = (x - cx) / a, (y - cy) / b
    f = dx * dx + dy * dy - 1.0
    gx, gy = 2 * dx / a, 2 * dy / b
    g = math.hypot(gx, gy)
    return abs(f) / g if g > 1e-9 else min(a, b)


def segment_distance(x, y, x1, y1, x2, y2):
    vx, vy = x2 - x1, y2 - y1
    t = max(0.0, min(1.0, ((x - x1) * vx + (y - y1) * vy) / (vx * vx + vy * vy)))
    return math.hypot(x - (x1 + t * vx), y - (y1 + t * vy))


def render(size):
    """RGBA rows: rounded dark square with the amber globe, anti-aliased."""
    c = size / 2.0
    r = size * 0.40
    pen = max(1.1, size * 2.0 / 44.0) / 2.0
    corner = size * 0.18
    k = r * 0.866
    strokes = [
        lambda x, y: ellipse_distance(x, y, c, c, r, r),
        lambda x, y: ellipse_distance(x, y, c, c, r / 2, r),
        lambda x, y: segment_distance(x, y, c - r, c, c + r, c),
        lambda x, y: segment_distance(x, y, c, c - r, c, c + r),
        lambda x, y: segment_distance(x, y, c - k, c - r / 2, c + k, c - r / 2),
        lambda x, y: segment_distance(x, y, c - k, c + r / 2, c + k, c + r / 2),
    ]

    def inside_square(x, y):
        qx = max(abs(x - c) - (c - corner), 0.0)
        qy = max(abs(y - c) - (c - corner), 0.0)
        return math.hypot(qx, qy) <= corner

    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = bytearray()
        for px in range(size):
            cover = ink = 0
            for sy in range(n):
                for sx in range(n):
                    x = px + (sx + 0.5) / n
                    y = py + (sy + 0.5) / n
                    if not inside_square(x, y):
                        continue
                    cover += 1
                    if min(s(x, y) for s in strokes) <= pen:
                        ink += 1
            total = n * n
            if cover == 0:
                row += bytes((0, 0, 0, 0))
                continue
            t = ink / cover
            rgb = [round(BACKGROUND[i] + (ACCENT[i] - BACKGROUND[i]) * t) for i in range(3)]
            row += bytes(rgb + [round(255 * cover / total)])
        rows.append(bytes(row))
    return rows


def dib(size, rows):
    """Uncompressed 32-bit DIB entry (GDK's loader reads no PNG entries)."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b""
    for row in reversed(rows):  # bottom-up, BGRA
        for i in range(0, len(row), 4):
            pixels += bytes((row[i + 2], row[i + 1], row[i], row[i + 3]))
    mask_row = ((size + 31) // 32) * 4
    return header + pixels + bytes(mask_row * size)  # empty AND mask: alpha decides


def png(size, rows):
    """A plain RGBA PNG file."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    raw = b"".join(b"\x00" + row for row in rows)  # filter type 0 per row
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "data/player.ico"
    out_png = sys.argv[2] if len(sys.argv) > 2 else "data/klangwerft-player.png"
    theme = sys.argv[3] if len(sys.argv) > 3 else "data/icons/hicolor"
    renders = {s: render(s) for s in SIZES}
    with open(out_png, "wb") as f:
        f.write(png(128, renders[128]))
    for s in SIZES:
        folder = os.path.join(theme, f"{s}x{s}", "apps")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "klangwerft-player.png"), "wb") as f:
            f.write(png(s, renders[s]))
    images = [dib(s, renders[s]) for s in SIZES]
    offset = 6 + 16 * len(images)
    directory = b""
    for s, data in zip(SIZES, images):
        directory += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(out, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(images)) + directory + b"".join(images))


if __name__ == "__main__":
    main()
