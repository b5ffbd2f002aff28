#!/usr/bin/env bash
# The workstation launchers on Wine with a sample server tree: slvstart.exe started from the
# server under a suite program's name brings the local folder up to date and starts the local
# copy (a probe program that records how it was started); a second start copies nothing;
# SlvSwitch.exe starts a program with one argument.
#   scripts/demo-launchers.sh         (builds the Windows tree when it is missing)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bin=$root/build/win32/bin
if [ ! -f "$bin/slvstart.exe" ] || [ ! -f "$bin/SlvSwitch.exe" ] || [ ! -f "$bin/launcher_probe.exe" ]; then
  bash scripts/setup.sh
  cmake --preset native >/dev/null && cmake --build --preset native -j "$(nproc)" >/dev/null
  cmake --preset win32 >/dev/null && cmake --build --preset win32 -j "$(nproc)" >/dev/null
fi
state=$root/build/win32/demo-wine
tests/stack/wine-env.sh start "$state" >/dev/null
. tests/stack/wine-common.sh "$state"
trap 'tests/stack/wine-env.sh stop "$state" >/dev/null 2>&1 || true' EXIT

demo=$root/build/win32/demo-launchers
rm -rf "$demo"
S=$demo/server L=$demo/workstation
mkdir -p "$S/Reports/old" "$S/STATION" "$L"
cp "$bin/slvstart.exe" "$S/Kovalem.exe"    # the updater under a program's name
cp "$bin/slvstart.exe" "$S/Pelvorin.exe"
cp "$bin/launcher_probe.exe" "$S/~Kvlm.exe" # the program itself, under its local name
echo "library" >"$S/suite.dll"
echo "api library" >"$S/selvat.fll"
echo "@echo off" >"$S/start.bat"
echo "not copied" >"$S/readme.txt"
echo "report form" >"$S/Reports/visit.frx"
echo "server table" >"$S/Reports/Station.dbf"
echo "old form" >"$S/Reports/old/visit.frx"
echo "[station]" >"$S/STATION/station.ini"
echo "server table" >"$S/STATION/Station.dbf"
echo "the workstation's table" >"$L/Station.dbf"
winpath() { echo "Z:${1//\//\\}"; }
export SELVAT_PROBE_RECORD
SELVAT_PROBE_RECORD=$(winpath "$demo/probe.txt")

show_tree() { (cd "$1" && find . -mindepth 1 | sort | sed 's/^\.\//    /'); }
echo "server folder $S:"
show_tree "$S"
echo "workstation folder $L before:"
show_tree "$L"

echo "the workstation check's dry run of the updater (slvcheck.exe --server, nothing copied):"
(cd "$L" && wine "$bin/slvcheck.exe" --server "$(winpath "$S")" --as Kovalem.exe </dev/null | tr -d '\r' \
  | sed -n '/^Updater dry run/,/^Result/p' | sed '$d') || true  # (its card checks fail here: no card service)

start=$(date +%s%N)
(cd "$L" && wine "$S/Kovalem.exe" extra arguments </dev/null >/dev/null 2>&1)
code=$?
end=$(date +%s%N)
echo
echo "slvstart.exe started as Kovalem.exe, exit code $code, $(( (end - start) / 1000000 )) ms"
echo "workstation folder after:"
show_tree "$L"
for _ in $(seq 100); do [ -f "$demo/probe.txt" ] && break; sleep 0.05; done
echo "the program it started recorded:"
sed 's/^/    /' "$demo/probe.txt"
rm -f "$demo/probe.txt"

start=$(date +%s%N)
(cd "$L" && wine "$S/Kovalem.exe" </dev/null >/dev/null 2>&1)
end=$(date +%s%N)
echo
echo "second start (nothing changed on the server): $(( (end - start) / 1000000 )) ms"
for _ in $(seq 100); do [ -f "$demo/probe.txt" ] && break; sleep 0.05; done
rm -f "$demo/probe.txt"

echo
echo "SlvSwitch.exe \"$(winpath "$L")\\~Kvlm.exe\" \"one two\" three:"
(cd "$L" && wine "$bin/SlvSwitch.exe" "$(winpath "$L")\\~Kvlm.exe" "one two" three </dev/null >/dev/null 2>&1)
for _ in $(seq 100); do [ -f "$demo/probe.txt" ] && break; sleep 0.05; done
sed 's/^/    /' "$demo/probe.txt"
