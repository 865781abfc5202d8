#!/usr/bin/env python3
"""Packs PNG images into a Windows .ico (each image kept as PNG, as Windows Vista and later
read them). usage: pack-ico.py OUT.ico IMAGE.png... ; --list ICO prints the sizes it holds."""
import struct
import sys


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("not a PNG")
    return struct.unpack(">II", data[16:24])


def pack(out, images):
    pngs = [open(p, "rb").read() for p in images]
    header = struct.pack("<HHH", 0, 1, len(pngs))
    offset = 6 + 16 * len(pngs)
    entries, blobs = b"", b""
    for data in pngs:
        w, h = png_size(data)
        entries += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    open(out, "wb").write(header + entries + blobs)


def sizes(path):
    data = open(path, "rb").read()
    _, kind, count = struct.unpack("<HHH", data[:6])
    for i in range(count):
        w, h = struct.unpack("<BB", data[6 + 16 * i:8 + 16 * i])
        yield w or 256, h or 256


if __name__ == "__main__":
    if sys.argv[1] == "--list":
        print(" ".join(f"{w}x{h}" for w, h in sizes(sys.argv[2])))
    else:
        pack(sys.argv[1], sys.argv[2:])
