# Sourced by the tests that need network adapters of their own making: a network namespace of
# the test's own (unshare -n) with a Wine prefix and wineserver of its own inside it (the
# wineserver answers the adapter query, so it must run inside the namespace too).
#   netns_wine_enter NAME "$0" "$@"  re-runs the script inside a new namespace; exits 77
#                                    (skipped) without root or network namespaces
#   netns_wine_prefix DIR            a prefix and a server of its own under DIR; stopped at exit
#   netns_add_veth_pairs             two veth pairs slvA/slvB and slvC/slvD with the addresses
#                                    02:53:4c:56:00:0a .. 0d, left down and without an IP
#                                    address: listed by the system, and no packet ever sent
#   w COMMAND...                     a Wine command with the Russian locale and no input
netns_wine_enter() {
  local name=$1
  shift
  if [ "$(id -u)" -ne 0 ]; then
    echo "$name: needs root for unshare -n; skipped"
    exit 77
  fi
  if [ "${SELVAT_IN_NETNS:-}" != 1 ] && ! unshare -n true 2>/dev/null; then
    echo "$name: this machine allows no network namespace; skipped"
    exit 77
  fi
  if [ "${SELVAT_IN_NETNS:-}" != 1 ]; then
    SELVAT_IN_NETNS=1 exec unshare -n "$@"
  fi
}

w() { env LC_ALL=ru_RU.UTF-8 "$@" </dev/null; }

netns_wine_prefix() {
  netns_dir=$1
  export WINEPREFIX=$netns_dir/prefix WINEARCH=win32 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  unset DISPLAY
  trap 'wineserver -k 2>/dev/null; rm -rf "$netns_dir"' EXIT
  ip link set lo up
  w wineboot -i >"$netns_dir/wineboot.log" 2>&1
  w wineserver -w
  w wineserver -p >/dev/null 2>&1
}

netns_add_veth_pairs() {
  ip link add slvA type veth peer name slvB || exit 1
  ip link add slvC type veth peer name slvD || exit 1
  ip link set slvA address 02:53:4c:56:00:0a
  ip link set slvB address 02:53:4c:56:00:0b
  ip link set slvC address 02:53:4c:56:00:0c
  ip link set slvD address 02:53:4c:56:00:0d
}
