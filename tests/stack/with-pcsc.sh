#!/usr/bin/env bash
# Runs one command against a PC/SC stack of its own: a private pcscd with vpcd readers and the
# virtual card daemon, all on 127.0.0.1 ports of this run alone.
#
#   with-pcsc.sh --bin NATIVE_BIN_DIR [--port P] --readers N [--no-service] -- COMMAND [ARGS...]
#
# The stack takes a block of ten ports. P is tried first (a tree's tests give each test a block
# of its own, moved by the tree's SELVAT_PORT_OFFSET). When a port of that block is in use
# (another checkout's tests, any program), or is taken while the stack comes up, a free block is
# found at run time and taken instead, and a line on stderr names the port in use. Without
# --port a free block is found at once.
#
# N reader.conf entries (0 to 4). Entry k is the vpcd reader pair on ports B+2k and B+2k+1 (B the
# block's first port) with the friendly name "Selvat Virtual K" (K = A, B, C, D), so the readers
# are listed as
#   SELVAT_READER0 = "Selvat Virtual A 00 00"  (port B,   card slot 0)
#   SELVAT_READER1 = "Selvat Virtual A 00 01"  (port B+1, card slot 1)
#   SELVAT_READER2 = "Selvat Virtual B 00 00"  (port B+2, card slot 2)  ...
# Slot i of the card daemon is the card of SELVAT_READERi. The readers start empty.
#
# The command gets:
#   PCSCLITE_CSOCK_NAME    socket of the private pcscd
#   SELVAT_VCARD_CONTROL   127.0.0.1:B+9, the card daemon's control channel
#   SELVAT_PCSC_PORT       B, the first port of the block taken
#   SELVAT_READER0..       the reader names in list order
# With --no-service nothing is started: PCSCLITE_CSOCK_NAME names a path where nothing listens
# and SELVAT_VCARD_CONTROL, SELVAT_PCSC_PORT and SELVAT_READER* are not set.
#
# The exit code is the command's. On exit, and on SIGINT/SIGTERM/SIGHUP, everything started here
# is stopped and the temporary folder removed; the daemons also end when this script is killed.
# On a failure the tails of the daemons' logs go to stderr.
set -uo pipefail

bin= port= readers= service=1
while [ $# -gt 0 ]; do
  case $1 in
    --bin|--port|--readers)
      [ $# -ge 2 ] || { echo "with-pcsc.sh: $1 needs a value" >&2; exit 2; }
      case $1 in --bin) bin=$2 ;; --port) port=$2 ;; --readers) readers=$2 ;; esac
      shift 2 ;;
    --no-service) service=0; shift ;;
    --) shift; break ;;
    *) echo "with-pcsc.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
if [ -z "$bin" ] || [ -z "$readers" ] || [ $# -eq 0 ]; then
  echo "usage: with-pcsc.sh --bin DIR [--port P] --readers N [--no-service] -- COMMAND [ARGS...]" >&2
  exit 2
fi
case $port in *[!0-9]*) echo "with-pcsc.sh: bad port $port" >&2; exit 2 ;; esac
case $readers in [0-4]) ;; *) echo "with-pcsc.sh: --readers takes 0 to 4" >&2; exit 2 ;; esac
if [ -n "$port" ] && { [ "$port" -lt 1024 ] || [ "$port" -gt 65525 ]; }; then
  echo "with-pcsc.sh: port $port out of range" >&2
  exit 2
fi

driver=/usr/lib/pcsc/drivers/serial/libifdvpcd.so.0.8
names=(A B C D)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/selvat-pcsc.XXXXXX") || exit 1
chmod 755 "$tmp"  # a test program run as another user reaches the socket too
pcscd_pid= vcard_pid= cmd_pid=

cleanup() {
  local pid
  for pid in $cmd_pid $vcard_pid $pcscd_pid; do
    kill -TERM "$pid" 2>/dev/null
  done
  for pid in $cmd_pid $vcard_pid $pcscd_pid; do
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.02
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$tmp"
}

show_logs() {
  local f
  for f in "$tmp/pcscd.log" "$tmp/vcard.log"; do
    [ -s "$f" ] || continue
    echo "---- with-pcsc.sh: tail of $(basename "$f")" >&2
    tail -n 40 "$f" >&2
  done
}

on_signal() {
  trap - EXIT INT TERM HUP
  cleanup
  exit $((128 + $1))
}
trap cleanup EXIT
trap 'on_signal 2' INT
trap 'on_signal 15' TERM
trap 'on_signal 1' HUP

fail() {
  echo "with-pcsc.sh: $*" >&2
  show_logs
  exit 1
}

unset SELVAT_VCARD_CONTROL SELVAT_PCSC_PORT
for v in $(compgen -e | grep '^SELVAT_READER[0-9]*$'); do unset "$v"; done

# The first port of a block of ten that nobody uses now: FIRST when all of its ports are free,
# else one at random below the kernel's range for outgoing connections (one of those could hold
# a port that vpcd must bind). vpcd binds every interface, so the probe does too.
free_block() {
  python3 - "$1" <<'PY'
import random, socket, sys
lo = int(open('/proc/sys/net/ipv4/ip_local_port_range').read().split()[0])
def free(base):
    socks = []
    try:
        for p in range(base, base + 10):
            s = socket.socket()
            socks.append(s)
            s.bind(('0.0.0.0', p))
        return True
    except OSError:
        return False
    finally:
        for s in socks:
            s.close()
first = sys.argv[1]
if first and free(int(first)):
    print(first)
    sys.exit(0)
for _ in range(500):
    base = random.randrange(20000, min(lo, 32768) - 10)
    if free(base):
        print(base)
        sys.exit(0)
sys.exit(1)
PY
}

# The ports of a block that are in use, each with the program that listens there when it can
# be seen ("28049 (vpcd of pcscd)" style: "28049 pcscd").
ports_in_use() {
  local p line who
  for ((p = $1; p < $1 + 10; p++)); do
    line=$(ss -Hatn "sport = :$p" 2>/dev/null | head -n 1)
    [ -n "$line" ] || continue
    who=$(ss -Hltnp "sport = :$p" 2>/dev/null | sed -n 's/.*users:(("\([^"]*\)".*/\1/p' | head -n 1)
    echo "$p${who:+ ($who)}"
  done | paste -sd, - | sed 's/,/, /g'
}

stop_daemons() {
  local pid
  for pid in $vcard_pid $pcscd_pid; do
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  vcard_pid= pcscd_pid=
}

# One try at the stack on the block at $1: 0 when it serves, 3 when a port of the block turned
# out taken (try another block), 1 on any other failure.
start_stack() {
  local base=$1 k lib list pid i p
  rm -rf "$tmp/conf" "$tmp/run" "$tmp/vcard.ready" "$tmp"/libifdvpcd-*
  : >"$tmp/pcscd.log"
  : >"$tmp/vcard.log"
  mkdir -p "$tmp/conf" "$tmp/run"
  for ((k = 0; k < readers; k++)); do
    lib=$driver
    if [ $k -gt 0 ]; then
      # Entries sharing one driver file share its state: each further pair gets its own copy.
      lib="$tmp/libifdvpcd-$k.so"
      cp "$driver" "$lib" || { echo "with-pcsc.sh: cannot copy $driver" >&2; return 1; }
    fi
    cat >>"$tmp/conf/reader.conf" <<EOF
FRIENDLYNAME "Selvat Virtual ${names[$k]}"
DEVICENAME /dev/null:$((base + 2 * k))
LIBPATH $lib

EOF
  done
  export PCSCLITE_CSOCK_NAME="$tmp/pcscd.comm"
  "$bin/pcscd-launch" --run-dir "$tmp/run" "$PCSCLITE_CSOCK_NAME" "$tmp/conf" </dev/null >"$tmp/pcscd.log" 2>&1 &
  pcscd_pid=$!

  # pcscd serves once it lists all readers (or answers at all, with none configured). A vpcd
  # that cannot bind its port says so in pcscd's log at once: no need to wait for the list.
  "$bin/vcard" --list-readers --expect $((2 * readers)) --timeout 10000 >"$tmp/readers" 2>>"$tmp/pcscd.log" &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    if grep -q "Address already in use" "$tmp/pcscd.log"; then
      kill "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
      stop_daemons
      return 3
    fi
    sleep 0.02
  done
  wait "$pid" || { echo "with-pcsc.sh: pcscd did not come up" >&2; return 1; }
  list=$(cat "$tmp/readers")
  mapfile -t found <<<"$list"
  [ -n "$list" ] || found=()
  if [ ${#found[@]} -ne $((2 * readers)) ]; then
    echo "with-pcsc.sh: expected $((2 * readers)) readers, pcscd lists ${#found[@]}" >&2
    return 1
  fi
  # Every reader port listens in this pcscd, not in another that bound it first.
  for ((p = base; p < base + 2 * readers; p++)); do
    ss -Hltnp "sport = :$p" 2>/dev/null | grep -q "pid=$pcscd_pid," && continue
    stop_daemons
    return 3
  done

  local vcard_args=(--port "$base" --slots $((readers > 0 ? 2 * readers : 1)) --control $((base + 9))
                    --ready-file "$tmp/vcard.ready" --log "$tmp/vcard.log")
  for i in "${!found[@]}"; do
    vcard_args+=(--reader "$i" "${found[$i]}")
  done
  "$bin/vcard" "${vcard_args[@]}" </dev/null >/dev/null 2>>"$tmp/vcard.log" &
  vcard_pid=$!
  for _ in $(seq 500); do
    [ -e "$tmp/vcard.ready" ] && break
    if ! kill -0 "$vcard_pid" 2>/dev/null; then
      if grep -q "cannot listen on" "$tmp/vcard.log"; then
        stop_daemons
        return 3
      fi
      echo "with-pcsc.sh: the card daemon did not start" >&2
      return 1
    fi
    sleep 0.01
  done
  [ -e "$tmp/vcard.ready" ] || { echo "with-pcsc.sh: the card daemon did not get ready" >&2; return 1; }
  for i in "${!found[@]}"; do
    export "SELVAT_READER$i=${found[$i]}"
  done
  export SELVAT_VCARD_CONTROL="127.0.0.1:$((base + 9))"
  export SELVAT_PCSC_PORT=$base
  return 0
}

if [ $service -eq 0 ]; then
  export PCSCLITE_CSOCK_NAME="$tmp/no-pcscd.comm"
else
  first=$port rc=1
  for _ in 1 2 3 4 5 6 7 8; do
    base=$(free_block "$first") || fail "no block of ten free ports found"
    if [ -n "$first" ] && [ "$base" != "$first" ]; then
      echo "with-pcsc.sh: port $(ports_in_use "$first") of --port $first in use; took $base to $((base + 9))" \
           "(a tree's first choice moves with SELVAT_PORT_OFFSET)" >&2
    fi
    first=
    start_stack "$base"
    rc=$?
    [ $rc -eq 0 ] && break
    [ $rc -eq 3 ] || fail "the stack did not come up on ports $base to $((base + 9))"
    echo "with-pcsc.sh: a port of $base to $((base + 9)) was taken while the stack came up; trying another block" >&2
  done
  [ $rc -eq 0 ] || fail "a port of the block was taken on every try"
fi

# In the background, so that a signal reaches the traps at once; stdin passed on explicitly.
exec 3<&0
"$@" <&3 3<&- &
cmd_pid=$!
wait "$cmd_pid"
rc=$?
cmd_pid=
[ $rc -eq 0 ] || show_logs
exit $rc
