#!/usr/bin/env python3
"""Draws the Slatewise emblem and writes the window icon and the packaging icons.

The emblem: a blue open book crossed by a rising arrow, on white, fully opaque.
It is drawn once at high resolution and box-filtered down to each size, so the
32 px version keeps its shapes. Standard library only.

Outputs (relative to the repository root):
  shell/core/default_icon_rgba.inc   32x32 RGBA bytes as a C initializer list
  shell/icons/32x32.png, 128x128.png, 128x128@2x.png (256x256)
  shell/icons/icon.icns              PNG entries icp5 (32), ic07 (128), ic08 (256)
  shell/icons/icon.ico               PNG entries 32, 128 and 256
"""
import math
import os
import struct
import sys
import zlib

MASTER = 1024  # drawing size; every output size divides it

WHITE = (255, 255, 255)
BOOK = (0, 122, 255)    # the product blue
ARROW = (0, 58, 140)    # a deeper blue, so the arrow reads against the book

# --- geometry, in units of the icon's side (0..1, y grows downwards) ---------

SPINE_GAP = 0.025
PAGE_OUTER = 0.10
PAGE_TOP, PAGE_BOTTOM, PAGE_SAG = 0.30, 0.70, 0.07
COVER_DEPTH, COVER_OVERHANG = 0.05, 0.03

ARROW_TAIL = (0.12, 0.86)
ARROW_TIP = (0.90, 0.12)
SHAFT_HALF = 0.045
HEAD_LENGTH, HEAD_HALF = 0.24, 0.14
HALO = 0.035  # white outline that separates the arrow from the book


def page_edges(x):
    """Top and bottom of the pages at x: they sag towards the spine."""
    t = abs(x - 0.5) / (0.5 - PAGE_OUTER)
    sag = PAGE_SAG * (1.0 - t) ** 2
    return PAGE_TOP + sag, PAGE_BOTTOM + sag


def in_book(x, y):
    dx = abs(x - 0.5)
    if dx > 0.5 - PAGE_OUTER + COVER_OVERHANG:
        return False
    top, bottom = page_edges(min(max(x, PAGE_OUTER), 1 - PAGE_OUTER))
    if dx <= 0.5 - PAGE_OUTER and dx >= SPINE_GAP and top <= y <= bottom:
        return True
    # the cover: a band under the pages, unbroken across the spine
    cover_top = bottom + 0.015
    return cover_top <= y <= cover_top + COVER_DEPTH


def arrow_frame():
    ux, uy = ARROW_TIP[0] - ARROW_TAIL[0], ARROW_TIP[1] - ARROW_TAIL[1]
    length = math.hypot(ux, uy)
    return (ux / length, uy / length), length


(DIR_X, DIR_Y), ARROW_LENGTH = arrow_frame()


def arrow_distance(x, y):
    """Signed-ish distance outside the arrow (0 inside), for shape and halo."""
    # along and across the arrow's axis, measured from the tail
    rx, ry = x - ARROW_TAIL[0], y - ARROW_TAIL[1]
    along = rx * DIR_X + ry * DIR_Y
    across = abs(-rx * DIR_Y + ry * DIR_X)
    head_start = ARROW_LENGTH - HEAD_LENGTH
    # shaft: a round-tailed bar from the tail to the head's base
    a = min(max(along, 0.0), head_start)
    shaft = max(math.hypot(along - a, across) - SHAFT_HALF, 0.0)
    # head: the triangle base..tip; distance as the worst of its three half-planes
    back = head_start - along
    slope = math.hypot(HEAD_LENGTH, HEAD_HALF)
    side = (across * HEAD_LENGTH - (ARROW_LENGTH - along) * HEAD_HALF) / slope
    head = max(back, side, 0.0)
    return min(shaft, head)


def colour_at(x, y):
    d = arrow_distance(x, y)
    if d <= 0.0:
        return ARROW
    if d <= HALO:
        return WHITE
    return BOOK if in_book(x, y) else WHITE


def draw_master(size):
    pixels = []
    for row in range(size):
        y = (row + 0.5) / size
        pixels.append([colour_at((col + 0.5) / size, y) for col in range(size)])
    return pixels


def downsample(master, size):
    """Box filter: every output pixel is the mean of a square of master pixels."""
    step = len(master) // size
    area = step * step
    out = bytearray()
    for row in range(size):
        rows = master[row * step:(row + 1) * step]
        for col in range(size):
            r = g = b = 0
            for line in rows:
                for pr, pg, pb in line[col * step:(col + 1) * step]:
                    r += pr
                    g += pg
                    b += pb
            out += bytes(((r + area // 2) // area, (g + area // 2) // area,
                          (b + area // 2) // area, 255))
    return bytes(out)


# --- file formats ------------------------------------------------------------

def png(rgba, size):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    stride = size * 4
    raw = b"".join(b"\x00" + rgba[r * stride:(r + 1) * stride] for r in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def icns(entries):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def ico(images):
    """images: list of (size, png bytes); a size of 256 is written as 0."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    directory, data = b"", b""
    for size, blob in images:
        side = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return header + directory + data


def c_initializer(rgba):
    lines = ["// Generated by scripts/make-icons.py: the 32x32 window icon, RGBA, rows top to bottom."]
    for start in range(0, len(rgba), 16):
        lines.append(", ".join(str(v) for v in rgba[start:start + 16]) + ",")
    return "\n".join(lines) + "\n"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    mode = "w" if isinstance(data, str) else "wb"
    with open(path, mode) as f:
        f.write(data)
    print(path)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if len(sys.argv) > 1:
        root = sys.argv[1]
    master = draw_master(MASTER)
    rgba = {size: downsample(master, size) for size in (32, 128, 256)}
    pngs = {size: png(rgba[size], size) for size in rgba}
    icons = os.path.join(root, "shell", "icons")
    write(os.path.join(icons, "32x32.png"), pngs[32])
    write(os.path.join(icons, "128x128.png"), pngs[128])
    write(os.path.join(icons, "128x128@2x.png"), pngs[256])
    write(os.path.join(icons, "icon.icns"),
          icns([(b"icp5", pngs[32]), (b"ic07", pngs[128]), (b"ic08", pngs[256])]))
    write(os.path.join(icons, "icon.ico"), ico([(32, pngs[32]), (128, pngs[128]), (256, pngs[256])]))
    write(os.path.join(root, "shell", "core", "default_icon_rgba.inc"), c_initializer(rgba[32]))


if __name__ == "__main__":
    main()
