#!/usr/bin/env bash
# Lays out a release tree from a Windows build's bin folder, as the release holds it:
#   OUT/server/   the five deliverables
#   OUT/tools/    slvdeploy.exe, slvcheck.exe, slvcard.exe
#   OUT/guide.txt a stand-in for the guide
#   OUT/MANIFEST.txt  "#" header, then path TAB role TAB version TAB sha256, CRLF
#   OUT/SHA256SUMS    sha256sum's format over every file but itself, sorted by path
#   make-release-tree.sh BIN_DIR OUT_DIR
set -euo pipefail
bin=$1 out=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out"
mkdir -p "$out/server" "$out/tools"
for f in slvstart.exe SlvSwitch.exe selvat.fll Selvat.dll slvscrd.dll; do cp "$bin/$f" "$out/server/"; done
for f in slvdeploy.exe slvcheck.exe slvcard.exe; do cp "$bin/$f" "$out/tools/"; done
printf 'Stand-in for the guide.\r\n' >"$out/guide.txt"
version() {  # the fixed file version of a PE file, "-" without one
  python3 "$here/../stack/pe-version.py" "$1" --print 2>/dev/null | sed -n 's/^version \([0-9.]*\),.*/\1/p' | head -1 | grep . || echo -
}
{
  printf '# path\trole\tversion\tsha256\r\n'
  (cd "$out" && find server tools guide.txt -type f | LC_ALL=C sort) | while read -r p; do
    case $p in server/*) role=server ;; tools/*) role=tool ;; *) role=doc ;; esac
    v=-
    case $p in *.exe|*.dll|*.fll) v=$(version "$out/$p") ;; esac
    printf '%s\t%s\t%s\t%s\r\n' "$p" "$role" "$v" "$(sha256sum "$out/$p" | cut -c1-64)"
  done
} >"$out/MANIFEST.txt"
(cd "$out" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort | xargs sha256sum) >"$out/SHA256SUMS"
