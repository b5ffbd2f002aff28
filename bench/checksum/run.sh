#!/usr/bin/env bash
# Runs the checksum benchmarks paired with their peers (OpenSSL, isa-l, zlib, the bare reads):
# the Windows build (selvat.fll on Wine) and the native build, whichever are built. The peers
# are the native tree's bench-peer programs, also for the Windows build.
#   bench/checksum/run.sh [ROUNDS [MB]]   (MB: the size of the file, default 512)
# The file is made once in $BENCH_DIR (default: build/bench) and kept.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rounds=${1:-7}
mb=${2:-512}
peers=$root/build/native/bin
dir=${BENCH_DIR:-$root/build/bench}
mkdir -p "$dir"
file=$dir/bench-${mb}mb.bin

ran=0
if [ -x "$root/build/native/bin/bench-checksum" ]; then
  echo "== native"
  (cd "$dir" && "$root/build/native/bin/bench-checksum" "$file" "$rounds" "$peers" "$mb")
  ran=1
fi
if [ -f "$root/build/win32/bin/bench-checksum.exe" ] && [ -x "$peers/bench-peer" ]; then
  echo "== Windows on Wine"
  state=${BENCH_WINE_STATE:-$root/build/win32/wine}
  "$root/tests/stack/wine-env.sh" start "$state" >/dev/null
  # The first program of a new server starts Wine's services; they must not keep this
  # script's output open.
  (. "$root/tests/stack/wine-common.sh" "$state"; wine cmd /c exit </dev/null >/dev/null 2>&1)
  winfile="Z:$(echo "$file" | tr / '\\')"
  (cd "$dir" && "$root/tests/stack/wine-run.sh" "$state" "$root/build/win32/bin/bench-checksum.exe" \
     "$winfile" "$rounds" "$peers" "$mb")
  "$root/tests/stack/wine-env.sh" stop "$state"
  ran=1
fi
if [ $ran -eq 0 ]; then
  echo "build first: cmake --build --preset native (and/or --preset win32)" >&2
  exit 1
fi
