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
