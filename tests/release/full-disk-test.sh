#!/usr/bin/env bash
# slvdeploy.exe on Wine with a server folder on a full disk (a small tmpfs): a first deploy for
# which half the room is there, and a second one with room for the old files' backup but not
# for its larger library: each refused before anything changes, saying how many kilobytes it
# needs and how many there are (status 1, the folder as it was, no temporary file). Then a
# rollback that only removes, on a disk with not one block free: done.
#   full-disk-test.sh BIN_DIR WINE_STATE
# Mounting needs root: exit 77 (skipped) otherwise.
set -uo pipefail
bin=$(cd "$1" && pwd) state=$2
here=$(cd "$(dirname "$0")" && pwd)
stack=$(cd "$here/../stack" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "not root: cannot mount a tmpfs"; exit 77; }
failures=0 passes=0
check() {
  if [ "$2" == "$3" ]; then echo "ok: $1"; passes=$((passes + 1)); else echo "FAIL: $1: want [$2] got [$3]"; failures=$((failures + 1)); fi
}
contains() {
  if [[ "$3" == *"$2"* ]]; then echo "ok: $1"; passes=$((passes + 1)); else echo "FAIL: $1: [$2] not in:"; echo "$3"; failures=$((failures + 1)); fi
}
work=$(mktemp -d "${TMPDIR:-/tmp}/slvdeploy-full.XXXXXX")
S=$work/server
mkdir "$S"
cleanup() {
  mountpoint -q "$S" && umount "$S"
  rm -rf "$work"
}
trap cleanup EXIT
# The lock file (SelvatBackup/slvdeploy.lock) changes with every run that takes it and stays:
# it is left out, and with it a SelvatBackup/ that holds nothing else.
listing() {
  (cd "$1" && { find . -mindepth 1 -type d -printf '%P/\n'; find . -type f ! -path ./SelvatBackup/slvdeploy.lock -printf '%P %s %T@\n'; } | LC_ALL=C sort &&
    find . -type f ! -path ./SelvatBackup/slvdeploy.lock -print0 | LC_ALL=C sort -z | xargs -0r sha256sum) |
    awk '{ l[NR] = $0; if ($0 ~ /^SelvatBackup\/./) more = 1 } END { for (i = 1; i <= NR; i++) if (more || l[i] != "SelvatBackup/") print l[i] }'
}
deploy() { out=$("$stack/wine-run.sh" "$state" "$1/tools/slvdeploy.exe" "Z:$S" 2>&1 | tr -d '\r'); status=${PIPESTATUS[0]}; }
size() { stat -c %s "$1"; }
mount_server() {  # mount_server KB: the server folder a tmpfs of that size, with its programs
  mountpoint -q "$S" && umount "$S"
  mount -t tmpfs -o "size=${1}k" tmpfs "$S" || { echo "FAIL: mount"; exit 1; }
  printf 'program K' >"$S/~Kvlm.exe"
  printf 'the table' >"$S/Station.dbf"
}

bash "$here/make-release-tree.sh" "$bin" "$work/R1"
# Release 2: another updater, and a utility library larger than the room left for it.
mkdir "$work/bin2"
cp "$bin"/{slvstart.exe,SlvSwitch.exe,selvat.fll,Selvat.dll,slvscrd.dll,slvdeploy.exe,slvcheck.exe,slvcard.exe} "$work/bin2/"
printf 'build 2' >>"$work/bin2/slvstart.exe"
head -c $((1024 * 1024)) /dev/zero >>"$work/bin2/Selvat.dll"
bash "$here/make-release-tree.sh" "$work/bin2" "$work/R2"
R1=$work/R1 R2=$work/R2

# 1. Half the deliverables fit.
mount_server 2048
before=$(listing "$S")
deploy "$R1"
check "first deploy, disk full: status" 1 "$status"
contains "first deploy, disk full: the room named" "На диске папки сервера не хватает места: нужно " "$out"
contains "first deploy, disk full: what to do" "Освободите место" "$out"
contains "first deploy, disk full: said" "Ничего не изменено." "$out"
need=$(echo "$out" | sed -n 's/.*нужно \([0-9]*\) КБ, свободно \([0-9]*\) КБ.*/\1 \2/p')
check "first deploy, disk full: more needed than there is, less than the disk" 1 \
  "$(set -- $need; [ "${1:-0}" -gt "${2:-0}" ] && [ "$2" -le 2048 ] && [ "$1" -gt $(($(cat "$R1"/server/* | wc -c) / 1024)) ] && echo 1)"
check "first deploy, disk full: the folder as it was" "$before" "$(listing "$S")"

# 2. Room for release 1, its backup and the new updater, not for the larger library (a deploy
# brings every new file and a copy of every kept one in beside the old before it moves any).
u=$(size "$R1/server/slvstart.exe")
deployed=$(($(cat "$R1"/server/* | wc -c) + 2 * u))
kept=$((2 * u + $(size "$R1/server/Selvat.dll")))
kb=$(((deployed + kept + u + 256 * 1024) / 1024))
mount_server $kb
deploy "$R1"
check "room for release 1: status" 0 "$status"
deployed1=$(listing "$S")
deploy "$R2"
check "second deploy, disk full: status" 1 "$status"
contains "second deploy, disk full: the room named" "На диске папки сервера не хватает места: нужно " "$out"
contains "second deploy, disk full: said" "Ничего не изменено." "$out"
check "second deploy, disk full: release 1 as it was" "$deployed1" "$(listing "$S")"
check "no temporary file" "" "$(ls -a "$S" | grep -i slvcopy)"

# 3. A rollback of a deploy that only added: removals need no room.
mount_server 8192
before=$(listing "$S")
deploy "$R1"
check "room for release 1 again: status" 0 "$status"
dd if=/dev/zero of="$S/filler" bs=4k status=none 2>/dev/null
check "the disk full" 0 "$(df -k --output=avail "$S" | tail -1 | tr -d ' ')"
rollback() { out=$("$stack/wine-run.sh" "$state" "$R1/tools/slvdeploy.exe" "Z:$S" --rollback 2>&1 | tr -d '\r'); status=${PIPESTATUS[0]}; }
rollback
check "rollback that only removes, disk full: status" 0 "$status"
check "rollback that only removes, disk full: the folder as before the deploy" "$before" "$(rm "$S/filler" && listing "$S")"

echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
