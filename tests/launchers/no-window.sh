#!/usr/bin/env bash
# Without their window the launchers copy nothing and start nothing; slvstart.exe then ends with
# exit status 2 (nothing started), SlvSwitch.exe with 0. On
# Wine a program started without an X display cannot create a window, while one that needs none
# still runs (the probe shows it). The display can only be taken away where the Wine process
# starts: a Windows parent cannot take it from its child. Such a process leaves the prefix's
# desktop unable to make windows for the programs after it, so the run has a prefix and a
# display of its own.
#   no-window.sh BIN_DIR
set -uo pipefail
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
stack=$(cd "$here/../stack" && pwd)
dir=$(mktemp -d /tmp/slv-nowin.XXXXXX)
cleanup() {
  bash "$stack/wine-env.sh" stop "$dir/wine" >/dev/null 2>&1
  rm -rf "$dir"
}
trap cleanup EXIT
bash "$stack/wine-env.sh" start "$dir/wine" >"$dir/env.log" 2>&1 || { cat "$dir/env.log"; exit 1; }
# shellcheck source=../stack/wine-common.sh
. "$stack/wine-common.sh" "$dir/wine"
wine_server_up
mkdir -p "$dir/S" "$dir/L" "$dir/P"
cp "$bin/slvstart.exe" "$dir/S/Kovalem.exe"
cp "$bin/launcher_probe.exe" "$dir/S/~Kvlm.exe"
cp "$bin/launcher_probe.exe" "$dir/P/prog.exe"
printf A >"$dir/S/a.dll"
status=0
fail() { echo "FAIL: $*"; status=1; }
# Runs a Windows program in folder $1 without a display; the probe records into $dir/rec.
bare() {
  local cwd=$1
  shift
  (cd "$cwd" && env -u DISPLAY SELVAT_PROBE_RECORD='Z:'"${dir//\//\\}"'\rec' wine "$@" \
     </dev/null >/dev/null 2>&1)
}

bare "$dir/P" "$dir/P/prog.exe"
[ -f "$dir/rec" ] || { echo "FAIL: a program without a window does not run without a display"; exit 1; }
rm -f "$dir/rec"

bare "$dir/L" "$dir/S/Kovalem.exe"
code=$?
[ $code -eq 2 ] || fail "slvstart.exe: exit code $code, want 2 (nothing started)"
sleep 1
[ -z "$(ls -A "$dir/L")" ] || fail "slvstart.exe without its window wrote: $(ls -A "$dir/L" | tr '\n' ' ')"
[ ! -f "$dir/rec" ] || fail "slvstart.exe without its window started the program"
rm -f "$dir/rec"

bare "$dir/P" "$bin/SlvSwitch.exe" prog x
code=$?
[ $code -eq 0 ] || fail "SlvSwitch.exe: exit code $code"
sleep 1
[ ! -f "$dir/rec" ] || fail "SlvSwitch.exe without its window started the program"

[ $status -eq 0 ] && echo "without a window: nothing copied, nothing started, exit codes 2 and 0"
exit $status
