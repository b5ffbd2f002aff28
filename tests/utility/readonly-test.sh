#!/usr/bin/env bash
# VF2FPW on a read-only table: 0 and the file unchanged. Wine run by root writes read-only
# files all the same, so as root the tool runs as the unprivileged user nobody, with a Wine
# prefix of that user's own (kept in WORK_DIR, made once: ~8 s).
#   readonly-test.sh WORK_DIR SLVUTIL.EXE SELVAT.DLL
set -uo pipefail
work=$1 tool=$2 lib=$3
as=()
if [ "$(id -u)" = 0 ]; then
  as=(runuser -u nobody --)
fi
mkdir -p "$work"
[ ${#as[@]} -eq 0 ] || chown nobody:nogroup "$work"
cp "$tool" "$lib" "$work/" && chmod a+r "$work"/*.exe "$work"/*.dll
rm -f "$work"/*.dbf
printf '\x30\x7a\x0c\x12' > "$work/ro.dbf"
printf '\x30\x7a\x0c\x12' > "$work/rw.dbf"
chmod 0444 "$work/ro.dbf"
[ ${#as[@]} -eq 0 ] || chown nobody:nogroup "$work/ro.dbf" "$work/rw.dbf"
win=$(echo "Z:$work" | tr / '\\')
wine_as() {
  "${as[@]}" env HOME="$work" WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" LC_ALL=ru_RU.UTF-8 "$@" </dev/null
}
[ -f "$work/prefix/system.reg" ] || wine_as wineboot -i >/dev/null 2>&1
failures=0
check() {  # check NAME WANT GOT
  if [ "$2" == "$3" ]; then echo "ok: $1"; else echo "FAIL: $1: want [$2] got [$3]"; failures=$((failures + 1)); fi
}
out=$(wine_as wine "$work/slvutil.exe" vf2fpw "$win\\ro.dbf" 2>"$work/err" | tr -d '\r' | paste -sd'|')
check "read-only refused" "0|byte 0: 30, unchanged" "$out"
check "read-only: why" "slvutil: $win\\ro.dbf cannot be opened for writing: error 5: Доступ запрещён." \
  "$(tr -d '\r' <"$work/err" | head -1)"
check "read-only unchanged" "30 7a 0c 12" "$(od -An -tx1 "$work/ro.dbf" | xargs)"
check "writable written" "1" "$(wine_as wine "$work/slvutil.exe" vf2fpw "$win\\rw.dbf" 2>/dev/null | tr -d '\r' | head -1)"
check "writable type byte" "03 7a 0c 12" "$(od -An -tx1 "$work/rw.dbf" | xargs)"
wine_as wineserver -k 2>/dev/null
[ $failures -eq 0 ]
