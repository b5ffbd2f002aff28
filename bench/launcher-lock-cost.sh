#!/usr/bin/env bash
# What the look at the server folder's lock costs a workstation start: this build's slvstart.exe
# against an earlier build of it (without the look), both starting over the same up-to-date
# trees, on a server folder without a lock file (a site that never used slvdeploy) and with one
# nobody holds. Paired the shared way (bench/pairs.py): the order turns every round, one ratio
# per pair, and each run's exit status is its result (both must start the program, status 0).
#   bench/launcher-lock-cost.sh BEFORE_SLVSTART [ROUNDS [FILES]]   (default 15 rounds, 2,000
#   files; needs build/win32 built)
#   BENCH_WINE_STATE: the Wine state folder (default build/win32/bench-wine)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
[ $# -ge 1 ] || { echo "usage: bench/launcher-lock-cost.sh BEFORE_SLVSTART [ROUNDS [FILES]]" >&2; exit 2; }
before=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
rounds=${2:-15}
files=${3:-2000}
bin=$root/build/win32/bin
stack=$root/tests/stack
for f in slvstart.exe launcher_probe.exe; do
  [ -f "$bin/$f" ] || { echo "missing $bin/$f: build the win32 tree first" >&2; exit 1; }
done
state=${BENCH_WINE_STATE:-$root/build/win32/bench-wine}
work=$root/build/win32/bench-lock
"$stack/wine-env.sh" start "$state" >/dev/null
. "$stack/wine-common.sh" "$state"
trap '"$stack/wine-env.sh" stop "$state" >/dev/null 2>&1 || true' EXIT

rm -rf "$work"
mkdir -p "$work/S/Reports" "$work/L"
cp "$bin/slvstart.exe" "$work/S/Kovalem.exe"   # ours
cp "$before" "$work/S/Pelvorin.exe"            # the build before
cp "$bin/launcher_probe.exe" "$work/S/~Kvlm.exe"
cp "$bin/launcher_probe.exe" "$work/S/~Plvrn.exe"
python3 - "$work/S" "$files" <<'PY'
import os, sys
s, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    open(os.path.join(s, "f%04d.%s" % (i, ("dll", "app", "exe")[i % 3])), "wb").write(b"x" * 512)
PY
find "$work/S" -type f -exec touch -d '2024-01-01 10:00:00' {} +
cp -a "$work/S/." "$work/L/"
rm -f "$work/L/Kovalem.exe" "$work/L/Pelvorin.exe"
export SELVAT_PROBE_RECORD='Z:\tmp\selvat-bench-probe.txt'

now() { date +%s%N; }
start() {  # start NAME: microseconds, then the exit status
  local a rc
  a=$(now)
  rc=0
  (cd "$work/L" && wine "$work/S/$1" </dev/null >/dev/null 2>&1) || rc=$?
  echo "$(( ($(now) - a) / 1000 )) $rc"
}
status=0
for kind in none free; do
  if [ $kind = free ]; then
    mkdir -p "$work/S/SelvatBackup"
    printf 'slvdeploy lock\r\nsequence\t4\r\ncomputer\tBENCH\r\nsince\t2027-01-01 12:00:00\r\nend\t4\r\n' >"$work/S/SelvatBackup/slvdeploy.lock"
  fi
  start Kovalem.exe >/dev/null
  start Pelvorin.exe >/dev/null
  : >"$work/pairs.$kind"
  for r in $(seq "$rounds"); do
    if [ $((r % 2)) = 1 ]; then
      read -r t_ours s_ours < <(start Kovalem.exe)
      read -r t_before s_before < <(start Pelvorin.exe)
    else
      read -r t_before s_before < <(start Pelvorin.exe)
      read -r t_ours s_ours < <(start Kovalem.exe)
    fi
    echo "$t_ours $t_before status=$s_ours status=$s_before" >>"$work/pairs.$kind"
    printf 'round %d (%s lock file): ours %d us, before %d us\n' "$r" "$kind" "$t_ours" "$t_before"
  done
done
bench/pairs.py "slvstart / the build before, no lock file, $files files" ours/peer "(goal: about 1.0)" <"$work/pairs.none" || status=1
bench/pairs.py "slvstart / the build before, a free lock file, $files files" ours/peer "(goal: about 1.0)" <"$work/pairs.free" || status=1
exit $status
