#!/usr/bin/env python3
"""make_sample.py - draws the bundled sample image, samples/sample.png (256 x 192, 8-bit RGB).

A smooth colour scene (sky, hills, sun) with fine noise and a few salt-and-pepper specks, and
sharp shapes (a house, a fence of thin lines, a checkerboard, a diagonal) so that every operation
of the library has something to show: inversion and posterisation on the colours, equalisation
on the gradients, sharpening, blurring and the edge filters on the shapes, despeckling on the
specks, pixelisation on the detail.

Deterministic: its own random generator, no third-party modules.
    python3 samples/make_sample.py [OUTPUT]      (default: samples/sample.png)
"""
import math
import os
import struct
import sys
import zlib

WIDTH, HEIGHT = 256, 192


class Random:
    """A 32-bit linear congruential generator, so the picture is the same everywhere."""

    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.state >> 8

    def uniform(self, low, high):
        return low + (high - low) * (self.next() / float(1 << 24))


def clamp(v):
    return max(0, min(255, int(round(v))))


def scene(x, y):
    """The smooth part: sky, sun, two hills."""
    t = y / (HEIGHT - 1)
    r, g, b = 70 + 150 * t, 120 + 70 * t, 230 - 110 * t  # sky: blue above, warm near the horizon
    sun = math.hypot(x - 196, y - 46)
    if sun < 22:
        r, g, b = 255, 214, 70
    elif sun < 40:
        glow = (40 - sun) / 18
        r, g, b = r + (255 - r) * glow * 0.6, g + (214 - g) * glow * 0.6, b + (70 - b) * glow * 0.6
    far_hill = 120 + 14 * math.sin(x / 23.0) + 6 * math.sin(x / 7.0)
    near_hill = 150 + 10 * math.cos(x / 31.0)
    if y > near_hill:
        shade = (y - near_hill) / (HEIGHT - near_hill)
        r, g, b = 60 - 30 * shade, 150 - 60 * shade, 50 - 20 * shade
    elif y > far_hill:
        shade = (y - far_hill) / 40
        r, g, b = 90 + 20 * shade, 130 + 10 * shade, 90 - 20 * shade
    return r, g, b


def shapes(x, y, rgb):
    """The sharp part: a house, a fence, a checkerboard, a diagonal line."""
    if 40 <= x < 100 and 110 <= y < 160:  # house walls, with a window and a door
        rgb = (190, 60, 40)
        if 50 <= x < 66 and 120 <= y < 134:
            rgb = (250, 250, 220)
        if 78 <= x < 92 and 132 <= y < 160:
            rgb = (70, 40, 20)
    if 70 - (y - 80) <= x < 70 + (y - 80) and 80 <= y < 110:  # the roof, a triangle
        rgb = (110, 30, 30)
    if 120 <= x < 236 and 150 <= y < 176 and (x % 6 == 0 or y in (156, 168)):  # fence of one-pixel lines
        rgb = (245, 245, 245)
    if 8 <= x < 40 and 8 <= y < 40 and ((x // 4) + (y // 4)) % 2 == 0:  # checkerboard
        rgb = (20, 20, 20)
    elif 8 <= x < 40 and 8 <= y < 40:
        rgb = (235, 235, 235)
    if abs((x - 110) - (y - 10) * 0.5) < 0.8 and 10 <= y < 80:  # a thin diagonal
        rgb = (30, 30, 90)
    return rgb


def pixels():
    random = Random(20240601)
    rows = []
    for y in range(HEIGHT):
        row = bytearray()
        for x in range(WIDTH):
            r, g, b = shapes(x, y, scene(x, y))
            noise = random.uniform(-6, 6)
            speck = random.next() % 400
            if speck == 0:
                r = g = b = 255
            elif speck == 1:
                r = g = b = 0
            else:
                r, g, b = r + noise, g + noise, b + noise
            row += bytes((clamp(r), clamp(g), clamp(b)))
        rows.append(bytes(row))
    return rows


def png(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)  # 8-bit RGB, not interlaced
    raw = b"".join(b"\x00" + row for row in rows)  # filter type 0 on every row
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "sample.png")
    with open(out, "wb") as f:
        f.write(png(pixels()))


if __name__ == "__main__":
    main()
