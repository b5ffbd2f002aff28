#!/usr/bin/env python3
"""Width of a text in a TrueType face, from the font file's own tables.

    ttf-width.py FONT.ttf PPEM TEXT

PPEM is the em height in device units (the height a negative CreateFont height asks for), TEXT
UTF-8. Prints `width N` (the sum of each character's advance scaled to PPEM and rounded, as GDI
lays out glyphs on whole device units), `linear X` (the unrounded sum), `height H` (the line
height: the Windows ascent and descent of the OS/2 table, each scaled and rounded) and
`missing M` (how many characters have no glyph; the font's .notdef stands in for them). Reads the
head, hhea, hmtx, OS/2 and cmap tables (a format 4 subtable of the Windows Unicode encoding)
with the standard library alone.
"""
import struct
import sys


def tables(data):
    count = struct.unpack_from(">H", data, 4)[0]
    out = {}
    for i in range(count):
        tag, _, offset, length = struct.unpack_from(">4sIII", data, 12 + 16 * i)
        out[tag.decode("latin-1")] = (offset, length)
    return out


def unicode_map(data, cmap):
    n = struct.unpack_from(">H", data, cmap + 2)[0]
    for i in range(n):
        platform, encoding, offset = struct.unpack_from(">HHI", data, cmap + 4 + 8 * i)
        sub = cmap + offset
        if (platform, encoding) == (3, 1) and struct.unpack_from(">H", data, sub)[0] == 4:
            break
    else:
        raise SystemExit("no format 4 Unicode cmap")
    segs = struct.unpack_from(">H", data, sub + 6)[0] // 2
    ends = struct.unpack_from(">%dH" % segs, data, sub + 14)
    starts = struct.unpack_from(">%dH" % segs, data, sub + 16 + 2 * segs)
    deltas = struct.unpack_from(">%dh" % segs, data, sub + 16 + 4 * segs)
    range_at = sub + 16 + 6 * segs
    offsets = struct.unpack_from(">%dH" % segs, data, range_at)

    def glyph(code):
        for s in range(segs):
            if starts[s] <= code <= ends[s]:
                if offsets[s] == 0:
                    return (code + deltas[s]) & 0xFFFF
                at = range_at + 2 * s + offsets[s] + 2 * (code - starts[s])
                g = struct.unpack_from(">H", data, at)[0]
                return (g + deltas[s]) & 0xFFFF if g else 0
        return 0

    return glyph


def main():
    if len(sys.argv) != 4:
        raise SystemExit("usage: ttf-width.py FONT.ttf PPEM TEXT")
    data = open(sys.argv[1], "rb").read()
    ppem = int(sys.argv[2])
    t = tables(data)
    upem = struct.unpack_from(">H", data, t["head"][0] + 18)[0]
    metrics = struct.unpack_from(">H", data, t["hhea"][0] + 34)[0]
    hmtx = t["hmtx"][0]
    glyph = unicode_map(data, t["cmap"][0])

    def advance(g):
        return struct.unpack_from(">H", data, hmtx + 4 * min(g, metrics - 1))[0]

    width, linear, missing = 0, 0.0, 0
    for ch in sys.argv[3]:
        g = glyph(ord(ch))
        missing += g == 0
        a = advance(g) * ppem / upem
        width += int(a + 0.5)
        linear += a
    os2 = t["OS/2"][0]
    ascent, descent = struct.unpack_from(">HH", data, os2 + 74)
    height = int(ascent * ppem / upem + 0.5) + int(descent * ppem / upem + 0.5)
    print("width %d\nlinear %.2f\nheight %d\nmissing %d" % (width, linear, height, missing))


main()
