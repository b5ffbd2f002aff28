#!/usr/bin/env python3
"""Gives built PE files another version of the same length, in place, as a build of that
version would carry it: the fixed file and product versions and the FileVersion and
ProductVersion strings ("A.B.C.D (commit)"). Nothing else of the file changes.

   set-version.py FROM TO FILE...     e.g. set-version.py 1.0.0.0 1.0.1.0 server/*.dll
"""
import struct
import sys


def parts(v):
    p = [int(x) for x in v.split(".")]
    if len(p) != 4:
        sys.exit("a version has four parts: " + v)
    return p


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    old, new = sys.argv[1], sys.argv[2]
    if len(old) != len(new):
        sys.exit("the versions must have the same length")
    o, n = parts(old), parts(new)
    ms = lambda p: (p[0] << 16) | p[1]
    ls = lambda p: (p[2] << 16) | p[3]
    for path in sys.argv[3:]:
        data = bytearray(open(path, "rb").read())
        # The fixed part follows the resource's key (a program may hold the signature itself).
        key = data.find("VS_VERSION_INFO".encode("utf-16-le"))
        at = data.find(struct.pack("<I", 0xFEEF04BD), key) if key >= 0 else -1
        if at < 0:
            sys.exit(path + ": no version resource")
        fixed = list(struct.unpack_from("<IIIIII", data, at))
        if fixed[2:6] != [ms(o), ls(o), ms(o), ls(o)]:
            sys.exit(path + ": not version " + old)
        struct.pack_into("<IIII", data, at + 8, ms(n), ls(n), ms(n), ls(n))
        was = (old + " (").encode("utf-16-le")
        count = data.count(was)
        if count != 2:
            sys.exit("%s: %d version strings, not 2" % (path, count))
        data = data.replace(was, (new + " (").encode("utf-16-le"))
        open(path, "wb").write(bytes(data))


main()
