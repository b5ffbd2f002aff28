#!/usr/bin/env bash
# The updater's cost on a workstation that is already up to date: slvstart.exe over 10,000
# unchanged files (7,000 over the seven masks, 2,000 in Reports, 1,000 in STATION) and over
# empty trees, against Wine's own `xcopy /D /Y` over the same trees on the same prefix (the
# platform's copy-if-newer tool) and `rsync -a` natively (for scale). Paired the shared way
# (bench/pairs.py): the order of the three turns every round, one ratio per pair, and the tree
# each run left compared with the tree before in every round.
#   bench/launcher-noop.sh [ROUNDS [PER_MASK]]   (default 9 and 1000 files a mask, 10,000 in all;
#                                               needs build/win32 built)
#   BENCH_WINE_STATE: the Wine state folder (default build/win32/bench-wine); BENCH_DIR: where
#   the trees are made (default build/win32)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=${1:-9}
per=${2:-1000}  # files per mask; Reports holds twice as many, STATION as many
files=$((per * 10))
status=0
bin=$root/build/win32/bin
stack=$root/tests/stack
for f in slvstart.exe launcher_probe.exe; do
  [ -f "$bin/$f" ] || { echo "missing $bin/$f: build the win32 tree first" >&2; exit 1; }
done
command -v rsync >/dev/null || { echo "rsync missing: run scripts/setup.sh" >&2; exit 1; }
state=${BENCH_WINE_STATE:-$root/build/win32/bench-wine}
work=${BENCH_DIR:-$root/build/win32}/bench-launcher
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
make_trees "$work/big" "$per" $((2 * per)) "$per"
make_trees "$work/empty" 0 0 0
big_line=$(xcopy_batch "$work/big")
empty_line=$(xcopy_batch "$work/empty")
# What a run leaves: the local tree's names, sizes and times (the one server-only name
# xcopy brings over, the updater's own, aside). Every no-op run must leave it as it was.
tree() { (cd "$1" && find . -type f ! -name Kovalem.exe -printf '%P %s %T@\n' | sort | md5sum | cut -c1-12); }
# One round unmeasured: Wine's caches, xcopy's copy of the one server-only name.
for t in big empty; do
  run_slvstart "$work/$t"
  if [ $t = big ]; then line=$big_line; else line=$empty_line; fi
  run_xcopy "$work/$t" "$line"
  run_rsync "$work/$t"
done
before=$(tree "$work/big/L")
rsync_before=$(tree "$work/big/R")
# The order of the three turns every round (ours first, second, third), on both trees.
pairs=$work/pairs
: >"$pairs.xcopy"; : >"$pairs.part"; : >"$pairs.rsync"
declare -A t
for r in $(seq "$rounds"); do
  case $((r % 3)) in
    1) order="slv xcopy rsync" ;;
    2) order="xcopy rsync slv" ;;
    0) order="rsync slv xcopy" ;;
  esac
  for tr in big empty; do
    if [ $tr = big ]; then line=$big_line; else line=$empty_line; fi
    for p in $order; do
      a=$(now)
      case $p in
        slv) run_slvstart "$work/$tr" ;;
        xcopy) run_xcopy "$work/$tr" "$line" ;;
        rsync) run_rsync "$work/$tr" ;;
      esac
      t[${p}_$tr]=$(( ($(now) - a) / 1000 ))
      if [ $tr = big ]; then
        if [ $p = rsync ]; then t[${p}_tree]=$(tree "$work/big/R"); else t[${p}_tree]=$(tree "$work/big/L"); fi
      fi
    done
  done
  # Each side's result: the tree it left, against the tree before (ours "same" or "changed").
  res() { [ "$1" = "$2" ] && echo same || echo "changed:$1"; }
  slv_res=$(res "${t[slv_tree]}" "$before")
  printf '%s %s %s %s\n' "${t[slv_big]}" "${t[xcopy_big]}" "$slv_res" "$(res "${t[xcopy_tree]}" "$before")" >>"$pairs.xcopy"
  printf '%s %s %s %s\n' "$((t[slv_big] - t[slv_empty]))" "$((t[xcopy_big] - t[xcopy_empty]))" "$slv_res" \
    "$(res "${t[xcopy_tree]}" "$before")" >>"$pairs.part"
  printf '%s %s %s %s\n' "${t[slv_big]}" "${t[rsync_big]}" "$slv_res" "$(res "${t[rsync_tree]}" "$rsync_before")" >>"$pairs.rsync"
  printf 'round %d (%s): slvstart %d/%d us, xcopy %d/%d us, rsync %d/%d us (%d files/empty)\n' "$r" "$order" \
    "${t[slv_big]}" "${t[slv_empty]}" "${t[xcopy_big]}" "${t[xcopy_empty]}" "${t[rsync_big]}" "${t[rsync_empty]}" "$files"
done

# Both peers really copy: a server file made newer reaches the local tree.
touch -d '2024-02-01 10:00:00' "$work/big/S/f0000.dll" "$work/big/S/Reports/r0001.frx" "$work/big/S/STATION/s0002.ini"
run_xcopy "$work/big" "$big_line"
touch -d '2024-03-01 10:00:00' "$work/big/S/f0001.dll" "$work/big/S/Reports/r0002.frx" "$work/big/S/STATION/s0003.ini"
run_slvstart "$work/big"
for f in f0000.dll Reports/r0001.frx s0002.ini; do
  [ "$(stat -c %Y "$work/big/L/$f")" = "$(date -d '2024-02-01 10:00:00' +%s)" ] || { echo "xcopy did not copy $f"; status=1; }
done
for f in f0001.dll Reports/r0002.frx s0003.ini; do
  [ "$(stat -c %Y "$work/big/L/$f")" = "$(date -d '2024-03-01 10:00:00' +%s)" ] || { echo "slvstart did not copy $f"; status=1; }
done

echo "$rounds rounds, the order of the three turning; the tree each left compared with the tree before"
bench/pairs.py "slvstart / xcopy /D /Y, whole run" ours/peer "(goal <= 1.0)" <"$pairs.xcopy" || status=1
bench/pairs.py "slvstart / xcopy /D /Y, $files-file part" ours/peer "(the empty trees' run taken off)" <"$pairs.part" || status=1
bench/pairs.py "slvstart / rsync -a (native, for scale), whole run" ours/peer <"$pairs.rsync" || status=1
exit $status
