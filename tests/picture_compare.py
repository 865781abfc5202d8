#!/usr/bin/env python3
"""Compares two pictures of the same job drawn by kerfline-cli preview on two systems, whose
fonts differ: the same size, the same path, and a legend of text in both. Prints what it
measured; exits 1 when they differ.
usage: picture_compare.py LINUX.png OTHER.png"""
import struct
import sys
import zlib


def decode(path):
    """(width, height, rows of (r, g, b)) of an 8-bit, non-interlaced RGB or RGBA PNG."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        sys.exit(f"{path}: a PNG of a kind this does not read")
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = previous[i]
            c = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def legend_top(rows):
    """The first row of the band at the bottom whose colour is the band's own."""
    band = rows[-1][-1]
    y = len(rows) - 1
    while y > 0 and rows[y - 1][-1] == band:
        y -= 1
    return y


def ink(rows, top):
    """Pixels of the band unlike its background: its text, antialiased or not, and its keys."""
    band = rows[-1][-1]
    return sum(1 for row in rows[top:] for p in row if max(abs(a - b) for a, b in zip(p, band)) > 64)


def path(rows, top):
    """The path's pixels above the legend (coloured: the grey axes are not), and their bounds."""
    xs, ys = [], []
    for y in range(top):
        for x, p in enumerate(rows[y]):
            if max(p) - min(p) > 60:
                xs.append(x)
                ys.append(y)
    return len(xs), (min(xs), min(ys), max(xs), max(ys)) if xs else None


lw, lh, lin = decode(sys.argv[1])
ow, oh, other = decode(sys.argv[2])
problems = []
if (lw, lh) != (ow, oh):
    problems.append(f"sizes differ: {lw}x{lh} and {ow}x{oh}")
else:
    ltop, otop = legend_top(lin), legend_top(other)
    lin_ink, other_ink = ink(lin, ltop), ink(other, otop)
    lin_path, lin_box = path(lin, ltop)
    other_path, other_box = path(other, otop)
    print(f"legend from row {ltop} and {otop}, its ink {lin_ink} and {other_ink} pixels; "
          f"the path {lin_path} and {other_path} pixels within {lin_box} and {other_box}")
    # Fonts differ: the legend's letters and height may, a little; the path may move with it.
    if not lin_ink / 2.5 <= other_ink <= lin_ink * 2.5 or abs(ltop - otop) > 8:
        problems.append("the legend is not drawn as on Linux")
    if (other_box is None or lin_box is None or abs(other_path - lin_path) > lin_path // 20 or
            max(abs(a - b) for a, b in zip(lin_box, other_box)) > 4):
        problems.append("the path is not drawn as on Linux")
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
