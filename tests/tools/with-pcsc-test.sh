#!/usr/bin/env bash
# with-pcsc.sh's own promises:
#   with-pcsc-test.sh WITH_PCSC NATIVE_BIN PORT_A PORT_B
# the command's exit code comes back, the environment reaches the command, and everything
# started is gone with the temporary folder both after a normal end and after SIGTERM.
set -uo pipefail
with_pcsc=$1 bin=$2 port_a=$3 port_b=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

check() { # description, then a test command
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}

# Processes whose command line mentions the run's temporary folder (pcscd, vcard).
leftovers() {
  local dir=$1 p c
  for p in /proc/[0-9]*; do
    c=$(tr '\0' ' ' <"$p/cmdline" 2>/dev/null)
    [[ $c == *"$dir"* ]] && echo "${p#/proc/}"
  done
}

# 1. A normal run: environment, exit code, cleanup.
"$with_pcsc" --bin "$bin" --port "$port_a" --readers 1 -- bash -c '
  printf "%s\n" "$PCSCLITE_CSOCK_NAME" "$SELVAT_VCARD_CONTROL" "$SELVAT_READER0" "$SELVAT_READER1" \
    "${SELVAT_READER2-unset}" >"$0/env"
  d=$(dirname "$PCSCLITE_CSOCK_NAME")
  for p in /proc/[0-9]*; do
    c=$(tr "\0" " " <"$p/cmdline" 2>/dev/null)
    case $c in
      *"pcscd -f -c $d/conf"*) echo pcscd ;;
      *"vcard --port"*"$d/vcard.ready"*) echo vcard ;;
    esac
  done | sort >"$0/pids"
  [ -S "$PCSCLITE_CSOCK_NAME" ] && touch "$0/socket"
  exit 7' "$work" 2>"$work/stderr"
rc=$?
mapfile -t env <"$work/env"
run_dir=$(dirname "${env[0]}")
check "exit code of the command (7) comes back" [ $rc -eq 7 ]
check "PCSCLITE_CSOCK_NAME is a live socket during the run" [ -e "$work/socket" ]
check "control endpoint is P+9" [ "${env[1]}" = "127.0.0.1:$((port_a + 9))" ]
check "reader names" [ "${env[2]}|${env[3]}|${env[4]}" = "Selvat Virtual A 00 00|Selvat Virtual A 00 01|unset" ]
check "pcscd and vcard ran" [ "$(tr '\n' ' ' <"$work/pids")" = "pcscd vcard " ]
check "temporary folder removed" [ ! -e "$run_dir" ]
check "nothing of the run left" [ -z "$(leftovers "$run_dir")" ]
check "a failed run shows the daemons' logs" grep -q "tail of vcard.log" "$work/stderr"

# 2. SIGTERM while the command runs.
rm -f "$work/env"
"$with_pcsc" --bin "$bin" --port "$port_b" --readers 1 -- bash -c 'echo "$PCSCLITE_CSOCK_NAME" >"$0/env"; exec sleep 30' "$work" &
pid=$!
for _ in $(seq 200); do [ -s "$work/env" ] && break; sleep 0.05; done
run_dir=$(dirname "$(cat "$work/env")")
check "the command started" [ -d "$run_dir" ]
kill -TERM $pid
wait $pid
rc=$?
check "SIGTERM gives 143" [ $rc -eq 143 ]
check "temporary folder removed after SIGTERM" [ ! -e "$run_dir" ]
check "no process of the run left after SIGTERM" [ -z "$(leftovers "$run_dir")" ]

# 3. --no-service: nothing started, nothing listens.
out=$("$with_pcsc" --bin "$bin" --port "$port_a" --readers 1 --no-service -- bash -c \
  'echo "${SELVAT_VCARD_CONTROL-unset} ${SELVAT_READER0-unset}"; [ -e "$PCSCLITE_CSOCK_NAME" ] && echo exists; exit 0')
check "--no-service sets no card daemon or readers and no socket exists" [ "$out" = "unset unset" ]

# 4. Bad usage is refused.
"$with_pcsc" --bin "$bin" --port "$port_a" --readers 9 -- true 2>/dev/null
check "--readers 9 is refused" [ $? -eq 2 ]

[ $failures -eq 0 ]
