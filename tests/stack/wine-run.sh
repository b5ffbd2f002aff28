#!/usr/bin/env bash
# Runs one Windows program on the test machine of wine-env.sh:
#   wine-run.sh STATE_DIR PROGRAM.exe [ARGS...]
# The exit code is the program's (cut to 8 bits by Wine).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
state=$(mkdir -p "$1" && cd "$1" && pwd) || exit 2
shift
# shellcheck source=wine-common.sh
. "$here/wine-common.sh" "$state"
if [ ! -f "$state/prefix.ready" ]; then
  "$here/wine-env.sh" start "$state" >/dev/null
  . "$here/wine-common.sh" "$state"
fi
# The persistent server of the prefix and its services, if none run yet, with nothing of ours
# attached: a server or service that the program started itself would hold the caller's output
# open after the program ended (`wine-run.sh ... | head` would never end). They stay for the
# next run; `wine-env.sh stop STATE_DIR` ends them.
wine_server_up
exec env LC_ALL=$wine_locale wine "$@" </dev/null
