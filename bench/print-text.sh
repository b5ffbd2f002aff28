#!/usr/bin/env bash
# Benchmark: COUNT PRINTTEXT calls on one page through selvat.fll's DispatchAPI (the host
# harness) against a program making the same GDI calls directly, both on the test printer.
# Paired the shared way (bench/pairs.py): ROUNDS rounds, the order turning each round, one
# ratio per pair, and the page each side printed (the PostScript from its first page on)
# compared in every round.
#   bench/print-text.sh [COUNT] [ROUNDS]     (after a win32 build; defaults 1000 and 7)
#   BENCH_WINE_STATE: the Wine state folder (default build/win32/wine)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
count=${1:-1000}
rounds=${2:-7}
state=${BENCH_WINE_STATE:-$root/build/win32/wine}
bin=$root/build/win32/bin
tests/stack/wine-env.sh start "$state" >/dev/null
trap 'tests/stack/wine-env.sh stop "$state" >/dev/null' EXIT
tests/stack/wine-run.sh "$state" "$bin/add-test-printer.exe" \
  "Z:$root/tests/stack/test-printer/selvat-test.ppd" "$state/printer.ps" >/dev/null
echo "machine: $(nproc) cores, $(uname -m); Wine $(wine --version 2>/dev/null); $count boxes a page, $rounds rounds, the order turning"
# Each side: its time in seconds and the digest of the page it printed.
page() { sed -n '/^%%Page: 1/,$p' "$state/printer.ps" | md5sum | cut -c1-12; }
ours() {
  local line
  line=$(tests/stack/wine-run.sh "$state" "$bin/host-harness.exe" -e "dialog ok" \
    -e "call STARTPJOB 0 1 => L .T." -e "call STARTPAGE" \
    -e "bench PRINTTEXT $count 1 10000 10000 2500 30000 \"Proba pechati\" \"Arial\" 10 \"B\"" \
    -e "call ENDPAGE" -e "call ENDDOC" -e "call ENDPJOB" | tr -d '\r' | grep '^bench')
  echo "$line" >&2
  echo "$(awk '{for (i = 1; i < NF; ++i) if ($i == "in") print $(i + 1)}' <<<"$line") $(page)"
}
peer() {
  local line
  line=$(tests/stack/wine-run.sh "$state" "$bin/print_text_direct.exe" "$count" | tr -d '\r')
  echo "$line" >&2
  echo "$(awk '{for (i = 1; i < NF; ++i) if ($i == "in") print $(i + 1)}' <<<"$line") $(page)"
}
for r in $(seq "$rounds"); do
  rm -f "$state/printer.ps"
  if [ $((r % 2)) -eq 1 ]; then a=$(ours); rm -f "$state/printer.ps"; b=$(peer)
  else b=$(peer); rm -f "$state/printer.ps"; a=$(ours); fi
  read -r ta pa <<<"$a"
  read -r tb pb <<<"$b"
  echo "$ta $tb $pa $pb"
done >"$state/print-bench.txt"
bench/pairs.py "PRINTTEXT through DispatchAPI / direct GDI, time" ours/peer \
  "(below 1: DispatchAPI is faster; page digests compared)" <"$state/print-bench.txt"
