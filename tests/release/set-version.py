#!/usr/bin/env python3
"""Gives a built PE file another version A.B.C.D in place (the fixed file info and the
"A.B.C.D (" strings of its version resource), as a build of another version would: for tests
of a release older or newer than the one installed.
   set-version.py FILE A.B.C.D"""
import struct
import sys

path, version = sys.argv[1], sys.argv[2]
parts = [int(p) for p in version.split(".")]
data = bytearray(open(path, "rb").read())
at = data.find(struct.pack("<I", 0xFEEF04BD))
if at < 0:
    sys.exit(f"set-version.py: {path} has no version resource")
old = struct.unpack_from("<IIII", data, at + 8)
ms, ls = (parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3]
struct.pack_into("<IIII", data, at + 8, ms, ls, ms, ls)
old_text = "%d.%d.%d.%d (" % (old[0] >> 16, old[0] & 0xFFFF, old[1] >> 16, old[1] & 0xFFFF)
new_text = version + " ("
if len(old_text) != len(new_text):
    sys.exit("set-version.py: the version text must keep its length")
data = data.replace(old_text.encode("utf-16-le"), new_text.encode("utf-16-le"))
open(path, "wb").write(bytes(data))
