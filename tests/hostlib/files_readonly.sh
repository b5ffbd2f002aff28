#!/usr/bin/env bash
# The file members against files, folders and drives the user may not write, through the real
# selvat.fll on Wine. Run as root, Wine ignores the read-only state; so the host harness runs as
# `nobody`, with a HOME and a Wine prefix of that user's own, and the results are checked both
# as the library answers and on the file system.
#   files_readonly.sh WIN32_BIN_DIR
# Drive letters of that prefix: R: a folder nobody may not write, M: a folder that does not
# exist (a drive without a medium), W: a folder nobody may write.
# Needs root (runuser); exits 77 (skipped) otherwise.
set -uo pipefail
bin=$(cd "$1" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "files_readonly.sh: needs root for runuser; skipped"
  exit 77
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/selvat-ro.XXXXXX") || exit 1
chmod 755 "$tmp"
cleanup() {
  as_nobody wineserver -k 2>/dev/null
  chmod -R u+w "$tmp" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$tmp/home" "$tmp/prefix" "$tmp/data/rodir/sub" "$tmp/data/rw"
echo keep >"$tmp/data/ro.txt"
echo other >"$tmp/data/src.txt"
echo inside >"$tmp/data/rodir/inside.txt"
chown -R nobody:nogroup "$tmp/home" "$tmp/prefix" "$tmp/data"
chmod 0444 "$tmp/data/ro.txt"
chmod 0555 "$tmp/data/rodir"

as_nobody() {
  runuser -u nobody -- env -i PATH=/usr/bin:/bin HOME="$tmp/home" WINEPREFIX="$tmp/prefix" \
    WINEARCH=win32 WINEDEBUG=-all LC_ALL=ru_RU.UTF-8 \
    WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" "$@" </dev/null
}
as_nobody wineboot -i >"$tmp/wineboot.log" 2>&1 || { cat "$tmp/wineboot.log"; exit 1; }
as_nobody wineserver -w
ln -s "$tmp/data/rodir" "$tmp/prefix/dosdevices/r:"
ln -s "$tmp/data/no-such-folder" "$tmp/prefix/dosdevices/m:"
ln -s "$tmp/data/rw" "$tmp/prefix/dosdevices/w:"

# The data folder as the harness writes a Windows name: Z:\\tmp\\... (backslashes escaped).
d=$(printf 'Z:%s' "$tmp/data" | sed 's|/|\\\\|g')
script="$tmp/readonly.slv"
cat >"$script" <<SLV
# a read-only file is neither removed nor overwritten
call REMOVEFILE "$d\\\\ro.txt" => L .F.
call COPYFILE "$d\\\\src.txt" "$d\\\\ro.txt" => no result
call ISFILE "$d\\\\ro.txt" => L .T.
# nothing is made or removed in a folder that may not be written
call MAKEDIR "$d\\\\rodir\\\\new" => L .F.
call MAKEDIR "$d\\\\rodir\\\\new\\\\" => L .F.
# Wine reports removing an entry of an unwritable folder as done and the entry stays (Windows
# answers false): the result is not pinned, the file system check below is.
call DELETEDIR "$d\\\\rodir\\\\sub"
# drives: not writable, no medium, writable
call CHECKDRIVE "R" => L .F.
call CHECKDRIVE "M" => L .F.
call CHECKDRIVE "w" => L .T.
# a writable folder of this user
call MAKEDIR "$d\\\\rw\\\\made\\\\" => L .T.
call DELETEDIR "$d\\\\rw\\\\made" => L .T.
SLV
# Into a file: Wine's service processes, started by the first program, keep its output open.
as_nobody wine "$bin/host-harness.exe" -s "$script" >"$tmp/harness.out" 2>&1
rc=$?
cat "$tmp/harness.out"
status=0
[ $rc -eq 0 ] || { echo "files_readonly.sh: the harness reported $rc failures"; status=1; }

check() {
  if ! eval "$1"; then
    echo "files_readonly.sh: on the file system: $2"
    status=1
  fi
}
check '[ "$(cat "$tmp/data/ro.txt")" = keep ]' "ro.txt was changed or removed"
check '[ ! -e "$tmp/data/rodir/new" ]' "rodir\\new was made"
check '[ -d "$tmp/data/rodir/sub" ]' "rodir\\sub was removed"
check '[ -z "$(ls -A "$tmp/data/rw")" ]' "something stayed in the writable drive: $(ls -A "$tmp/data/rw")"
check '[ -z "$(ls "$tmp/data/rodir" | grep -i qwerty)" ]' "a probe file in the read-only drive"
exit $status
