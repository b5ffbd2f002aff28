#!/usr/bin/env bash
# Benchmark: ShellExec of Selvat.dll against CreateProcessA+wait, a do-nothing child each, on
# the Wine test machine.
#   bench/shellexec.sh [N [ROUNDS]]   (after a win32 build; N starts a round each, default 30;
#                                   ROUNDS default 7)
#   BENCH_WINE_STATE: the Wine state folder (default build/win32/wine)
set -euo pipefail
cd "$(dirname "$0")/.."
state=${BENCH_WINE_STATE:-build/win32/wine}
tests/stack/wine-env.sh start "$state" >/dev/null
trap 'tests/stack/wine-env.sh stop "$state" >/dev/null' EXIT
echo "machine: $(nproc) cores, $(uname -m); $(wine --version)"
tests/stack/wine-run.sh "$state" build/win32/bin/shellexec_bench.exe 10 1 >/dev/null  # warm-up
tests/stack/wine-run.sh "$state" build/win32/bin/shellexec_bench.exe "${1:-30}" "${2:-7}" | tr -d '\r'
