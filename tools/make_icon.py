#!/usr/bin/env python3
"""Draws the Zintra icon and writes it as PNG images and one .ico file.

The picture: a white ring like a lifebuoy, with four small notches at the
diagonals, on a square with soft corners whose colour runs diagonally from
blue-violet (top left) to cyan (bottom right).

    tools/make_icon.py [OUT_DIR]   (default: src/app/windows)

Writes icon-256.png, icon-48.png and zintra.ico (the two PNG images, 256 px
first). Only the standard library is used; the output is deterministic.
"""
import math
import os
import struct
import sys
import zlib

VIOLET = (99, 76, 230)
CYAN = (34, 211, 238)
SUPERSAMPLE = 4


def coverage_at(u, v):
    """Returns (square, ring) coverage, each 0 or 1, at a point of the unit square."""
    # Square with soft corners.
    r = 0.22
    dx = max(r - u, 0.0, u - (1 - r))
    dy = max(r - v, 0.0, v - (1 - r))
    square = 1 if dx * dx + dy * dy <= r * r else 0
    # Ring: the lifebuoy, with notches cut at the four diagonals.
    cx, cy = u - 0.5, v - 0.5
    d = math.hypot(cx, cy)
    ring = 1 if 0.215 <= d <= 0.355 else 0
    if ring:
        angle = math.degrees(math.atan2(cy, cx)) % 90.0
        if abs(angle - 45.0) < 7.0 and d > 0.3:  # notch on the outer edge
            ring = 0
        elif abs(angle - 45.0) < 7.0 and d < 0.27:  # and on the inner edge
            ring = 0
    return square, ring


def draw(size):
    rows = []
    n = SUPERSAMPLE
    for y in range(size):
        row = bytearray([0])  # PNG filter type 0
        for x in range(size):
            sq = ring = 0
            for j in range(n):
                for i in range(n):
                    s, r = coverage_at((x + (i + 0.5) / n) / size, (y + (j + 0.5) / n) / size)
                    sq += s
                    ring += r * s
            total = n * n
            t = (x + y) / (2.0 * (size - 1))
            base = [VIOLET[k] + (CYAN[k] - VIOLET[k]) * t for k in range(3)]
            a_sq = sq / total
            a_ring = ring / sq if sq else 0.0
            colour = [round(base[k] + (255 - base[k]) * a_ring) for k in range(3)]
            row += bytes(colour + [round(255 * a_sq)])
        rows.append(bytes(row))
    return png(size, size, b"".join(rows))


def png(w, h, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)  # 8 bits per channel, RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(images):
    """images: list of (size, png bytes); 256 is written as 0."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data in images:
        s = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + entries + b"".join(d for _, d in images)


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src", "app", "windows")
    images = [(256, draw(256)), (48, draw(48))]
    for size, data in images:
        with open(os.path.join(out_dir, "icon-%d.png" % size), "wb") as f:
            f.write(data)
    with open(os.path.join(out_dir, "zintra.ico"), "wb") as f:
        f.write(ico(images))


if __name__ == "__main__":
    main()
