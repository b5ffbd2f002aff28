#!/usr/bin/env bash
# Benchmark: COUNT PRINTTEXT calls on one page through selvat.fll's DispatchAPI (the host
# harness) against a program making the same GDI calls directly, both on the test printer, in
# the same run, ROUNDS times each, alternating.
#   bench/print-text.sh [COUNT] [ROUNDS]     (after a win32 build; defaults 1000 and 3)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
count=${1:-1000}
rounds=${2:-3}
state=$root/build/win32/wine
bin=$root/build/win32/bin
tests/stack/wine-env.sh start "$state" >/dev/null
trap 'tests/stack/wine-env.sh stop "$state"' EXIT
tests/stack/wine-run.sh "$state" "$bin/add-test-printer.exe" \
  "Z:$root/tests/stack/test-printer/selvat-test.ppd" "$state/printer.ps" >/dev/null
echo "machine: $(nproc) cores, $(uname -m); Wine $(wine --version 2>/dev/null); $count boxes a page"
for r in $(seq "$rounds"); do
  tests/stack/wine-run.sh "$state" "$bin/host-harness.exe" -e "dialog ok" \
    -e "call STARTPJOB 0 1 => L .T." -e "call STARTPAGE" \
    -e "bench PRINTTEXT $count 1 10000 10000 2500 30000 \"Proba pechati\" \"Arial\" 10 \"B\"" \
    -e "call ENDPAGE" -e "call ENDDOC" -e "call ENDPJOB" | grep '^bench'
  tests/stack/wine-run.sh "$state" "$bin/print_text_direct.exe" "$count"
done | tee "$state/print-bench.txt"
awk '/DispatchAPI/ { for (i = 1; i <= NF; ++i) if ($i ~ /^calls\/s/) { d += $(i - 1); nd++ } }
     /direct GDI/ { for (i = 1; i <= NF; ++i) if ($i ~ /^calls\/s/) { g += $(i - 1); ng++ } }
     END { if (nd && ng) printf "PRINTTEXT through DispatchAPI: %.0f calls/s; direct GDI: %.0f calls/s; ratio %.2f\n", d / nd, g / ng, (d / nd) / (g / ng) }' \
  "$state/print-bench.txt"
