#!/usr/bin/env python3
"""The static TLS of a PE32 file, for pe-check.sh.

  pe-tls.py FILE
      prints "dll=0|1 data=N callbacks=K": whether the file is a DLL, the bytes of its TLS
      template (raw data and zero fill) and the number of its TLS callbacks; no TLS directory
      prints data=0 callbacks=0. Exit 2 when the file is no PE32 image this can read.

Windows XP sets up static TLS only for the program and the DLLs loaded with it: a DLL that
LoadLibrary brings in later gets no TLS block of its own, and its TLS index names another
module's slot. Only the run time's own template (mingw-w64's start and end markers, 4 bytes)
is harmless there: nothing reads or writes it. Its callbacks run on XP as well.
"""
import struct
import sys


def tls(path):
    with open(path, "rb") as f:
        d = f.read()
    if d[:2] != b"MZ":
        raise ValueError("no MZ header")
    pe = struct.unpack_from("<I", d, 0x3C)[0]
    if d[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    characteristics = struct.unpack_from("<H", d, pe + 22)[0]
    sections = struct.unpack_from("<H", d, pe + 6)[0]
    optional_size = struct.unpack_from("<H", d, pe + 20)[0]
    opt = pe + 24
    if struct.unpack_from("<H", d, opt)[0] != 0x10B:
        raise ValueError("not PE32")
    base = struct.unpack_from("<I", d, opt + 28)[0]
    directories = struct.unpack_from("<I", d, opt + 92)[0]
    dll = 1 if characteristics & 0x2000 else 0
    if directories <= 9:
        return dll, 0, 0
    rva, size = struct.unpack_from("<II", d, opt + 96 + 9 * 8)
    if rva == 0 or size == 0:
        return dll, 0, 0
    table = []
    for i in range(sections):
        o = opt + optional_size + 40 * i
        virtual_size, va, raw_size, raw = struct.unpack_from("<IIII", d, o + 8)
        table.append((va, max(virtual_size, raw_size), raw))

    def offset(r):
        for va, n, raw in table:
            if va <= r < va + n:
                return raw + r - va
        raise ValueError("address 0x%x in no section" % r)

    start, end, _index, callbacks, zero_fill, _ = struct.unpack_from("<6I", d, offset(rva))
    count = 0
    if callbacks:
        p = offset(callbacks - base)
        while struct.unpack_from("<I", d, p)[0]:
            count += 1
            p += 4
    return dll, end - start + zero_fill, count


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    try:
        dll, data, callbacks = tls(sys.argv[1])
    except (OSError, ValueError, struct.error) as e:
        print("%s: %s" % (sys.argv[1], e), file=sys.stderr)
        sys.exit(2)
    print("dll=%d data=%d callbacks=%d" % (dll, data, callbacks))


if __name__ == "__main__":
    main()
