#!/usr/bin/env bash
# The version the check reports is the one the system runs: in Wine's Windows 10 mode the
# plain version call answers a program without a compatibility manifest with 6.2 build 9200,
# as Windows 10 itself does; the check must say 10.0 and the real build. The modes are set in
# a prefix of this test's own ("Version" under HKCU\Software\Wine), one after the other.
#   winver-test.sh BIN_DIR
set -uo pipefail
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
stack=$(cd "$here/../stack" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/slvcheck-winver.XXXXXX")
cleanup() {
  bash "$stack/wine-env.sh" stop "$dir/wine" >/dev/null 2>&1
  rm -rf "$dir"
}
trap cleanup EXIT
failures=0 passes=0
check() {  # check NAME WANT GOT
  if [ "$2" == "$3" ]; then echo "ok: $1"; passes=$((passes + 1)); else echo "FAIL: $1: want [$2] got [$3]"; failures=$((failures + 1)); fi
}
bash "$stack/wine-env.sh" start "$dir/wine" >"$dir/env.log" 2>&1 || { cat "$dir/env.log"; exit 1; }
# shellcheck source=../stack/wine-common.sh
. "$stack/wine-common.sh" "$dir/wine"
mode() {  # mode winxp|win7|win10
  printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine]\r\n"Version"="%s"\r\n' "$1" >"$dir/mode.reg"
  wine regedit /S "$(echo "Z:$dir/mode.reg" | tr / '\\')" </dev/null >/dev/null 2>&1
}
system_line() {
  (cd "$dir" && wine "$bin/slvcheck.exe" --json </dev/null 2>/dev/null) |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["machine"]["system"])'
}

mode win10
got=$(system_line)
echo "win10 mode: $got"
check "win10: the real version, not the one without a manifest" "Windows 10.0" "${got% build *}"
build=${got#* build }
build=${build%% *}
if [[ "$build" =~ ^[0-9]+$ ]] && [ "$build" -ge 10240 ]; then
  echo "ok: win10: a Windows 10 build ($build)"; passes=$((passes + 1))
else
  echo "FAIL: win10: build [$build]"; failures=$((failures + 1))
fi
mode winxp
check "winxp: as XP reports itself" "Windows 5.1 build 2600 (Service Pack 3)" "$(system_line)"
mode win7
check "win7: as 7 reports itself" "Windows 6.1 build 7601 (Service Pack 1)" "$(system_line)"
echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
