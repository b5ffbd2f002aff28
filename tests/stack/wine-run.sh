#!/usr/bin/env bash
# Runs one Windows program on the test machine of wine-env.sh:
#   wine-run.sh STATE_DIR PROGRAM.exe [ARGS...]
# The exit code is the program's (cut to 8 bits by Wine).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
state=$(cd "$1" && pwd)
shift
# shellcheck source=wine-common.sh
. "$here/wine-common.sh" "$state"
if [ ! -f "$state/prefix.ready" ]; then
  "$here/wine-env.sh" start "$state" >/dev/null
  . "$here/wine-common.sh" "$state"
fi
# The persistent server of the prefix, if none runs yet: a server that the program started
# itself would hold the caller's output open after the program ended.
wineserver -p </dev/null >/dev/null 2>&1 || true
exec env LC_ALL=$wine_locale wine "$@" </dev/null
