#!/usr/bin/env bash
# scripts/readme-commands.py on READMEs made here: a marked block runs from the repository root
# and fails on any failing command in it, on a process left behind, on its time-out; a skipped
# block and text are not run; a command block without a marker, a skip without its reason and
# an unknown marker fail the check; a fuzz block runs only with --tag fuzz; a harness script
# block fails when one of its results does not hold.
#   readme-commands-test.sh REPO_ROOT
set -uo pipefail
root=$1
runner=$root/scripts/readme-commands.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 passes=0
check() {  # check NAME WANT GOT
  if [ "$2" == "$3" ]; then echo "ok: $1"; passes=$((passes + 1)); else echo "FAIL: $1: want [$2] got [$3]"; failures=$((failures + 1)); fi
}
# case NAME WANT_STATUS [RUNNER_ARGS...] < README text
case_() {
  local name=$1 want=$2
  shift 2
  cat >"$work/README.md"
  "$runner" "$@" "$work/README.md" >"$work/out" 2>&1
  check "$name" "$want" "$?"
}

case_ "a block that passes, from the repository root" 0 <<MD
Text.

<!-- ci: run -->

    test -f scripts/readme-commands.py
    echo ran >$work/ran
MD
check "the block ran" ran "$(cat "$work/ran" 2>/dev/null)"

case_ "a failing command in the middle of a block fails it" 1 <<'MD'
<!-- ci: run -->

    true
    false
    true
MD

case_ "a failing command inside a pipeline fails it" 1 <<'MD'
<!-- ci: run -->

    false | cat
MD

case_ "a process left behind fails the block" 1 <<MD
<!-- ci: run -->

    (exec -a selvat-leftover-$$ sleep 60) &
MD
check "the runner names it" 1 "$(grep -c "left 1 processes behind: .*selvat-leftover-$$" "$work/out")"
sleep 0.5
left=0
for p in /proc/[0-9]*; do
  [[ "$(tr '\0' ' ' 2>/dev/null <"$p/cmdline")" == selvat-leftover-$$* ]] && left=$((left + 1))
done
check "and ends it" 0 "$left"

case_ "a block over its time-out fails" 1 --timeout 1 <<'MD'
<!-- ci: run -->

    sleep 5
MD

case_ "skipped blocks and text are not run; fenced blocks too" 0 <<MD
<!-- ci: skip needs a card reader -->

    bash -c false

Output:

    Result: nothing wrong found

\`\`\`
slvcard list
\`\`\`

<!-- ci: run -->

\`\`\`
echo fenced >$work/fenced
\`\`\`
MD
check "the fenced block ran" fenced "$(cat "$work/fenced" 2>/dev/null)"

case_ "a command block without a marker fails" 1 --check <<'MD'
Build it:

    cmake --preset native
MD
check "the check names the line" 1 "$(grep -c 'README.md:3: a command block without a marker' "$work/out")"

case_ "a skip without its reason fails" 1 --check <<'MD'
<!-- ci: skip -->

    bash scripts/demo.sh
MD

case_ "an unknown marker fails" 1 --check <<'MD'
<!-- ci: maybe -->

    bash scripts/demo.sh
MD

case_ "a marker without a block fails" 1 --check <<'MD'
<!-- ci: run -->

Just text.
MD

# Harness scripts (the native harness; the native tree is built before this test runs).
if [ -x "$root/build/native/bin/host-harness" ]; then
  case_ "a harness script whose results hold passes" 0 <<'MD'
<!-- ci: harness native -->

    call BXOR 5 3 => I 6 (width 10)
    call FirstUp "иван" => C 4 "\xC8\xE2\xE0\xED" [C8 E2 E0 ED]
MD
  case_ "a harness script with a result that does not hold fails" 1 <<'MD'
<!-- ci: harness native -->

    call BXOR 5 3 => I 7 (width 10)
MD
  case_ "a harness kind other than native or wine fails" 1 --check <<'MD'
<!-- ci: harness dos -->

    call BXOR 5 3
MD
fi

rm -f "$work/ran"
case_ "a fuzz block is left out by default" 0 <<MD
<!-- ci: run fuzz -->

    echo ran >$work/ran
MD
check "not run" "" "$(cat "$work/ran" 2>/dev/null)"
case_ "a fuzz block runs with --tag fuzz" 0 --tag fuzz <<MD
<!-- ci: run fuzz -->

    echo ran >$work/ran
MD
check "run" ran "$(cat "$work/ran" 2>/dev/null)"

# The repository's own READMEs: every command block is marked.
"$runner" --check >"$work/out" 2>&1
rc=$?
check "the repository's READMEs are all marked" 0 "$rc"
[ $rc -eq 0 ] || cat "$work/out"

echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
