#!/usr/bin/env bash
# Every benchmark once in a tiny configuration: not a measurement (nothing is timed against a
# goal), only proof that each still runs, pairs ours with its peer and finds the results equal.
# The Wine ones share a state folder of this run's own, so the test machine's prefix and its
# server are left alone.
#   smoke.sh SOURCE_DIR          (after the native and the win32 builds)
set -uo pipefail
root=$(cd "$1" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/bench-smoke.XXXXXX")
export BENCH_WINE_STATE=$dir/wine BENCH_DIR=$dir/files
trap 'bash "$root/tests/stack/wine-env.sh" stop "$BENCH_WINE_STATE" >/dev/null 2>&1; rm -rf "$dir"' EXIT
failures=0
run() {  # run NAME EXPECTED-LINE COMMAND...: the benchmark ends with 0 and prints its paired summary
  local name=$1 want=$2 out status
  shift 2
  out=$(cd "$root" && "$@" 2>&1 | tr -d '\r'); status=$?
  if [ $status -ne 0 ] || [[ "$out" != *"$want"* ]] || [[ "$out" == *DIFFER* ]]; then
    echo "FAIL: $name (status $status):"; echo "$out"; failures=$((failures + 1))
  else
    echo "ok: $name"; grep -a -E 'min/median/max|agree' <<<"$out" | sed 's/^/    /'
  fi
}
run shellexec "agree in every round (3 starts ran)" bash bench/shellexec.sh 3 2
run fll-shellexec "agree in every round (3 starts ran)" bash bench/fll-shellexec.sh 3 2
run print-text "results agree in every round" bash bench/print-text.sh 5 2
run launcher-noop "results agree in every round (same)" bash bench/launcher-noop.sh 2 5
run launcher-first-run "results agree in every round (made)" bash bench/launcher-first-run.sh 2 5
run checksum "digests agree in every round" bash bench/checksum/run.sh 2 2
run card-read "(min/median/max)" bash bench/card-read.sh 5 3
echo "$failures failed"
[ $failures -eq 0 ]
