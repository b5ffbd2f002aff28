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
exec env LC_ALL=$wine_locale wine "$@" </dev/null
