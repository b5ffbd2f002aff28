#!/usr/bin/env bash
# Sets up, builds and runs every test: the native tree, the same under ASan+UBSan, the Windows
# tree on Wine (Windows 7 mode, then the deliverables' tests in Windows XP and 64-bit Windows 10
# modes), the release (scripts/release.sh: contents, reproducibility, end to end on Wine in the
# three modes), the demos and the READMEs' commands, and a bounded run of each fuzzer. Exits
# non-zero on any failure.
#   scripts/test.sh [--no-fuzz] [--fuzz-seconds N]
set -uo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/test.sh [--no-fuzz] [--fuzz-seconds N]   (N: seconds a fuzz target, a whole number above 0)" >&2
  [ -z "${1:-}" ] || echo "scripts/test.sh: $1" >&2
  exit 2
}
fuzz=1 fuzz_seconds=${SELVAT_FUZZ_SECONDS:-60}
while [ $# -gt 0 ]; do
  case $1 in
    --no-fuzz) fuzz=0; shift ;;
    --fuzz-seconds)
      [ $# -ge 2 ] || usage "--fuzz-seconds needs a value"
      case $2 in '' | *[!0-9]* | 0) usage "--fuzz-seconds takes a whole number of seconds above 0, not '$2'" ;; esac
      fuzz_seconds=$2
      shift 2 ;;
    *) usage "unknown option $1" ;;
  esac
done

bash scripts/setup.sh || { echo "setup failed" >&2; exit 1; }
jobs=$(nproc)
failed=()
passed=0

step() {  # step NAME COMMAND...: runs one step, records the outcome
  local name=$1
  shift
  echo "==== $name"
  if "$@"; then
    passed=$((passed + 1))
  else
    failed+=("$name")
  fi
}

build() {  # build PRESET
  local log=build/$1-build.log
  mkdir -p build
  cmake --preset "$1" >"$log" 2>&1 || { cat "$log"; return 1; }
  cmake --build --preset "$1" -j "$jobs" >>"$log" 2>&1 || { grep -E "error|FAILED" "$log" | head -40; tail -20 "$log"; return 1; }
}

tests() {  # tests PRESET
  ctest --preset "$1" -j "$jobs"
}

step "native build" build native
step "native tests" tests native
step "asan build" build asan
step "asan tests" tests asan
step "win32 build" build win32
step "win32 tests (Wine)" tests win32

# The deliverables' own Wine tests in the other two modes: every Windows test but the file
# checks that do not run the file (deliverable.*: the same bytes in every mode) and the tests
# of the test machine itself (tools_*, the winscard bridge).
mode_tests=(-E '^(deliverable\.|tools_|winscard_bridge_test)')
step "win32 tests (Wine, winxp)" env SELVAT_WINE_MODE=winxp ctest --preset win32 -j "$jobs" "${mode_tests[@]}"
step "win32 tests (Wine, win10-64)" env SELVAT_WINE_MODE=win10-64 ctest --preset win32 -j "$jobs" "${mode_tests[@]}"

# The release: built, its contents checked, built twice more elsewhere for the same bytes, and
# taken from archive to workstation and back on Wine's Windows XP (32-bit), Windows 7 (32-bit)
# and Windows 10 (64-bit, WOW64), in the Windows tree's Wine machine (its prefix of each mode is
# made by then).
release_zip=
release() {
  local out
  out=$(bash scripts/release.sh) || return 1
  release_zip=$(tail -1 <<<"$out")
  echo "$release_zip"
}
release_version() { read -r v _ <build/release/selvat-version.txt && echo "$v"; }
step "release build" release
step "release contents" bash tests/release/release-test.sh "$release_zip" "$(release_version)"
step "release reproducible (two builds)" bash tests/release/reproducible-test.sh
for mode in win7 winxp win10-64; do
  step "release end to end (Wine, $mode)" env SELVAT_WINE_MODE=$mode \
    bash tests/release/end-to-end.sh "$release_zip" build/win32/bin build/win32/wine
done

# The demos and every README command block marked <!-- ci: run -->, as written, on the trees
# just built (scripts/readme-commands.py).
step "README and demo commands" python3 scripts/readme-commands.py
if [ $fuzz -eq 1 ]; then
  step "fuzz build" build fuzz
  step "fuzzing (${fuzz_seconds}s a target)" scripts/fuzz.sh "$fuzz_seconds"
  step "README fuzz commands" python3 scripts/readme-commands.py --tag fuzz
fi

echo
echo "steps: ${passed} passed, ${#failed[@]} failed"
for f in "${failed[@]}"; do echo "  failed: $f"; done
[ ${#failed[@]} -eq 0 ]
