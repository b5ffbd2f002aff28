#!/usr/bin/env python3
"""The font files of the updater's table, made from fonts-wine files with the family renamed:
   make-test-fonts.py OUT_DIR
TrueType rows: tahoma.ttf with a new name table; font-resource rows: a .fon whose face name is
overwritten in place (the new name padded with zeros to the old one's length)."""
import os
import struct
import sys

SRC = "/usr/share/wine/fonts"
TRUETYPE = [("Arial QVI", "AriQvi.ttf"), ("Courier QVI", "CouQvi.ttf"), ("Times QVI", "TimQvi.ttf"),
            ("Kestow BC Wide", "KBC_wide.ttf"), ("Kestow BC Lite Wide", "KBCLW.ttf")]
RESOURCE = [("QVISerif", "qviserif.fon"), ("QVISans Serif", "QVISSerf.fon"),
            ("SlvFixed", "SlvFixed.fon"), ("SlvCourS", "SlvCourS.fon"), ("SlvCourL", "SlvCourL.fon"),
            ("SlvTreeS", "SlvTreeS.fon"), ("SlvTreeL", "SlvTreeL.fon")]


def name_table(family):
    strings = {1: family, 2: "Regular", 3: family, 4: family, 6: family.replace(" ", "")}
    records, data = b"", b""
    for name_id in sorted(strings):
        s = strings[name_id].encode("utf-16-be")
        records += struct.pack(">6H", 3, 1, 0x409, name_id, len(s), len(data))
        data += s
    return struct.pack(">3H", 0, len(strings), 6 + len(records)) + records + data


def checksum(b):
    b += b"\0" * (-len(b) % 4)
    return sum(struct.unpack(">%dI" % (len(b) // 4), b)) & 0xFFFFFFFF


def renamed_truetype(src, family):
    font = bytearray(open(src, "rb").read())
    count = struct.unpack_from(">H", font, 4)[0]
    font += b"\0" * (-len(font) % 4)
    table = name_table(family)
    for i in range(count):
        at = 12 + 16 * i
        if font[at:at + 4] == b"name":
            struct.pack_into(">3I", font, at + 4, checksum(table), len(font), len(table))
            return bytes(font + table)
    raise SystemExit("no name table in " + src)


def renamed_resource(src, old, new):
    font = open(src, "rb").read()
    old_z = old.encode() + b"\0"
    new_z = new.encode().ljust(len(old_z), b"\0")
    if len(new) > len(old) or old_z not in font:
        raise SystemExit("cannot rename %s in %s" % (old, src))
    return font.replace(old_z, new_z)


out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for family, name in TRUETYPE:
    open(os.path.join(out, name), "wb").write(renamed_truetype(os.path.join(SRC, "tahoma.ttf"), family))
for family, name in RESOURCE:
    src, old = ("sserife.fon", "MS Sans Serif") if len(family) > 11 else ("smalle.fon", "Small Fonts")
    open(os.path.join(out, name), "wb").write(renamed_resource(os.path.join(SRC, src), old, family))
