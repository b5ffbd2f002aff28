#!/usr/bin/env bash
# The updater's cost on a workstation that is already up to date: slvstart.exe over 10,000
# unchanged files (7,000 over the seven masks, 2,000 in Reports, 1,000 in STATION) and over
# empty trees, against Wine's own `xcopy /D /Y` over the same trees on the same prefix (the
# platform's copy-if-newer tool) and `rsync -a` natively (for scale). Rounds alternate the
# programs; the medians are reported.
#   bench/launcher-noop.sh [ROUNDS]        (default 9; needs build/win32 built)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=${1:-9}
bin=$root/build/win32/bin
stack=$root/tests/stack
for f in slvstart.exe launcher_probe.exe; do
  [ -f "$bin/$f" ] || { echo "missing $bin/$f: build the win32 tree first" >&2; exit 1; }
done
command -v rsync >/dev/null || { echo "rsync missing: run scripts/setup.sh" >&2; exit 1; }
state=$root/build/win32/bench-wine
work=$root/build/win32/bench-launcher
"$stack/wine-env.sh" start "$state" >/dev/null
. "$stack/wine-common.sh" "$state"
trap '"$stack/wine-env.sh" stop "$state" >/dev/null 2>&1 || true' EXIT

# Server tree S, local tree L (as a workstation holds it after an update), R for rsync.
make_trees() {  # make_trees DIR FILES_PER_MASK REPORTS STATION
  local d=$1 per=$2 reports=$3 station=$4
  rm -rf "$d"
  mkdir -p "$d/S/Reports" "$d/S/STATION" "$d/L"
  cp "$bin/slvstart.exe" "$d/S/Kovalem.exe"
  cp "$bin/launcher_probe.exe" "$d/S/~Kvlm.exe"  # started and ends at once
  python3 - "$d/S" "$per" "$reports" "$station" <<'PY'
import os, sys
s, per, reports, station = sys.argv[1], *map(int, sys.argv[2:])
body = b"x" * 512
for ext in ("exe", "dll", "fll", "ocx", "tlb", "app", "bat"):
    for i in range(per):
        open(os.path.join(s, "f%04d.%s" % (i, ext)), "wb").write(body)
for i in range(reports):
    open(os.path.join(s, "Reports", "r%04d.frx" % i), "wb").write(body)
for i in range(station):
    open(os.path.join(s, "STATION", "s%04d.ini" % i), "wb").write(body)
PY
  # (find, not a glob: an empty folder's glob would make a file named "*", which no Windows
  # call can copy, and the updater would report it as a failed copy on every start)
  find "$d/S" -type f -exec touch -d '2024-01-01 10:00:00' {} +
  # The local tree as an update leaves it: times and sizes kept.
  cp -a "$d/S/." "$d/L/"
  rm -rf "$d/L/STATION" "$d/L/Kovalem.exe"
  cp -a "$d/S/STATION/." "$d/L/"
  cp -a "$d/S" "$d/R"
}

winpath() { echo "Z:${1//\//\\}"; }

# The same passes with xcopy, in one Wine start (a batch file): seven masks, Reports, STATION
# into the root.
xcopy_batch() {  # xcopy_batch DIR: writes DIR/noop.bat, prints its Windows name
  local s l
  s=$(winpath "$1/S") l=$(winpath "$1/L")
  {
    echo "@echo off"
    for m in exe dll fll ocx tlb app bat; do echo "xcopy \"$s\\*.$m\" \"$l\\\" /D /Y /Q >nul"; done
    echo "xcopy \"$s\\Reports\\*.*\" \"$l\\Reports\\\" /D /Y /Q >nul"
    echo "xcopy \"$s\\STATION\\*.*\" \"$l\\\" /D /Y /Q >nul"
  } | sed 's/$/\r/' >"$1/noop.bat"
  winpath "$1/noop.bat"
}

now() { date +%s%N; }
# An up-to-date start copies nothing and starts the program: exit status 0, or the run stops.
run_slvstart() {
  (cd "$1/L" && wine "$1/S/Kovalem.exe" </dev/null >/dev/null 2>&1) ||
    { echo "slvstart.exe in $1: exit status $?" >&2; return 1; }
}
run_xcopy() { (cd "$1/L" && wine cmd /c "$2" </dev/null >/dev/null 2>&1) || true; }  # none found: not 0
run_rsync() { rsync -a "$1/S/" "$1/R/"; }

echo "making trees in $work"
make_trees "$work/big" 1000 2000 1000
make_trees "$work/empty" 0 0 0
big_line=$(xcopy_batch "$work/big")
empty_line=$(xcopy_batch "$work/empty")
before=$(find "$work/big/L" -type f | wc -l)
# One round unmeasured: Wine's caches, xcopy's copy of the one server-only name.
for t in big empty; do
  run_slvstart "$work/$t"
  if [ $t = big ]; then line=$big_line; else line=$empty_line; fi
  run_xcopy "$work/$t" "$line"
  run_rsync "$work/$t"
done
rm -f "$work/big/L/Kovalem.exe" "$work/empty/L/Kovalem.exe"  # what xcopy brought over once
declare -A times
for r in $(seq "$rounds"); do
  for t in big empty; do
    if [ $t = big ]; then line=$big_line; else line=$empty_line; fi
    a=$(now); run_slvstart "$work/$t"; b=$(now)
    run_xcopy "$work/$t" "$line"; c=$(now)
    run_rsync "$work/$t"; d=$(now)
    times[slv_$t]+="$(( (b - a) / 1000 )) "
    times[xcopy_$t]+="$(( (c - b) / 1000 )) "
    times[rsync_$t]+="$(( (d - c) / 1000 )) "
  done
done
after=$(find "$work/big/L" -type f ! -name Kovalem.exe | wc -l)
[ "$before" -eq "$after" ] || echo "warning: the local tree changed ($before -> $after files)"

# Both peers really copy: a server file made newer reaches the local tree.
touch -d '2024-02-01 10:00:00' "$work/big/S/f0000.dll" "$work/big/S/Reports/r0001.frx" "$work/big/S/STATION/s0002.ini"
run_xcopy "$work/big" "$big_line"
touch -d '2024-03-01 10:00:00' "$work/big/S/f0001.dll" "$work/big/S/Reports/r0002.frx" "$work/big/S/STATION/s0003.ini"
run_slvstart "$work/big"
for f in f0000.dll Reports/r0001.frx s0002.ini; do
  [ "$(stat -c %Y "$work/big/L/$f")" = "$(date -d '2024-02-01 10:00:00' +%s)" ] || echo "warning: xcopy did not copy $f"
done
for f in f0001.dll Reports/r0002.frx s0003.ini; do
  [ "$(stat -c %Y "$work/big/L/$f")" = "$(date -d '2024-03-01 10:00:00' +%s)" ] || echo "warning: slvstart did not copy $f"
done

median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
declare -A med
for k in slv_big slv_empty xcopy_big xcopy_empty rsync_big rsync_empty; do
  med[$k]=$(median "${times[$k]}")
done
python3 - "${med[slv_big]}" "${med[slv_empty]}" "${med[xcopy_big]}" "${med[xcopy_empty]}" \
  "${med[rsync_big]}" "${med[rsync_empty]}" "$rounds" <<'PY'
import sys
sb, se, xb, xe, rb, re, rounds = map(int, sys.argv[1:])
s = lambda us: "%.3f s" % (us / 1e6)
print("medians of %d rounds (10,000 unchanged files; empty trees)" % rounds)
print("  slvstart.exe (Wine)     %s   %s   10,000-file part %s" % (s(sb), s(se), s(sb - se)))
print("  xcopy /D /Y  (Wine)     %s   %s   10,000-file part %s" % (s(xb), s(xe), s(xb - xe)))
print("  rsync -a     (native)   %s   %s   10,000-file part %s" % (s(rb), s(re), s(rb - re)))
ratio = lambda a, b: "%.2fx" % (a / b) if b > 0 else "n/a"
print("slvstart / xcopy:  whole run %s, 10,000-file part %s   (goal <= 1.0x)" %
      (ratio(sb, xb), ratio(sb - se, xb - xe)))
print("slvstart / rsync:  whole run %s, 10,000-file part %s" % (ratio(sb, rb), ratio(sb - se, rb - re)))
PY
