#!/usr/bin/env bash
# Windows programs on Wine in a user's pipeline: `wine-run.sh ... | head` and the card tool run
# inside with-pcsc.sh piped into `tail` must end once the program has ended, also when the run
# had to start the prefix's server and its services (which stay behind). And
# `wine-env.sh stop` ends every process of the prefix.
#   wine-pipeline-test.sh STACK_DIR STATE_DIR NATIVE_BIN PORT HARNESS.exe SLVCARD.exe
# It stops the shared prefix's server between the cases: run it alone (RUN_SERIAL); at the end
# the machine is started again as wine-env.sh start leaves it.
set -uo pipefail
stack=$1 state=$2 native_bin=$3 port=$4 harness=$5 slvcard=$6
# the prefix of the Wine mode the tests run in (wine-common.sh)
prefix=$(. "$stack/wine-common.sh" "$(cd "$state" && pwd)" && echo "$WINEPREFIX") || exit 1
failures=0 passes=0
tmp=$(mktemp -d)
check() {  # check NAME WANT GOT
  if [ "$2" == "$3" ]; then echo "ok: $1"; passes=$((passes + 1)); else echo "FAIL: $1: want [$2] got [$3]"; failures=$((failures + 1)); fi
}
# The processes of this prefix, by their environment (other prefixes may run beside it).
prefix_pids() {
  local p
  for p in /proc/[0-9]*; do
    tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$prefix" && echo "${p#/proc/}"
  done
}
stop_server() {
  # shellcheck source=../stack/wine-common.sh
  (. "$stack/wine-common.sh" "$state"; wineserver -k; wineserver -w) </dev/null >/dev/null 2>&1
}
finish() {
  stop_server
  "$stack/wine-env.sh" start "$state" >/dev/null 2>&1
  rm -rf "$tmp"
}
trap finish EXIT

# pipeline NAME WANT_LAST_LINE COMMAND: runs COMMAND (a shell line) in the background with the
# prefix's server stopped first; it must end within 30 s and print WANT_LAST_LINE last.
pipeline() {
  local name=$1 want=$2 line=$3 pid ended=0
  stop_server
  bash -c "$line" >"$tmp/out" 2>"$tmp/err" </dev/null &
  pid=$!
  for _ in $(seq 300); do
    if ! kill -0 "$pid" 2>/dev/null; then ended=1; break; fi
    sleep 0.1
  done
  check "$name: ends" 1 "$ended"
  if [ $ended -eq 0 ]; then
    echo "  still open after 30 s; what holds it:"
    for p in $(prefix_pids); do echo "    $p $(tr '\0' ' ' <"/proc/$p/cmdline" | cut -c1-60)"; done
    stop_server   # ends what held the pipe, and so the pipeline
  fi
  wait "$pid" 2>/dev/null
  check "$name: output" "$want" "$(tr -d '\r' <"$tmp/out" | tail -n 1)"
}

run="$stack/wine-run.sh $state"
pipeline "wine-run.sh | head" "BXOR(5, 3) = I 6 (width 10)" \
  "$run $harness -e 'call BXOR 5 3' 2>&1 | head"
pipeline "wine-run.sh | tail, stderr too" "BXOR(5, 3) = I 6 (width 10)" \
  "$run $harness -e 'call BXOR 5 3' 2>&1 | tail -n 1"
# With a descriptor of the caller's open beyond the standard three.
pipeline "a further descriptor" "BXOR(5, 3) = I 6 (width 10)" \
  "exec 7> >(cat >/dev/null); $run $harness -e 'call BXOR 5 3' 2>&1 | head"
# The card tool inside the PC/SC stack, as the README shows it against the test stack.
pipeline "with-pcsc.sh ... | tail" "1: Selvat Virtual A 00 01" \
  "$stack/with-pcsc.sh --bin $native_bin --port $port --readers 1 -- $run $slvcard list 2>&1 | tail -n 2"

# stop ends the server and every process of the prefix, the services left behind included.
"$stack/wine-run.sh" "$state" "$harness" -e 'call BXOR 5 3' >/dev/null 2>&1
check "processes of the prefix before stop" yes "$([ -n "$(prefix_pids)" ] && echo yes || echo no)"
"$stack/wine-env.sh" stop "$state" >/dev/null 2>&1
sleep 0.5
check "processes of the prefix after stop" "" "$(prefix_pids | tr '\n' ' ')"

echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
