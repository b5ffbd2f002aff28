#!/usr/bin/env python3
"""Turns the 32-bit top-down BMP that the window test saves into a PNG (standard library only).
   bmp-to-png.py IN.bmp OUT.png"""
import struct
import sys
import zlib

data = open(sys.argv[1], "rb").read()
offset = struct.unpack_from("<I", data, 10)[0]
width, height = struct.unpack_from("<ii", data, 18)
bits = struct.unpack_from("<H", data, 28)[0]
if bits != 32:
    sys.exit("only 32-bit images")
top_down = height < 0
height = abs(height)
rows = []
for y in range(height):
    src = y if top_down else height - 1 - y
    row = data[offset + src * width * 4: offset + (src + 1) * width * 4]
    rgb = bytearray()
    for x in range(width):
        b, g, r = row[4 * x], row[4 * x + 1], row[4 * x + 2]
        rgb += bytes((r, g, b))
    rows.append(b"\0" + bytes(rgb))


def chunk(kind, payload):
    c = struct.pack(">I", len(payload)) + kind + payload
    return c + struct.pack(">I", zlib.crc32(kind + payload) & 0xFFFFFFFF)


png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
open(sys.argv[2], "wb").write(png)
