#!/usr/bin/env bash
# The test machine recovers by itself: after `wine-env.sh stop`, or when its display died,
# `wine-run.sh` starts what is missing before it runs the program (a message box is shown and
# answered, which needs the display and the server); runs started at once start one display.
# Bad command lines get a usage line and status 2.
#   wine-recovery-test.sh STACK_DIR STATE_DIR HARNESS.exe
# It stops the shared machine between the cases: run it alone (RUN_SERIAL); at the end the
# machine runs again as wine-env.sh start leaves it.
set -uo pipefail
stack=$1 state=$(cd "$2" && pwd) harness=$3
failures=0 passes=0
tmp=$(mktemp -d)
check() {  # check NAME WANT GOT
  if [ "$2" == "$3" ]; then echo "ok: $1"; passes=$((passes + 1)); else echo "FAIL: $1: want [$2] got [$3]"; failures=$((failures + 1)); fi
}
trap '"$stack/wine-env.sh" start "$state" >/dev/null 2>&1; rm -rf "$tmp"' EXIT

# A message box answered by the harness: its button's code comes back only with a display.
box() {
  "$stack/wine-run.sh" "$state" "$harness" -e 'answer "Recovery" YES' \
    -e 'call MSGBOX "Continue?" "Recovery" 4 => I 6 (width 10)' 2>&1 | tr -d '\r' | grep -c '= I 6 (width 10)$'
}
# The Xvfb processes that write to this machine's log: the display of this state folder.
displays() {
  local p n=0
  for p in /proc/[0-9]*; do
    [ "$(cat "$p/comm" 2>/dev/null)" = Xvfb ] || continue
    [ "$(readlink "$p/fd/1" 2>/dev/null)" = "$state/xvfb.log" ] && n=$((n + 1))
  done
  echo $n
}

"$stack/wine-env.sh" stop "$state"
check "after wine-env.sh stop: the box is answered" 1 "$(box)"
check "after wine-env.sh stop: one display" 1 "$(displays)"

kill "$(cat "$state/xvfb.pid")"
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$(cut -c2- "$state/display")" ] || break; sleep 0.1; done
check "the display died: the box is answered" 1 "$(box)"
check "the display died: one display" 1 "$(displays)"

"$stack/wine-env.sh" stop "$state"
for i in 1 2 3 4; do box >"$tmp/box-$i" & done
wait
check "four runs at once after a stop: each box answered" "1 1 1 1" "$(cat "$tmp"/box-* | paste -sd' ')"
check "four runs at once after a stop: one display" 1 "$(displays)"

# Usage errors: a line that says how, status 2, nothing made.
usage() {  # usage NAME COMMAND...
  local name=$1 rc
  shift
  mkdir -p "$tmp/cwd"
  (cd "$tmp/cwd" && "$@") >"$tmp/out" 2>"$tmp/err"
  rc=$?
  check "$name: status 2" 2 "$rc"
  check "$name: usage line" 1 "$(grep -c '^usage: ' "$tmp/err")"
}
usage "wine-run.sh alone" "$stack/wine-run.sh"
usage "wine-run.sh without its state folder" "$stack/wine-run.sh" "$harness" -e 'call BXOR 5 3'
usage "wine-run.sh with a program that is not there" "$stack/wine-run.sh" not-a-folder/slvcheck.exe --help
check "nothing made for the missing state folder" "" "$(ls "$tmp/cwd")"
mkdir -p "$tmp/state"
usage "wine-run.sh with a state folder only" "$stack/wine-run.sh" "$tmp/state"
usage "wine-run.sh with the programs' folder as state folder" "$stack/wine-run.sh" "$(dirname "$harness")" \
  host-harness.exe -e 'call BXOR 5 3'
check "no prefix made in the programs' folder" "" "$(ls -d "$(dirname "$harness")/prefix" 2>/dev/null)"
usage "wine-env.sh alone" "$stack/wine-env.sh"
usage "wine-env.sh with an unknown action" "$stack/wine-env.sh" begin "$state"

echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
