#!/usr/bin/env bash
# The Windows test machine: a Wine prefix inside the build tree, a private Xvfb display and one
# persistent wineserver for the whole test run.
#   wine-env.sh start STATE_DIR    create what is missing and start Xvfb and the server
#   wine-env.sh stop STATE_DIR     stop them again: the prefix's server (and so every Wine
#                                  process of the prefix, the services wine-run.sh left) and Xvfb
# Both take the state folder's lock, so that runs started at once (wine-run.sh starts what is
# missing) start one display and make one prefix.
set -euo pipefail
if [ $# -ne 2 ] || { [ "$1" != start ] && [ "$1" != stop ]; }; then
  echo "usage: wine-env.sh start|stop STATE_DIR   (STATE_DIR: the test machine's folder, build/win32/wine)" >&2
  exit 2
fi
action=$1
state=$(mkdir -p "$2" && cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
if [ "${SELVAT_WINE_LOCKED:-}" != "$state" ]; then
  # -o: the lock is not handed to what outlives this script (Xvfb, the server)
  SELVAT_WINE_LOCKED=$state exec flock -o "$state/.lock" bash "$0" "$@"
fi
unset SELVAT_WINE_LOCKED
# shellcheck source=wine-common.sh
. "$here/wine-common.sh" "$state"

start_xvfb() {
  if [ -f "$state/xvfb.pid" ]; then
    local old n
    old=$(cat "$state/xvfb.pid")
    n=$(cat "$state/display" 2>/dev/null || true)
    if [ "$(cat "/proc/$old/comm" 2>/dev/null)" = Xvfb ]; then
      [ -n "$n" ] && [ -S "/tmp/.X11-unix/X${n#:}" ] && return
      kill "$old" 2>/dev/null || true  # alive without its socket: of no use to a program
    fi
    rm -f "$state/xvfb.pid" "$state/display"
  fi
  local n
  for n in $(seq 90 250); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    # it outlives the caller (until stop): nothing of the caller's stays open in it
    (wine_close_fds; exec Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp </dev/null >"$state/xvfb.log" 2>&1) &
    echo $! >"$state/xvfb.pid"
    for _ in $(seq 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      sleep 0.1
    done
    if [ -e "/tmp/.X11-unix/X$n" ] && kill -0 "$(cat "$state/xvfb.pid")" 2>/dev/null; then
      echo ":$n" >"$state/display"
      export DISPLAY=":$n"
      return
    fi
  done
  echo "no free X display" >&2
  exit 1
}


make_prefix() {
  if [ -f "$WINEPREFIX/system.reg" ] && [ -f "$state/prefix.ready" ] &&
    [ "$(cat "$state/prefix.ready")" = "$wine_prefix_version" ]; then
    return
  fi
  # an earlier prefix's server (and its programs), or one whose making did not end, may still
  # run in it: it goes first
  stop_server
  rm -rf "$WINEPREFIX" "$state/prefix.ready"
  wineboot -i </dev/null >"$state/wineboot.log" 2>&1
  wineserver -w
  # The font replacements: without the three faces, each of them would be the host's nearest
  # serif face, with its widths and not theirs. Liberation Sans, Serif and Mono
  # (fonts-liberation, which Wine finds through fontconfig) have their metrics; replaced, they
  # are listed under the Windows names, for GDI's metrics and for the fonts that the PostScript
  # driver puts into a job alike.
  cat >"$state/settings.reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"
"Decorated"="N"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Arial"="Liberation Sans"
"Times New Roman"="Liberation Serif"
"Courier New"="Liberation Mono"
REG
  if [ -n "$wine_version" ]; then
    printf '\n[HKEY_CURRENT_USER\\Software\\Wine]\n"Version"="%s"\n' "$wine_version" >>"$state/settings.reg"
  fi
  wine regedit /S "$state/settings.reg" </dev/null >>"$state/wineboot.log" 2>&1
  wineserver -w
  if [ -d /usr/share/wine/fonts ]; then
    cp -f /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
  fi
  echo "$wine_prefix_version" >"$state/prefix.ready"
}

stop_server() {
  if [ -d "$WINEPREFIX" ]; then
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
  fi
}

case $action in
  start)
    # A server that outlived its display keeps processes (the desktop window's explorer) bound
    # to the display that is gone, and new windows would not show: it goes with the display.
    (. "$here/wine-common.sh" "$state" && wine_machine_ready) || stop_server
    start_xvfb
    make_prefix
    # A server of this prefix that is already running is kept. Wine starts its service
    # processes (services, winedevice, plugplay, svchost) in the first program that needs them,
    # and they would inherit that test's output pipes, so that CTest waits for them. Start them
    # here, with nothing attached.
    wine_server_up
    wine_detached env LC_ALL=$wine_locale wine ping -n 1 127.0.0.1 || true
    echo "wine ready on $DISPLAY"
    ;;
  stop)
    # The prefix's server, and with it every Wine process of the prefix; then wait until it is
    # gone, so that a new start finds no server that is still going down.
    stop_server
    if [ -f "$state/xvfb.pid" ]; then
      pid=$(cat "$state/xvfb.pid")
      if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Xvfb ]; then
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 50); do [ -d "/proc/$pid" ] || break; sleep 0.1; done
      fi
      rm -f "$state/xvfb.pid" "$state/display"
    fi
    ;;
  *)
    echo "usage: $0 start|stop STATE_DIR" >&2
    exit 2
    ;;
esac
