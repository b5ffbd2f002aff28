#!/usr/bin/env python3
"""Turns a 24-bit uncompressed BMP (as slvutil --shot and the dialog tests save them) into a PNG.
   bmp2png.py IN.bmp OUT.png"""
import struct
import sys
import zlib


def main(src, dst):
    data = open(src, 'rb').read()
    if data[:2] != b'BM':
        sys.exit(f'{src}: not a BMP file')
    offset, = struct.unpack_from('<I', data, 10)
    width, height, planes, bits, compression = struct.unpack_from('<iiHHI', data, 18)
    if bits != 24 or compression != 0:
        sys.exit(f'{src}: {bits} bits, compression {compression}; only 24-bit uncompressed')
    stride = (width * 3 + 3) & ~3
    rows = range(height - 1, -1, -1) if height > 0 else range(-height)
    raw = bytearray()
    for y in rows:
        line = data[offset + y * stride: offset + y * stride + width * 3]
        raw.append(0)  # no filter
        for x in range(0, len(line), 3):
            b, g, r = line[x:x + 3]
            raw += bytes((r, g, b))

    def chunk(kind, body):
        return (struct.pack('>I', len(body)) + kind + body +
                struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF))

    png = b'\x89PNG\r\n\x1a\n'
    png += chunk(b'IHDR', struct.pack('>IIBBBBB', width, abs(height), 8, 2, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(bytes(raw), 9))
    png += chunk(b'IEND', b'')
    open(dst, 'wb').write(png)


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
