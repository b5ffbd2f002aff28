# Sourced by the Wine scripts: the environment every Windows test program runs in.
# $1 of the caller: the state folder (prefix, display number, pids).
wine_state=$1
export WINEPREFIX="$wine_state/prefix"
export WINEARCH=win32
export LC_ALL=ru_RU.UTF-8
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winscard=n"
if [ -f "$wine_state/display" ]; then
  DISPLAY=$(cat "$wine_state/display")
  export DISPLAY
fi
