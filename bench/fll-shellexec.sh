#!/usr/bin/env bash
# ShellExec of selvat.fll against CreateProcessA and wait of the same trivial program, on Wine.
#   bench/fll-shellexec.sh [STARTS [ROUNDS]]      (after the win32 build; defaults 50
#                                                and 7)
#   BENCH_WINE_STATE: the Wine state folder (default build/win32/wine)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
state=${BENCH_WINE_STATE:-$root/build/win32/wine}
"$root/tests/stack/wine-env.sh" start "$state" >/dev/null
trap '"$root/tests/stack/wine-env.sh" stop "$state" >/dev/null' EXIT
"$root/tests/stack/wine-run.sh" "$state" "$root/build/win32/bin/fll_shellexec_bench.exe" "${1:-50}" "${2:-7}"
