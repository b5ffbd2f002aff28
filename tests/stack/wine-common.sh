# Sourced by the Wine scripts: the environment every Windows test program runs in.
# $1 of the caller: the state folder (prefix, display number, pids).
wine_state=$1
# The Windows the tests run on, SELVAT_WINE_MODE: win7 (the default: Wine's own default, a 32-bit
# prefix), winxp (32-bit, Windows XP), win10-64 or win7-64 (a 64-bit WOW64 prefix, where i386
# programs run as on 64-bit Windows; needs Debian's wine64). A mode other than win7 keeps its
# machine (prefix, display, markers) in a subfolder of the state folder, mode-MODE, so the modes
# follow one another without making a prefix anew: the caller's $state is moved there too, as
# every script that sources this file names its state folder so. wine_version goes under
# HKCU\Software\Wine when the prefix is made (wine-env.sh).
wine_mode=${SELVAT_WINE_MODE:-win7}
case $wine_mode in
  win7) WINEARCH=win32 wine_version= ;;
  winxp) WINEARCH=win32 wine_version=winxp ;;
  win7-64) WINEARCH=win64 wine_version=win7 ;;
  win10-64) WINEARCH=win64 wine_version=win10 ;;
  *) echo "SELVAT_WINE_MODE=$wine_mode: one of win7, winxp, win7-64, win10-64" >&2; return 2 ;;
esac
export WINEARCH
if [ "$wine_mode" != win7 ] && [ "${wine_state##*/}" != "mode-$wine_mode" ]; then
  wine_state=$wine_state/mode-$wine_mode
  mkdir -p "$wine_state"
  state=$wine_state
fi
export WINEPREFIX="$wine_state/prefix"
# ru_RU.UTF-8 gives Wine the ANSI code page 1251 and OEM 866 (scripts/setup.sh generates the
# locale, without which Cyrillic file names cannot be made); it is set for the Wine commands
# alone, so the shell around them keeps its own.
wine_locale=ru_RU.UTF-8
wine() { env LC_ALL=$wine_locale wine "$@"; }
wineboot() { env LC_ALL=$wine_locale wineboot "$@"; }
wineserver() { env LC_ALL=$wine_locale wineserver "$@"; }
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winscard=n,b"
if [ -f "$wine_state/display" ]; then
  DISPLAY=$(cat "$wine_state/display")
  export DISPLAY
fi

# What a prefix of wine-env.sh makes; the ready marker carries it, so that a prefix made by an
# earlier version (a build tree of before a change of this set-up) is made again.
#   2: Arial, Times New Roman and Courier New are Liberation Sans, Serif and Mono; the test
#      printer's paper is A4 (add-test-printer puts the printer in again with the new PPD)
wine_prefix_version=2

# Whether the whole machine is there: the prefix made to the end (its marker, of this version, and registry), the
# display's Xvfb alive under its recorded pid and its socket present. The prefix's server is
# started on demand by wine_server_up.
wine_machine_ready() {
  local pid n
  [ -f "$wine_state/prefix.ready" ] && [ -f "$WINEPREFIX/system.reg" ] || return 1
  [ "$(cat "$wine_state/prefix.ready")" = "$wine_prefix_version" ] || return 1
  [ -f "$wine_state/xvfb.pid" ] && [ -f "$wine_state/display" ] || return 1
  pid=$(cat "$wine_state/xvfb.pid")
  [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Xvfb ] || return 1
  n=$(cat "$wine_state/display")
  [ -S "/tmp/.X11-unix/X${n#:}" ]
}

# Runs a command with nothing of the caller attached: standard streams on /dev/null and every
# other descriptor closed. For what outlives the command that started it (the prefix's server
# and its service processes): holding a pipe of the caller, it would keep `... | head` waiting.
wine_detached() {
  (
    wine_close_fds
    exec "$@" </dev/null >/dev/null 2>&1
  )
}

# Closes every descriptor above the standard three (in a subshell about to start a program).
wine_close_fds() {
  local fd
  for fd in /proc/self/fd/*; do
    fd=${fd##*/}
    [ "$fd" -gt 2 ] 2>/dev/null && eval "exec $fd>&-"
  done
}

# The persistent server of the prefix. When none ran yet, the service processes (services,
# winedevice, plugplay, svchost, rpcss) are started too, by a program of their own: otherwise
# the next program would start them with its own output attached.
wine_server_up() {
  if wine_detached env LC_ALL=$wine_locale wineserver -p; then
    wine_detached env LC_ALL=$wine_locale wine cmd /c exit || true
  fi
}
