#!/usr/bin/env bash
# MACADDRESS through the real selvat.fll on Wine, over network adapters of our own making: in a
# network namespace of its own (unshare -n) with a Wine prefix and wineserver of its own (the
# wineserver answers the adapter query, so it must run inside the namespace too).
#   devices_mac.sh WIN32_BIN_DIR
# First with no adapter but the loopback (an empty value), then with two veth pairs of chosen
# addresses: the address of the first adapter in the system's (index) order.
# Needs root and network namespaces (the namespace and the links); exits 77 (skipped) otherwise.
set -uo pipefail
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../stack/netns-wine.sh
. "$here/../stack/netns-wine.sh"
netns_wine_enter devices_mac.sh "$0" "$@"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/selvat-mac.XXXXXX") || exit 1
netns_wine_prefix "$tmp"

status=0
# The bytes of MACADDRESS as the harness shows them: "[02 53 ...]", or "[]".
mac_of_library() {
  local out rc
  # Into a file: Wine's service processes, started by the first program, keep its output open.
  w wine "$bin/host-harness.exe" -e 'call MACADDRESS' >"$tmp/harness.out" 2>&1
  rc=$?
  out=$(tr -d '\r' <"$tmp/harness.out")
  echo "$out" >&2
  [ $rc -eq 0 ] || { echo "devices_mac.sh: the harness reported $rc failures" >&2; status=1; }
  sed -n 's/^MACADDRESS() = C [0-9]* .*\[\(.*\)\]$/\1/p' <<<"$out"
}

got=$(mac_of_library)
if [ -n "$got" ]; then
  echo "devices_mac.sh: loopback only: expected an empty value, got [$got]"
  status=1
fi

netns_add_veth_pairs
# The first adapter in index order, loopback aside.
want=$(ip -o link show | awk -F': ' '$2 != "lo" {print $0}' | sort -n | head -n 1 |
       sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p' | tr 'a-f:' 'A-F ')
got=$(mac_of_library)
if [ "$got" != "$want" ]; then
  echo "devices_mac.sh: two veth pairs: expected [$want], got [$got]"
  ip -o link show
  status=1
fi
[ $status -eq 0 ] && echo "devices_mac.sh: loopback only: []; two veth pairs: [$got]"
exit $status
