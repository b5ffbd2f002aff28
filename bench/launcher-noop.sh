#!/usr/bin/env bash
# The updater's cost on a workstation that is already up to date: slvstart.exe over 10,000
# unchanged files (7,000 over the seven masks, 2,000 in Reports, 1,000 in STATION), paired with
# its bound (bench/updater_bound.cpp: the least work of the job as a plain Win32 program: the
# nine listings, one lookup a file, the start-up window, the twelve font tests, the start) in two
# states of the test machine: the suite's fonts present (a clinic's steady state, which the
# benchmark arranges) and missing (every start adds the twelve files and broadcasts). For
# reference, with the fonts present, Wine's own `xcopy /D /Y` over the same trees (one batch of
# nine xcopy starts) and `rsync -a` natively. Whatever slvstart.exe does is measured, so work it
# takes on later (a look at the server folder's lock) shows in the same ratio.
# Paired the shared way (bench/pairs.py): the order turns every round (forward, then backward),
# one ratio per pair, and the tree each run left compared with the tree before in every round.
#   bench/launcher-noop.sh [ROUNDS [PER_MASK]]   (default 9 and 1000 files a mask, 10,000 in all;
#                                               needs build/win32 built)
#   BENCH_WINE_STATE: the Wine state folder (default build/win32/bench-wine); BENCH_DIR: where
#   the trees are made (default build/win32); BENCH_SLVSTART: another build's slvstart.exe
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=${1:-9}
per=${2:-1000}  # files per mask; Reports holds twice as many, STATION as many
files=$((per * 10))
status=0
work=${BENCH_DIR:-$root/build/win32}/bench-launcher
. bench/launcher-common.sh

echo "making trees in $work"
make_trees "$work/big" "$per" $((2 * per)) "$per" full
make_trees "$work/empty" 0 0 0 full
big_line=$(xcopy_batch "$work/big")
empty_line=$(xcopy_batch "$work/empty")
before=$(tree "$work/big/L")
rsync_before=$(tree "$work/big/R")
res() { [ "$1" = "$2" ] && echo same || echo "changed:$1"; }

run_side() {  # run_side SIDE TREE: its time in microseconds into t[SIDE_TREE]
  local a line=$empty_line
  [ "$2" = big ] && line=$big_line
  a=$(now)
  case $1 in
    slv) run_slvstart "$work/$2" ;;
    bound) run_bound "$work/$2" ;;
    xcopy) run_xcopy "$work/$2" "$line" ;;
    rsync) run_rsync "$work/$2" ;;
  esac
  t[$1_$2]=$(( ($(now) - a) / 1000 ))
  if [ "$2" = big ]; then
    if [ "$1" = rsync ]; then t[$1_tree]=$(res "$(tree "$work/big/R")" "$rsync_before")
    else t[$1_tree]=$(res "$(tree "$work/big/L")" "$before"); fi
  fi
}

pairs=$work/pairs
declare -A t
# block FONTS SIDE...: one unmeasured round (Wine's caches, the fonts read anew), then the rounds.
block() {
  local fonts=$1 r p tr
  shift
  for p in "$@"; do for tr in big empty; do run_side "$p" "$tr"; done; done
  for r in $(seq "$rounds"); do
    for tr in big empty; do
      for p in $(round_order "$r" "$@"); do run_side "$p" "$tr"; done
    done
    printf '%s %s %s %s\n' "${t[slv_big]}" "${t[bound_big]}" "${t[slv_tree]}" "${t[bound_tree]}" >>"$pairs.$fonts.bound"
    printf '%s %s %s %s\n' "$((t[slv_big] - t[slv_empty]))" "$((t[bound_big] - t[bound_empty]))" \
      "${t[slv_tree]}" "${t[bound_tree]}" >>"$pairs.$fonts.bound-part"
    if [ "$fonts" = present ]; then
      printf '%s %s %s %s\n' "${t[slv_big]}" "${t[xcopy_big]}" "${t[slv_tree]}" "${t[xcopy_tree]}" >>"$pairs.xcopy"
      printf '%s %s %s %s\n' "${t[slv_big]}" "${t[rsync_big]}" "${t[slv_tree]}" "${t[rsync_tree]}" >>"$pairs.rsync"
      printf 'round %d, fonts present (%s): slvstart %d/%d us, bound %d/%d us, xcopy %d us, rsync %d us (%d files/empty)\n' \
        "$r" "$(round_order "$r" "$@")" "${t[slv_big]}" "${t[slv_empty]}" "${t[bound_big]}" "${t[bound_empty]}" \
        "${t[xcopy_big]}" "${t[rsync_big]}" "$files"
    else
      printf 'round %d, fonts missing (%s): slvstart %d/%d us, bound %d/%d us (%d files/empty)\n' \
        "$r" "$(round_order "$r" "$@")" "${t[slv_big]}" "${t[slv_empty]}" "${t[bound_big]}" "${t[bound_empty]}" "$files"
    fi
  done
}
: >"$pairs.present.bound"; : >"$pairs.present.bound-part"; : >"$pairs.missing.bound"
: >"$pairs.missing.bound-part"; : >"$pairs.xcopy"; : >"$pairs.rsync"
fonts_present
block present slv bound xcopy rsync
fonts_checked_missing
block missing slv bound

# Every side really copies: a server file made newer reaches the local tree.
stamp=2024-02-01
for side in xcopy bound slv; do
  touch -d "$stamp 10:00:00" "$work/big/S/f0000.dll" "$work/big/S/Reports/r0001.frx" "$work/big/S/STATION/s0002.ini"
  case $side in
    xcopy) run_xcopy "$work/big" "$big_line" ;;
    bound) run_bound "$work/big" ;;
    slv) run_slvstart "$work/big" ;;
  esac
  for f in f0000.dll Reports/r0001.frx s0002.ini; do
    [ "$(stat -c %Y "$work/big/L/$f")" = "$(date -d "$stamp 10:00:00" +%s)" ] || { echo "$side did not copy $f"; status=1; }
  done
  stamp=$(date -d "$stamp + 1 month" +%F)
done

echo "$rounds rounds, the order turning; the tree each left compared with the tree before"
bench/pairs.py "slvstart / bound, fonts present, whole run" ours/peer "(goal <= 1.2)" <"$pairs.present.bound" || status=1
bench/pairs.py "slvstart / bound, fonts present, $files-file part" ours/peer "(the empty trees' run taken off)" \
  <"$pairs.present.bound-part" || status=1
bench/pairs.py "slvstart / bound, fonts missing, whole run" ours/peer <"$pairs.missing.bound" || status=1
bench/pairs.py "slvstart / bound, fonts missing, $files-file part" ours/peer "(the empty trees' run taken off)" \
  <"$pairs.missing.bound-part" || status=1
bench/pairs.py "slvstart / xcopy /D /Y (reference), fonts present, whole run" ours/peer <"$pairs.xcopy" || status=1
bench/pairs.py "slvstart / rsync -a (native, for scale), whole run" ours/peer <"$pairs.rsync" || status=1
exit $status
