#!/usr/bin/env bash
# Runs one Windows program on the test machine of wine-env.sh:
#   wine-run.sh STATE_DIR PROGRAM.exe [ARGS...]
# (SELVAT_WINE_LOCALE=en_US.UTF-8: the program alone runs on an English system.)
# Whatever of the machine is missing (the prefix, the display, the server) is started first, as
# `wine-env.sh start STATE_DIR` does: after a `wine-env.sh stop`, or a display that died.
# The exit code is the program's (cut to 8 bits by Wine); 2 for a usage error.
set -uo pipefail
usage() {
  echo "usage: wine-run.sh STATE_DIR PROGRAM.exe [ARGS...]   (STATE_DIR: the test machine's folder, build/win32/wine)" >&2
  [ -z "${1:-}" ] || echo "wine-run.sh: $1" >&2
  exit 2
}
[ $# -ge 1 ] || usage
case $1 in
  *.[eE][xX][eE] | *.[cC][oO][mM] | *.[bB][aA][tT] | *.[cC][mM][dD])
    usage "$1 is a program; the state folder comes first" ;;
esac
[ ! -e "$1" ] || [ -d "$1" ] || usage "$1 is a file, not a state folder"
# A state folder holds the prefix of the default mode, or those of other modes (mode-MODE/).
if [ -d "$1" ] && [ ! -e "$1/prefix" ] && ! compgen -G "$1/mode-*/" >/dev/null && [ -n "$(ls -A "$1")" ]; then
  usage "$1 holds no prefix/ nor mode-*/: not a state folder (a new one is an empty or a missing folder)"
fi
[ $# -ge 2 ] || usage "no program to run"
here=$(cd "$(dirname "$0")" && pwd)
state=$(mkdir -p "$1" && cd "$1" && pwd) || exit 2
shift
# shellcheck source=wine-common.sh
. "$here/wine-common.sh" "$state"
if ! wine_machine_ready; then
  "$here/wine-env.sh" start "$state" >/dev/null || exit 1
  . "$here/wine-common.sh" "$state"
fi
# The persistent server of the prefix and its services, if none run yet, with nothing of ours
# attached: a server or service that the program started itself would hold the caller's output
# open after the program ended (`wine-run.sh ... | head` would never end). They stay for the
# next run; `wine-env.sh stop STATE_DIR` ends them.
wine_server_up
# SELVAT_WINE_LOCALE runs this one program under another system locale (en_US.UTF-8: an English
# Windows, code page 1252), as a user of another country has it.
exec env LC_ALL="${SELVAT_WINE_LOCALE:-$wine_locale}" wine "$@" </dev/null
