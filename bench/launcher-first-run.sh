#!/usr/bin/env bash
# The updater's first run on a workstation: slvstart.exe bringing 5,000 new files (3,500 over the
# seven masks, 1,000 in Reports, 500 in STATION) into an empty local folder, the suite's fonts
# present, paired with its safe bound (bench/updater_bound.cpp: the nine listings, one lookup a
# file, each file copied to a new temporary name in its local folder, its size checked and moved
# once; the start-up window, the twelve font tests, the start). On Wine each lookup of a name
# that does not exist reads the whole local folder, so the lookups per file decide the ratio.
# For reference Wine's own `xcopy /D /Y` (nine xcopy starts, copies in place: not safe) and
# `rsync -a` natively. Whatever slvstart.exe does is measured, so work it takes on later (a look
# at the server folder's lock) shows in the same ratio.
# Paired the shared way (bench/pairs.py): the local folder emptied before every run (not timed),
# the order turning every round (forward, then backward), one ratio per pair, and the tree each
# run made compared with the bound's in every round.
#   bench/launcher-first-run.sh [ROUNDS [PER_MASK]]   (default 7 and 500 files a mask, 5,000 in
#                                                    all; needs build/win32 built)
#   BENCH_WINE_STATE: the Wine state folder (default build/win32/bench-wine); BENCH_DIR: where
#   the trees are made (default build/win32); BENCH_SLVSTART: another build's slvstart.exe
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=${1:-7}
per=${2:-500}  # files per mask; Reports holds twice as many, STATION as many
files=$((per * 10))
status=0
work=${BENCH_DIR:-$root/build/win32}/bench-first-run
. bench/launcher-common.sh

echo "making the server tree in $work"
make_trees "$work/t" "$per" $((2 * per)) "$per" empty-local
line=$(xcopy_batch "$work/t")
empty_local() { rm -rf "$work/t/L" "$work/t/R" && mkdir "$work/t/L" "$work/t/R"; }

declare -A t
run_side() {  # run_side SIDE: into an emptied local folder; time in microseconds, the tree made
  local a
  empty_local
  sync
  a=$(now)
  case $1 in
    slv) run_slvstart "$work/t" ;;
    bound) run_bound "$work/t" ;;
    xcopy) run_xcopy "$work/t" "$line" ;;
    rsync) run_rsync "$work/t" ;;
  esac
  t[$1]=$(( ($(now) - a) / 1000 ))
  if [ "$1" = rsync ]; then t[$1_tree]=$(tree "$work/t/R"); else t[$1_tree]=$(tree "$work/t/L"); fi
  t[$1_files]=$(find "$work/t/L" -type f | wc -l)
}

fonts_present
# One unmeasured round (Wine's caches); what the bound makes is the tree every side must make.
for p in bound slv xcopy rsync; do run_side "$p"; done
want=${t[bound_tree]}
# The bound's tree is the server's: every file of the passes and the two probes, nothing else
# (no temporary file left).
[ "${t[bound_files]}" = $((files + 2)) ] || { echo "the bound made ${t[bound_files]} files, not $((files + 2))" >&2; exit 1; }
want_rsync=$(tree "$work/t/S")
res() { [ "$1" = "$2" ] && echo made || echo "other:$1"; }
pairs=$work/pairs
: >"$pairs.bound"; : >"$pairs.xcopy"; : >"$pairs.rsync"
for r in $(seq "$rounds"); do
  for p in $(round_order "$r" slv bound xcopy rsync); do run_side "$p"; done
  slv_res=$(res "${t[slv_tree]}" "$want")
  printf '%s %s %s %s\n' "${t[slv]}" "${t[bound]}" "$slv_res" "$(res "${t[bound_tree]}" "$want")" >>"$pairs.bound"
  printf '%s %s %s %s\n' "${t[slv]}" "${t[xcopy]}" "$slv_res" "$(res "${t[xcopy_tree]}" "$want")" >>"$pairs.xcopy"
  printf '%s %s %s %s\n' "${t[slv]}" "${t[rsync]}" "$slv_res" "$(res "${t[rsync_tree]}" "$want_rsync")" >>"$pairs.rsync"
  printf 'round %d (%s): slvstart %d us, bound %d us, xcopy %d us, rsync %d us (%d new files)\n' "$r" \
    "$(round_order "$r" slv bound xcopy rsync)" "${t[slv]}" "${t[bound]}" "${t[xcopy]}" "${t[rsync]}" "$files"
done
echo "$rounds rounds, the order turning; the tree each made compared with the bound's"
bench/pairs.py "slvstart / safe bound, first run of $files files" ours/peer "(goal <= 1.1)" <"$pairs.bound" || status=1
bench/pairs.py "slvstart / xcopy /D /Y (reference, copies in place), first run" ours/peer <"$pairs.xcopy" || status=1
bench/pairs.py "slvstart / rsync -a (native, for scale), first run" ours/peer <"$pairs.rsync" || status=1
exit $status
