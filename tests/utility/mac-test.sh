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
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../stack/netns-wine.sh
. "$here/../stack/netns-wine.sh"
netns_wine_enter mac-test.sh "$0" "$@"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/selvat-utility-mac.XXXXXX") || exit 1
cp "$1" "$2" "$tmp/" || exit 1
tool=$tmp/$(basename "$1")
netns_wine_prefix "$tmp"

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

netns_add_veth_pairs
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
