#!/usr/bin/env bash
# Runs every libFuzzer target of build/fuzz/bin (named fuzz_*) for a bounded time, each on its
# seed corpus (tests/fuzz/corpus/<target>/, made by tests/fuzz/make-seeds.sh) and a working
# corpus in build/fuzz/corpus/. A crash fails the run; its input is left in build/fuzz/crashes/
# to become a regression case.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
status=0
mkdir -p build/fuzz/crashes
shopt -s nullglob
targets=(build/fuzz/bin/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets built" >&2
  exit 1
fi
for target in "${targets[@]}"; do
  name=$(basename "$target")
  work=build/fuzz/corpus/$name
  mkdir -p "$work"
  seeds=()
  [ -d "tests/fuzz/corpus/$name" ] && seeds=("tests/fuzz/corpus/$name")
  if [ ${#seeds[@]} -eq 0 ]; then
    echo "---- $name: ${seconds}s, no seeds (tests/fuzz/corpus/$name is missing)"
  else
    echo "---- $name: ${seconds}s, $(ls "${seeds[0]}" | wc -l) seeds"
  fi
  if ! "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="build/fuzz/crashes/$name-" \
       "$work" "${seeds[@]}" >"build/fuzz/$name.log" 2>&1; then
    status=1
    tail -40 "build/fuzz/$name.log"
  fi
  grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb|Done [0-9]+ runs" "build/fuzz/$name.log" | tr '\n' ' '
  echo
done
exit $status
