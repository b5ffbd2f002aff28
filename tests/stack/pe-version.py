#!/usr/bin/env python3
"""Finds the version resource of a PE file and checks its fixed and string parts.

   pe-version.py FILE [--file-version A.B.C.D] [--original-name NAME] [--print]
"""
import argparse
import struct
import sys


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def sections(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        fail("no PE signature")
    nsec = struct.unpack_from("<H", data, pe + 6)[0]
    optsize = struct.unpack_from("<H", data, pe + 20)[0]
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    dd = opt + (96 if magic == 0x10B else 112)
    rsrc_rva, rsrc_size = struct.unpack_from("<II", data, dd + 2 * 8)
    secs = []
    for i in range(nsec):
        s = pe + 24 + optsize + 40 * i
        vsize, va, rawsize, raw = struct.unpack_from("<IIII", data, s + 8)
        secs.append((va, max(vsize, rawsize), raw))
    return rsrc_rva, rsrc_size, secs


def rva_to_off(secs, rva):
    for va, size, raw in secs:
        if va <= rva < va + size:
            return raw + rva - va
    fail("RVA 0x%x in no section" % rva)


def find_version(data):
    rva, size, secs = sections(data)
    if not rva:
        fail("no resource directory")
    base = rva_to_off(secs, rva)

    def entries(off):
        named, ids = struct.unpack_from("<HH", data, off + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, off + 16 + 8 * i)
            yield name, target

    for name, target in entries(base):
        if name == 16 and target & 0x80000000:  # RT_VERSION
            level2 = base + (target & 0x7FFFFFFF)
            for _, t2 in entries(level2):
                level3 = base + (t2 & 0x7FFFFFFF)
                for lang, t3 in entries(level3):
                    drva, dsize = struct.unpack_from("<II", data, base + t3)
                    off = rva_to_off(secs, drva)
                    return lang, data[off:off + dsize]
    fail("no version resource")


def parse_block(blob, off):
    length, vlen, vtype = struct.unpack_from("<HHH", blob, off)
    end = off + length
    p = off + 6
    key_end = p
    while blob[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = blob[p:key_end].decode("utf-16-le")
    p = (key_end + 2 + 3) & ~3
    value = blob[p:p + (vlen * 2 if vtype == 1 else vlen)]
    p = (p + len(value) + 3) & ~3
    children = []
    while p < end:
        child = parse_block(blob, p)
        children.append(child)
        p = (p + child[3] + 3) & ~3
    return key, vtype, value, length, children


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("file")
    ap.add_argument("--file-version")
    ap.add_argument("--original-name")
    ap.add_argument("--print", action="store_true")
    a = ap.parse_args()
    data = open(a.file, "rb").read()
    lang, blob = find_version(data)
    key, _, fixed, _, children = parse_block(blob, 0)
    if key != "VS_VERSION_INFO" or len(fixed) < 52:
        fail("malformed VS_VERSION_INFO")
    sig, _, ms, ls = struct.unpack_from("<IIII", fixed, 0)
    if sig != 0xFEEF04BD:
        fail("no VS_FIXEDFILEINFO signature")
    version = "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    strings = {}
    translation = None
    for ck, _, cv, _, cc in children:
        if ck == "StringFileInfo":
            for table in cc:
                if table[0].upper() != "041904E3":
                    fail("string table %s, want 041904E3" % table[0])
                for sk, _, sv, _, _ in table[4]:
                    strings[sk] = sv.decode("utf-16-le").rstrip("\0")
        elif ck == "VarFileInfo":
            for vk, _, vv, _, _ in cc:
                if vk == "Translation":
                    translation = struct.unpack_from("<HH", vv, 0)
    problems = []
    if lang != 0x0419:
        problems.append("resource language 0x%04x, want 0x0419" % lang)
    if translation != (0x0419, 1251):
        problems.append("translation %s, want (0x0419, 1251)" % (translation,))
    if a.file_version and version != a.file_version:
        problems.append("file version %s, want %s" % (version, a.file_version))
    for k in ("CompanyName", "ProductName", "FileDescription", "FileVersion", "ProductVersion",
              "OriginalFilename"):
        if not strings.get(k):
            problems.append("no " + k)
    if strings.get("CompanyName") not in (None, "Selvat") or strings.get("ProductName") not in (None, "Selvat"):
        problems.append("company/product %s/%s" % (strings.get("CompanyName"), strings.get("ProductName")))
    if a.original_name and strings.get("OriginalFilename") != a.original_name:
        problems.append("original name %s, want %s" % (strings.get("OriginalFilename"), a.original_name))
    if a.print or problems:
        print("version %s, language 0x%04x" % (version, lang))
        for k in sorted(strings):
            print("  %s: %s" % (k, strings[k]))
    if problems:
        for p in problems:
            print("FAIL: " + p)
        sys.exit(1)
    print("ok: %s version %s (%s)" % (a.file, version, strings.get("FileVersion")))


if __name__ == "__main__":
    main()
