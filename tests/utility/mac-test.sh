#!/usr/bin/env bash
# GetMACAddress of the real Selvat.dll on Wine, over network adapters of our own making: in a
# network namespace of its own (unshare -n) with a Wine prefix and wineserver of its own (the
# wineserver answers the adapter query, so it must run inside the namespace too).
#   mac-test.sh SLVUTIL.EXE SELVAT.DLL
# First with the loopback alone (nothing listed: 0, first byte 0), then with two veth pairs of
# chosen addresses: number 0 gives the first adapter in the system's order, 1..4 each its own,
# 5 and -1 none.
# Needs root and network namespaces (the namespace and the links); exits 77 (skipped) otherwise.
set -uo pipefail
if [ "$(id -u)" -ne 0 ]; then
  echo "mac-test.sh: needs root for unshare -n; skipped"
  exit 77
fi
if [ "${SELVAT_IN_NETNS:-}" != 1 ] && ! unshare -n true 2>/dev/null; then
  echo "mac-test.sh: this machine allows no network namespace; skipped"
  exit 77
fi
if [ "${SELVAT_IN_NETNS:-}" != 1 ]; then
  SELVAT_IN_NETNS=1 exec unshare -n "$0" "$@"
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/selvat-utility-mac.XXXXXX") || exit 1
cp "$1" "$2" "$tmp/" || exit 1
tool=$tmp/$(basename "$1")
export WINEPREFIX=$tmp/prefix WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY
cleanup() {
  wineserver -k 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
w() { env LC_ALL=ru_RU.UTF-8 "$@" </dev/null; }

ip link set lo up
w wineboot -i >"$tmp/wineboot.log" 2>&1
w wineserver -w
w wineserver -p >/dev/null 2>&1

failures=0 passes=0
check() {  # check NAME WANT GOT
  if [ "$2" == "$3" ]; then echo "ok: $1"; passes=$((passes + 1)); else echo "FAIL: $1: want [$2] got [$3]"; failures=$((failures + 1)); fi
}
# "1|52-54-00-12-34-56 (52 54 00 12 34 56 00 00)": the result and the eight bytes.
mac() {
  # Into a file: Wine's service processes, started by the first program, keep its output open.
  w wine "$tool" mac "$1" >"$tmp/out" 2>/dev/null
  tr -d '\r' <"$tmp/out" | paste -sd'|'
}
none="0|00-00-00-00-00-00 (00 00 00 00 00 00 00 00)"

check "loopback only, 0" "$none" "$(mac 0)"
check "loopback only, 1" "$none" "$(mac 1)"

ip link add slvA type veth peer name slvB || exit 1
ip link add slvC type veth peer name slvD || exit 1
ip link set slvA address 02:53:4c:56:00:0a
ip link set slvB address 02:53:4c:56:00:0b
ip link set slvC address 02:53:4c:56:00:0c
ip link set slvD address 02:53:4c:56:00:0d
ip link set slvC up
ip addr add 10.53.0.1/24 dev slvC
# The adapters in index order, loopback aside, as the bytes slvutil shows.
mapfile -t want < <(ip -o link show | awk -F': ' '$2 != "lo"' | sort -n |
  sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p' | tr 'a-f' 'A-F')
check "four adapters made" "4" "${#want[@]}"
line() {  # line AA:BB:...: the result 1 with those bytes and two zeros
  local b=${1//:/ }
  echo "1|${1//:/-} ($b 00 00)"
}
check "number 0: the first" "$(line "${want[0]}")" "$(mac 0)"
for n in 1 2 3 4; do
  check "number $n" "$(line "${want[$((n - 1))]}")" "$(mac $n)"
done
check "number 5: beyond the count" "$none" "$(mac 5)"
check "number -1: none" "$none" "$(mac -1)"
echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
