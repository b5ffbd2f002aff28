# Sourced by the Wine scripts: the environment every Windows test program runs in.
# $1 of the caller: the state folder (prefix, display number, pids).
wine_state=$1
export WINEPREFIX="$wine_state/prefix"
export WINEARCH=win32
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

# Whether the whole machine is there: the prefix made to the end (its marker and registry), the
# display's Xvfb alive under its recorded pid and its socket present. The prefix's server is
# started on demand by wine_server_up.
wine_machine_ready() {
  local pid n
  [ -f "$wine_state/prefix.ready" ] && [ -f "$WINEPREFIX/system.reg" ] || return 1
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
