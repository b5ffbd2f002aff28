#!/usr/bin/env python3
"""Lays out the release from a built release tree and packs it (scripts/release.sh calls it).

   release-pack.py BIN_DIR OUT_DIR VERSION COMMIT COMMIT_TIME GUIDE

Writes OUT_DIR/selvat-VERSION-win32/ and OUT_DIR/selvat-VERSION-win32.zip and prints the
archive's path. The bytes depend on the built files, the guide and the commit alone: files and
archive entries in one order (by path), every time the commit's time (UTC), fixed attributes.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
PE_VERSION = os.path.join(HERE, "..", "tests", "stack", "pe-version.py")

# What the release holds: (folder, file, role). Nothing else of the build tree goes in.
FILES = [
    ("server", "slvstart.exe", "server"),
    ("server", "SlvSwitch.exe", "server"),
    ("server", "selvat.fll", "server"),
    ("server", "Selvat.dll", "server"),
    ("server", "slvscrd.dll", "server"),
    ("tools", "slvdeploy.exe", "tool"),
    ("tools", "slvcheck.exe", "tool"),
    ("tools", "slvcard.exe", "tool"),
]
GUIDE = "INSTALL-RU.txt"
# For the suite's programmers: every function and export, and where this build deliberately
# behaves otherwise than before (Markdown, UTF-8, as in the source tree).
DOCS = ["docs/differences.md", "docs/reference.md"]
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MANIFEST = "MANIFEST.txt"
SUMS = "SHA256SUMS"


def fail(msg):
    sys.stderr.write("release: %s\n" % msg)
    sys.exit(1)


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 16), b""):
            h.update(chunk)
    return h.hexdigest()


def pe_version(path):
    """The file version and the FileVersion text of a PE file's version resource."""
    out = subprocess.run([sys.executable, PE_VERSION, path, "--print"], capture_output=True,
                         text=True)
    if out.returncode != 0:
        fail("%s: no version resource: %s" % (path, out.stdout.strip()))
    fixed = text = None
    for line in out.stdout.splitlines():
        if line.startswith("version "):
            fixed = line.split()[1].rstrip(",")
        elif line.strip().startswith("FileVersion:"):
            text = line.split(":", 1)[1].strip()
    return fixed, text


def guide_bytes(src):
    """The guide as Notepad on a Russian Windows reads it: Windows-1251, CRLF."""
    with open(src, encoding="utf-8") as f:
        text = f.read()
    text = text.replace("\r\n", "\n").replace("\n", "\r\n")
    try:
        return text.encode("cp1251")
    except UnicodeEncodeError as e:
        fail("%s: a character Windows-1251 lacks: %r" % (src, text[e.start:e.end]))


def main():
    if len(sys.argv) != 7:
        fail("usage: release-pack.py BIN_DIR OUT_DIR VERSION COMMIT COMMIT_TIME GUIDE")
    bin_dir, out_dir, version, commit, commit_time, guide = sys.argv[1:]
    stamp = int(commit_time) // 2 * 2  # the archive keeps even seconds only
    file_version = version + ".0"
    want_text = "%s (%s)" % (file_version, commit)
    name = "selvat-%s-win32" % version
    top = os.path.join(out_dir, name)
    archive = top + ".zip"

    os.makedirs(out_dir, exist_ok=True)
    shutil.rmtree(top, ignore_errors=True)
    for sub in ("docs", "server", "tools"):
        os.makedirs(os.path.join(top, sub))

    rows = []  # (relative path, role, version)
    for folder, fname, role in FILES:
        src = os.path.join(bin_dir, fname)
        if not os.path.isfile(src):
            fail("%s is missing from the build" % src)
        rel = folder + "/" + fname
        shutil.copyfile(src, os.path.join(top, rel))
        fixed, text = pe_version(src)
        if fixed != file_version or text != want_text:
            fail("%s carries version %s (%s), the release is %s" % (fname, fixed, text, want_text))
        rows.append((rel, role, fixed))
    with open(os.path.join(top, GUIDE), "wb") as f:
        f.write(guide_bytes(guide))
    rows.append((GUIDE, "doc", "-"))
    for rel in DOCS:
        shutil.copyfile(os.path.join(SOURCE, rel), os.path.join(top, rel))
        rows.append((rel, "doc", "-"))
    rows.sort()

    lines = ["# Selvat %s: path\trole\tversion\tSHA-256" % want_text]
    for rel, role, ver in rows:
        lines.append("\t".join((rel, role, ver, sha256(os.path.join(top, rel)))))
    with open(os.path.join(top, MANIFEST), "wb") as f:
        f.write("".join(l + "\r\n" for l in lines).encode("ascii"))

    listed = sorted([r[0] for r in rows] + [MANIFEST])
    with open(os.path.join(top, SUMS), "wb") as f:
        f.write("".join("%s  %s\n" % (sha256(os.path.join(top, rel)), rel)
                        for rel in listed).encode("ascii"))

    every = sorted(listed + [SUMS])
    for rel in every + ["docs", "server", "tools", ""]:
        p = os.path.join(top, rel)
        os.chmod(p, 0o755 if os.path.isdir(p) else 0o644)
        os.utime(p, (stamp, stamp))

    # The archive: entries by path, the commit's time as the DOS time (UTC) and, for unzip, as
    # the extended timestamp; MS-DOS attributes (archive), deflate at zlib's default level.
    tmp = archive + ".tmp"
    date_time = time.gmtime(stamp)[:6]
    ut = b"UT" + (5).to_bytes(2, "little") + b"\x01" + stamp.to_bytes(4, "little")
    with zipfile.ZipFile(tmp, "w") as z:
        for rel in every:
            info = zipfile.ZipInfo(name + "/" + rel, date_time=date_time)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0
            info.external_attr = 0x20
            info.extra = ut
            with open(os.path.join(top, rel), "rb") as f:
                z.writestr(info, f.read())
    os.chmod(tmp, 0o644)
    os.replace(tmp, archive)
    print(archive)


if __name__ == "__main__":
    main()
