#!/usr/bin/env bash
# with-pcsc.sh's own promises:
#   with-pcsc-test.sh WITH_PCSC NATIVE_BIN PORT_A PORT_B
# the command's exit code comes back, the environment reaches the command, and everything
# started is gone with the temporary folder both after a normal end and after SIGTERM; ports in
# use (another checkout's tests) and runs that want the same ports at once each get a stack of
# their own.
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
    c=$(tr '\0' ' ' 2>/dev/null <"$p/cmdline")
    [[ $c == *"$dir"* ]] && echo "${p#/proc/}"
  done
}

# 1. A normal run: environment, exit code, cleanup.
"$with_pcsc" --bin "$bin" --port "$port_a" --readers 1 -- bash -c '
  printf "%s\n" "$PCSCLITE_CSOCK_NAME" "$SELVAT_VCARD_CONTROL" "$SELVAT_READER0" "$SELVAT_READER1" \
    "${SELVAT_READER2-unset}" "$SELVAT_PCSC_PORT" >"$0/env"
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
# P itself unless a port of it was in use or taken meanwhile (another tree's tests), which
# stderr then says
if grep -qE "of --port $port_a in use|was taken while the stack came up" "$work/stderr"; then
  want_base=${env[5]}
else
  want_base=$port_a
fi
check "the block taken is P, or another when P was in use" [ "${env[5]}" = "$want_base" ]
check "control endpoint is the block's first port + 9" [ "${env[1]}" = "127.0.0.1:$((env[5] + 9))" ]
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

# 5. A port of the block is held by another program: the run takes free ports, says which port
#    was in use and the setting that moves a tree's ports, and its stack serves a card.
cards=$(cd "$(dirname "$0")/../stack/vcard/cards" && pwd)
read_surname='. "$0/vcard-control.sh"; vcard_control "insert 0 $1"; "$2/slvcard" field 1 -r 0'
cp "$(dirname "$0")/../stack/vcard-control.sh" "$work/"
#    The holder takes the second port of a block that is free otherwise.
python3 -c '
import random, socket, sys, time
while True:
    base = random.randrange(20000, 32000)
    socks = [socket.socket() for _ in range(10)]
    try:
        for i, s in enumerate(socks):
            s.bind(("0.0.0.0", base + i))
    except OSError:
        for s in socks:
            s.close()
        continue
    for i, s in enumerate(socks):
        if i != 1:
            s.close()
    socks[1].listen()
    break
open(sys.argv[1], "w").write(str(base))
time.sleep(60)' "$work/held" &
holder=$!
for _ in $(seq 100); do [ -s "$work/held" ] && break; sleep 0.05; done
held=$(cat "$work/held")
out=$("$with_pcsc" --bin "$bin" --port "$held" --readers 1 -- bash -c "$read_surname" "$work" \
      "$cards/male.card" "$bin" 2>"$work/stderr")
check "a held port: the stack moves and serves" [ "$out" = "Петров" ]
check "a held port: stderr names the port and SELVAT_PORT_OFFSET" \
  grep -q "port $((held + 1)) (python3) of --port $held in use.*SELVAT_PORT_OFFSET" "$work/stderr"
kill $holder 2>/dev/null
wait $holder 2>/dev/null

# 6. Six runs want the same block at once (two checkouts with the same offset): each gets a
#    stack of its own, and reads the card it inserted itself, never another run's.
pids=()
for i in 1 2 3 4 5 6; do
  card=$cards/male.card
  [ $((i % 2)) -eq 0 ] && card=$cards/sample.card
  "$with_pcsc" --bin "$bin" --port "$port_b" --readers 1 -- bash -c "$read_surname" "$work" "$card" "$bin" \
    >"$work/same-$i" 2>"$work/same-$i.err" &
  pids+=($!)
done
same_ok=0
for i in 1 2 3 4 5 6; do
  wait "${pids[$((i - 1))]}"
  want=Петров
  [ $((i % 2)) -eq 0 ] && want=Соколова
  if [ "$(cat "$work/same-$i")" = "$want" ]; then
    same_ok=$((same_ok + 1))
  else
    echo "  run $i: $(cat "$work/same-$i" "$work/same-$i.err" | tail -n 5)"
  fi
done
check "six runs on one block at once each read their own card ($same_ok of 6)" [ $same_ok -eq 6 ]

[ $failures -eq 0 ]
