#!/usr/bin/env bash
# Runs one command against a PC/SC stack of its own: a private pcscd with vpcd readers and the
# virtual card daemon, all on 127.0.0.1 ports of this run alone.
#
#   with-pcsc.sh --bin NATIVE_BIN_DIR --port P --readers N [--no-service] -- COMMAND [ARGS...]
#
# N reader.conf entries (0 to 4). Entry k is the vpcd reader pair on ports P+2k and P+2k+1 with
# the friendly name "Selvat Virtual K" (K = A, B, C, D), so the readers are listed as
#   SELVAT_READER0 = "Selvat Virtual A 00 00"  (port P,   card slot 0)
#   SELVAT_READER1 = "Selvat Virtual A 00 01"  (port P+1, card slot 1)
#   SELVAT_READER2 = "Selvat Virtual B 00 00"  (port P+2, card slot 2)  ...
# Slot i of the card daemon is the card of SELVAT_READERi. The readers start empty.
#
# The command gets:
#   PCSCLITE_CSOCK_NAME    socket of the private pcscd
#   SELVAT_VCARD_CONTROL   127.0.0.1:P+9, the card daemon's control channel
#   SELVAT_READER0..       the reader names in list order
# With --no-service nothing is started: PCSCLITE_CSOCK_NAME names a path where nothing listens
# and SELVAT_VCARD_CONTROL and SELVAT_READER* are not set.
#
# The exit code is the command's. On exit, and on SIGINT/SIGTERM/SIGHUP, everything started here
# is stopped and the temporary folder removed; the daemons also end when this script is killed.
# On a failure the tails of the daemons' logs go to stderr.
set -uo pipefail

bin= port= readers= service=1
while [ $# -gt 0 ]; do
  case $1 in
    --bin) bin=$2; shift 2 ;;
    --port) port=$2; shift 2 ;;
    --readers) readers=$2; shift 2 ;;
    --no-service) service=0; shift ;;
    --) shift; break ;;
    *) echo "with-pcsc.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
if [ -z "$bin" ] || [ -z "$port" ] || [ -z "$readers" ] || [ $# -eq 0 ]; then
  echo "usage: with-pcsc.sh --bin DIR --port P --readers N [--no-service] -- COMMAND [ARGS...]" >&2
  exit 2
fi
case $port in *[!0-9]*) echo "with-pcsc.sh: bad port $port" >&2; exit 2 ;; esac
case $readers in [0-4]) ;; *) echo "with-pcsc.sh: --readers takes 0 to 4" >&2; exit 2 ;; esac
if [ "$port" -lt 1024 ] || [ "$port" -gt 65525 ]; then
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

unset SELVAT_VCARD_CONTROL
for v in $(compgen -e | grep '^SELVAT_READER[0-9]*$'); do unset "$v"; done

if [ $service -eq 0 ]; then
  export PCSCLITE_CSOCK_NAME="$tmp/no-pcscd.comm"
else
  mkdir -p "$tmp/conf" "$tmp/run"
  for ((k = 0; k < readers; k++)); do
    lib=$driver
    if [ $k -gt 0 ]; then
      # Entries sharing one driver file share its state: each further pair gets its own copy.
      lib="$tmp/libifdvpcd-$k.so"
      cp "$driver" "$lib" || fail "cannot copy $driver"
    fi
    cat >>"$tmp/conf/reader.conf" <<EOF
FRIENDLYNAME "Selvat Virtual ${names[$k]}"
DEVICENAME /dev/null:$((port + 2 * k))
LIBPATH $lib

EOF
  done
  export PCSCLITE_CSOCK_NAME="$tmp/pcscd.comm"
  "$bin/pcscd-launch" --run-dir "$tmp/run" "$PCSCLITE_CSOCK_NAME" "$tmp/conf" </dev/null >"$tmp/pcscd.log" 2>&1 &
  pcscd_pid=$!

  # pcscd serves once it lists all readers (or answers at all, with none configured).
  list=$("$bin/vcard" --list-readers --expect $((2 * readers)) --timeout 10000 2>>"$tmp/pcscd.log") ||
    fail "pcscd did not come up"
  mapfile -t found <<<"$list"
  [ -n "$list" ] || found=()
  [ ${#found[@]} -eq $((2 * readers)) ] || fail "expected $((2 * readers)) readers, pcscd lists ${#found[@]}"

  vcard_args=(--port "$port" --slots $((readers > 0 ? 2 * readers : 1)) --control $((port + 9))
              --ready-file "$tmp/vcard.ready" --log "$tmp/vcard.log")
  for i in "${!found[@]}"; do
    export "SELVAT_READER$i=${found[$i]}"
    vcard_args+=(--reader "$i" "${found[$i]}")
  done
  "$bin/vcard" "${vcard_args[@]}" </dev/null >/dev/null 2>>"$tmp/vcard.log" &
  vcard_pid=$!
  for _ in $(seq 500); do
    [ -e "$tmp/vcard.ready" ] && break
    kill -0 "$vcard_pid" 2>/dev/null || fail "the card daemon did not start"
    sleep 0.01
  done
  [ -e "$tmp/vcard.ready" ] || fail "the card daemon did not get ready"
  export SELVAT_VCARD_CONTROL="127.0.0.1:$((port + 9))"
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
