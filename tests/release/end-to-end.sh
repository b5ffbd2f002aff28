#!/usr/bin/env bash
# The release from archive to workstation and back, on Wine, as a support engineer uses it:
#   end-to-end.sh ARCHIVE.zip [WIN32_BIN [STATE_DIR]]
# ARCHIVE: scripts/release.sh's archive; WIN32_BIN: the Windows test tree's bin folder (for the
# stand-in suite program, launcher_probe.exe; default build/win32/bin); STATE_DIR: the Wine
# machine's folder (default build/release-test/wine). SELVAT_WINE_MODE picks the Windows
# (tests/stack/wine-common.sh); the test first checks that the programs see that Windows.
#
#  1. The archive unpacked; a server folder with the stand-in programs ~Kvlm.exe and ~Plvrn.exe,
#     the suite's own files and Station.dbf; tools\slvdeploy.exe puts the release in.
#  2. Kovalem.exe started from the server with a workstation folder as working directory: the
#     workstation gets the deliverables and the stand-in program starts there.
#  3. tools\slvcheck.exe --release: all equal; one byte changed in the workstation's Selvat.dll:
#     that file named, status 1.
#  4. A second release (the same with Selvat.dll's bytes changed and its lists rewritten, as a
#     rebuild would give) deployed: the first Selvat.dll kept in SelvatBackup, the workstation
#     takes the new one at its next start; --rollback restores the first byte for byte.
#  5. A damaged release (a byte of server\slvscrd.dll changed, the lists not): refused, status 1,
#     the file named, the server folder unchanged to the byte and the time.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
stack=$root/tests/stack
[ $# -ge 1 ] || { echo "usage: $0 ARCHIVE.zip [WIN32_BIN [STATE_DIR]]" >&2; exit 2; }
zip=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
bin=$(cd "${2:-$root/build/win32/bin}" && pwd) || exit 2
state=${3:-$root/build/release-test/wine}
mkdir -p "$state" && state=$(cd "$state" && pwd)
probe=$bin/launcher_probe.exe
[ -f "$zip" ] || { echo "FAIL: no archive $zip (bash scripts/release.sh builds it)"; exit 1; }
[ -f "$probe" ] || { echo "FAIL: no $probe (the Windows test tree builds it)"; exit 1; }
mode=${SELVAT_WINE_MODE:-win7}

work=$(mktemp -d /tmp/selvat-e2e.XXXXXX) || exit 1
cleanup() {
  "$stack/wine-env.sh" stop "$state" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
"$stack/wine-env.sh" start "$state" >"$work/env.log" 2>&1 || { cat "$work/env.log"; exit 1; }

passes=0 failures=0
check() {  # check NAME WANT GOT
  if [ "$2" == "$3" ]; then
    passes=$((passes + 1))
  else
    echo "FAIL: $1: want [$2] got [$3]"
    failures=$((failures + 1))
  fi
}
winpath() { echo "Z:${1//\//\\}"; }
# run DIR PROGRAM ARGS...: a Windows program with DIR as working directory; output in $out
# (UTF-8, no CR), status in $rc
run() {
  local dir=$1
  shift
  out=$(cd "$dir" && "$stack/wine-run.sh" "$state" "$@" 2>&1; echo "status=$?")
  rc=${out##*status=}
  out=$(tr -d '\r' <<<"${out%status=*}")
}
sum() { sha256sum <"$1" | cut -d' ' -f1; }
# Every file of a folder with its SHA-256, size and last-write time (whole seconds), by path.
snapshot() { (cd "$1" && find . -type f -printf '%P %s %TY%Tm%Td%TH%TM%TS\n' | LC_ALL=C sort | while read -r p s t; do echo "$p $s ${t%.*} $(sum "$p")"; done); }

# 1. The archive unpacked and deployed into a server folder.
(cd "$work" && unzip -q "$zip") || { echo "FAIL: unzip $zip"; exit 1; }
rel=$(ls -d "$work"/selvat-*-win32)
name=$(basename "$rel")
S=$work/site/server L=$work/site/workstation
mkdir -p "$S/Reports" "$S/STATION" "$L"
cp "$probe" "$S/~Kvlm.exe"
cp "$probe" "$S/~Plvrn.exe"
echo "the suite's library" >"$S/suite.dll"
echo "the server's table" >"$S/Station.dbf"
echo "report form" >"$S/Reports/visit.frx"
echo "the workstation's table" >"$L/Station.dbf"
suite_before=$(snapshot "$S" | grep -E '^(~Kvlm.exe|~Plvrn.exe|suite.dll|Station.dbf|Reports/visit.frx) ')

run "$rel/tools" "$rel/tools/slvdeploy.exe" "$(winpath "$S")"
first_deploy=$(date +%s)
check "deploy: status" 0 "$rc"
for f in slvstart.exe SlvSwitch.exe selvat.fll Selvat.dll slvscrd.dll; do
  check "deploy: server $f is the release's" "$(sum "$rel/server/$f")" "$(sum "$S/$f" 2>/dev/null)"
done
for f in Kovalem.exe Pelvorin.exe; do
  check "deploy: server $f is the updater" "$(sum "$rel/server/slvstart.exe")" "$(sum "$S/$f" 2>/dev/null)"
done
check "deploy: the files of the server folder" \
  "Kovalem.exe Pelvorin.exe Reports/visit.frx Selvat.dll SlvSwitch.exe Station.dbf selvat.fll slvscrd.dll slvstart.exe suite.dll ~Kvlm.exe ~Plvrn.exe " \
  "$(cd "$S" && find . -type f -not -path './SelvatBackup/*' -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')"
check "deploy: the suite's own files untouched" "$suite_before" \
  "$(snapshot "$S" | grep -E '^(~Kvlm.exe|~Plvrn.exe|suite.dll|Station.dbf|Reports/visit.frx) ')"

# 2. Kovalem.exe started from the server in the workstation's folder.
export SELVAT_PROBE_RECORD
SELVAT_PROBE_RECORD=$(winpath "$work/probe.txt")
start_from_server() {
  rm -f "$work/probe.txt"
  (cd "$L" && "$stack/wine-run.sh" "$state" "$(winpath "$S")\\Kovalem.exe" >/dev/null 2>&1)
  for _ in $(seq 100); do [ -f "$work/probe.txt" ] && break; sleep 0.05; done
}
start_from_server
check "workstation: the program started" "module=$(winpath "$L")\\~Kvlm.exe" "$(grep '^module=' "$work/probe.txt" 2>/dev/null)"
check "workstation: in its folder" "cwd=$(winpath "$L")" "$(grep '^cwd=' "$work/probe.txt" 2>/dev/null)"
for f in SlvSwitch.exe selvat.fll Selvat.dll slvscrd.dll; do
  check "workstation: $f is the release's" "$(sum "$rel/server/$f")" "$(sum "$L/$f" 2>/dev/null)"
done
for f in slvstart.exe Kovalem.exe Pelvorin.exe; do
  check "workstation: no $f" no "$([ -e "$L/$f" ] && echo yes || echo no)"
done
check "workstation: its own Station.dbf" "the workstation's table" "$(cat "$L/Station.dbf")"

# 3. The workstation and the server against the release.
release_check() { run "$L" "$rel/tools/slvcheck.exe" --release "$(winpath "$rel")" --local "$(winpath "$L")" --server "$(winpath "$S")"; }
release_check
# The Windows of the mode, as slvcheck reports it (the real version, as ntdll tells it).
system=$(sed -n 's/^ *Система *: //p' <<<"$out")
case $mode in
  winxp) want_system='Windows 5.1 build 2600 (Service Pack 3)' ;;
  win10-64) want_system='Windows 10.0 build 18362' ;;
  *) want_system='Windows 6.1 build 7601 (Service Pack 1)' ;;
esac
check "the Windows of mode $mode" "$want_system" "$system"
prefix=$(. "$stack/wine-common.sh" "$state" && echo "$WINEPREFIX")
check "a 64-bit prefix in mode $mode" "$([ "${mode%-64}" != "$mode" ] && echo yes || echo no)" \
  "$([ -d "$prefix/drive_c/windows/syswow64" ] && echo yes || echo no)"
check "slvcheck --release: status" 0 "$rc"
# (The test machine is a Russian system: slvcheck's report reads Russian.)
check "slvcheck --release: result" "Итог: неполадок не найдено" "$(grep '^Итог' <<<"$out")"
check "slvcheck --release: files the same" 11 "$(grep -c ': как в выпуске' <<<"$out")"
cp -p "$L/Selvat.dll" "$work/Selvat.dll.good"
# one byte of the file's middle, turned
python3 - "$L/Selvat.dll" <<'PY'
import sys
p = sys.argv[1]
b = bytearray(open(p, "rb").read())
b[len(b) // 2] ^= 0x01
open(p, "wb").write(b)
PY
release_check
check "slvcheck --release, a byte of Selvat.dll changed: status" 1 "$rc"
check "slvcheck --release, a byte of Selvat.dll changed: the problem" "Итог: 1 неполадка" "$(grep '^Итог' <<<"$out")"
check "slvcheck --release, a byte of Selvat.dll changed: the problem names it" 1 \
  "$(grep -c '^ *- Selvat.dll в папке рабочего места отличается от выпуска' <<<"$out")"
check "slvcheck --release, a byte of Selvat.dll changed: nothing else named" 10 "$(grep -c ': как в выпуске' <<<"$out")"
cp -p "$work/Selvat.dll.good" "$L/Selvat.dll"   # its time too: as the updater left it

# 4. A second release: Selvat.dll's bytes changed (a byte of its last section's padding, so the
# file stays a valid library of the same version), MANIFEST.txt and SHA256SUMS rewritten.
rel2=$work/second/$name
mkdir -p "$work/second" && cp -a "$rel" "$rel2"
python3 - "$rel2" <<'PY'
import hashlib, os, sys
top = sys.argv[1]
p = os.path.join(top, "server", "Selvat.dll")
b = bytearray(open(p, "rb").read())
b[-1] ^= 0x5A
open(p, "wb").write(b)
def sha(rel):
    return hashlib.sha256(open(os.path.join(top, rel), "rb").read()).hexdigest()
man = open(os.path.join(top, "MANIFEST.txt"), "rb").read().decode("ascii").split("\r\n")
man = ["\t".join(l.split("\t")[:3] + [sha("server/Selvat.dll")]) if l.startswith("server/Selvat.dll\t") else l
       for l in man]
open(os.path.join(top, "MANIFEST.txt"), "wb").write("\r\n".join(man).encode("ascii"))
sums = open(os.path.join(top, "SHA256SUMS")).read().splitlines()
sums = ["%s  %s" % (sha(l[66:]), l[66:]) for l in sums]
open(os.path.join(top, "SHA256SUMS"), "w", newline="\n").write("\n".join(sums) + "\n")
PY
check "second release: sha256sum -c" 0 "$(cd "$rel2" && sha256sum --quiet -c SHA256SUMS >/dev/null 2>&1; echo $?)"
first=$(snapshot "$S" | grep -v '^SelvatBackup/')
# The updater compares times in whole seconds, and slvdeploy gives a file the time of the deploy:
# a second deploy within the second of the first would leave a file of the same size and time.
while [ "$(date +%s)" -le $((first_deploy + 1)) ]; do sleep 0.2; done
run "$rel2/tools" "$rel2/tools/slvdeploy.exe" "$(winpath "$S")"
check "second deploy: status" 0 "$rc"
check "second deploy: server Selvat.dll is the second's" "$(sum "$rel2/server/Selvat.dll")" "$(sum "$S/Selvat.dll")"
kept=$(cd "$S/SelvatBackup" 2>/dev/null && find . -type f -name Selvat.dll -printf '%P\n')
check "second deploy: one Selvat.dll kept in SelvatBackup" 1 "$(grep -c . <<<"$kept")"
check "second deploy: the kept Selvat.dll is the first's" "$(sum "$rel/server/Selvat.dll")" \
  "$(sum "$S/SelvatBackup/$(head -1 <<<"$kept")" 2>/dev/null)"
for f in slvstart.exe SlvSwitch.exe selvat.fll slvscrd.dll Kovalem.exe Pelvorin.exe; do
  check "second deploy: $f left as it was" "$(grep "^$f " <<<"$first")" "$(snapshot "$S" | grep "^$f ")"
done
start_from_server
check "workstation after the second deploy: the program started" "cwd=$(winpath "$L")" "$(grep '^cwd=' "$work/probe.txt" 2>/dev/null)"
check "workstation after the second deploy: the second Selvat.dll" "$(sum "$rel2/server/Selvat.dll")" "$(sum "$L/Selvat.dll")"

run "$rel2/tools" "$rel2/tools/slvdeploy.exe" "$(winpath "$S")" --rollback
check "rollback: status" 0 "$rc"
for f in slvstart.exe SlvSwitch.exe selvat.fll Selvat.dll slvscrd.dll Kovalem.exe Pelvorin.exe; do
  check "rollback: server $f is the first release's, byte for byte" \
    "$(grep "^$f " <<<"$first" | cut -d' ' -f2,4)" "$(snapshot "$S" | grep "^$f " | cut -d' ' -f2,4)"
done
check "rollback: no temporary file left" "" "$(cd "$S" && find . -maxdepth 1 -type f -printf '%P\n' | grep -vxE 'Kovalem.exe|Pelvorin.exe|Selvat.dll|SlvSwitch.exe|Station.dbf|selvat.fll|slvscrd.dll|slvstart.exe|suite.dll|~Kvlm.exe|~Plvrn.exe')"

# 5. A damaged release: refused, the server folder unchanged.
rel3=$work/damaged/$name
mkdir -p "$work/damaged" && cp -a "$rel" "$rel3"
printf '\x01' | dd of="$rel3/server/slvscrd.dll" bs=1 seek=4096 conv=notrunc status=none
before=$(snapshot "$S")
run "$rel3/tools" "$rel3/tools/slvdeploy.exe" "$(winpath "$S")"
check "damaged release: status" 1 "$rc"
check "damaged release: slvscrd.dll named" yes "$(grep -q 'slvscrd.dll' <<<"$out" && echo yes || echo no)"
check "damaged release: the server folder unchanged" "$before" "$(snapshot "$S")"
run "$rel3/tools" "$rel3/tools/slvdeploy.exe" "$(winpath "$S")" --dry-run
check "damaged release, dry run: status" 1 "$rc"

echo "$name end to end on Wine ($mode, $system): $passes passed, $failures failed"
[ $failures -eq 0 ]
