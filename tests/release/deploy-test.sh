#!/usr/bin/env bash
# slvdeploy.exe and slvcheck.exe --release on Wine, as a support engineer runs them from a
# release tree (laid out from the build by make-release-tree.sh): a server folder with two
# suite programs, their table and files of the suite; dry run, deploy, a second release over
# it, two rollbacks and one too many, damaged releases; a workstation checked against the
# release.
#   deploy-test.sh BIN_DIR WINE_STATE
set -uo pipefail
bin=$(cd "$1" && pwd) state=$2
here=$(cd "$(dirname "$0")" && pwd)
stack=$(cd "$here/../stack" && pwd)
failures=0 passes=0
check() {  # check NAME WANT GOT
  if [ "$2" == "$3" ]; then echo "ok: $1"; passes=$((passes + 1)); else echo "FAIL: $1: want [$2] got [$3]"; failures=$((failures + 1)); fi
}
contains() {  # contains NAME NEEDLE HAYSTACK
  if [[ "$3" == *"$2"* ]]; then echo "ok: $1"; passes=$((passes + 1)); else echo "FAIL: $1: [$2] not in:"; echo "$3"; failures=$((failures + 1)); fi
}
same_files() {  # same_files NAME FILE1 FILE2
  if cmp -s "$2" "$3"; then echo "ok: $1"; passes=$((passes + 1)); else echo "FAIL: $1: $2 and $3 differ"; failures=$((failures + 1)); fi
}
work=$(mktemp -d "${TMPDIR:-/tmp}/slvdeploy.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Every file of a folder with its size, time (ns) and sum: equal listings, equal folders.
# (A folder's own time changes with its entries: only its name counts.)
# The lock file (SelvatBackup/slvdeploy.lock) changes with every run that takes it and stays:
# it is left out, and with it a SelvatBackup/ that holds nothing else.
listing() {
  (cd "$1" && { find . -mindepth 1 -type d -printf '%P/\n'; find . -type f ! -path ./SelvatBackup/slvdeploy.lock -printf '%P %s %T@\n'; } | LC_ALL=C sort &&
    find . -type f ! -path ./SelvatBackup/slvdeploy.lock -print0 | LC_ALL=C sort -z | xargs -0r sha256sum) |
    awk '{ l[NR] = $0; if ($0 ~ /^SelvatBackup\/./) more = 1 } END { for (i = 1; i <= NR; i++) if (more || l[i] != "SelvatBackup/") print l[i] }'
}
run() {  # run PROGRAM ARGS...: output (stdout and stderr) in $out, status in $status
  out=$("$stack/wine-run.sh" "$state" "$@" 2>&1 | tr -d '\r'); status=${PIPESTATUS[0]}
}
deploy() { run "$1/tools/slvdeploy.exe" "Z:$S" "${@:2}"; }

# Release 1 from the build; release 2 another build of it (other bytes in two deliverables).
bash "$here/make-release-tree.sh" "$bin" "$work/R1"
mkdir "$work/bin2"
cp "$bin"/{slvstart.exe,SlvSwitch.exe,selvat.fll,Selvat.dll,slvscrd.dll,slvdeploy.exe,slvcheck.exe,slvcard.exe} "$work/bin2/"
printf 'build 2' >>"$work/bin2/slvstart.exe"
printf 'build 2' >>"$work/bin2/Selvat.dll"
bash "$here/make-release-tree.sh" "$work/bin2" "$work/R2"
R1=$work/R1 R2=$work/R2

S=$work/server
mkdir -p "$S/Reports"
printf 'program K' >"$S/~Kvlm.exe"
printf 'program P' >"$S/~Plvrn.exe"
printf 'the table' >"$S/Station.dbf"
printf 'the report table' >"$S/Reports/Station.dbf"
printf 'suite library' >"$S/suite.dll"
touch -d '2020-01-01 10:00:00' "$S"/* "$S/Reports/Station.dbf"
empty=$(listing "$S")

# Dry run: the plan, nothing changed.
deploy "$R1" --dry-run
check "dry run: status" 0 "$status"
contains "dry run: says so" "Пробный запуск, ничего не меняется" "$out"
contains "dry run: the backup it would make" "прежнее состояние будет сохранено в Z:${S//\//\\}\\SelvatBackup\\0001_none." "$out"
contains "dry run: the updater under the program's name" "добавить      Kovalem.exe (slvstart.exe для ~Kvlm.exe)" "$out"
contains "dry run: and the other's" "добавить      Pelvorin.exe (slvstart.exe для ~Plvrn.exe)" "$out"
check "dry run: nothing changed" "$empty" "$(listing "$S")"

# Deploy 1: the five deliverables and the updater under both programs' names, nothing else.
deploy "$R1"
check "deploy 1: status" 0 "$status"
contains "deploy 1: the backup named" "SelvatBackup\\0001_none" "$out"
check "deploy 1: the files of the server folder" \
  "Kovalem.exe Pelvorin.exe Reports Selvat.dll selvat.fll SelvatBackup slvscrd.dll slvstart.exe SlvSwitch.exe Station.dbf suite.dll ~Kvlm.exe ~Plvrn.exe" \
  "$(cd "$S" && LC_ALL=C ls | LC_ALL=C sort -f | tr '\n' ' ' | sed 's/ $//')"
for f in slvstart.exe SlvSwitch.exe selvat.fll Selvat.dll slvscrd.dll; do same_files "deploy 1: $f" "$R1/server/$f" "$S/$f"; done
same_files "deploy 1: Kovalem.exe is the updater" "$R1/server/slvstart.exe" "$S/Kovalem.exe"
same_files "deploy 1: Pelvorin.exe is the updater" "$R1/server/slvstart.exe" "$S/Pelvorin.exe"
check "deploy 1: the suite's files untouched" "$(echo "$empty" | grep -E 'Station.dbf|suite.dll|~Kvlm|~Plvrn')" \
  "$(listing "$S" | grep -E 'Station.dbf|suite.dll|~Kvlm|~Plvrn')"
check "deploy 1: the deploy's time on the files" 1 "$([ "$(stat -c %Y "$S/Selvat.dll")" -gt "$(date -d '2030-01-01' +%s)" ] || [ "$(stat -c %Y "$S/Selvat.dll")" -ge "$(( $(date +%s) - 600 ))" ] && echo 1)"
check "deploy 1: no temporary file" "" "$(cd "$S" && ls -a | grep -i slvcopy)"
deployed1=$(listing "$S")

deploy "$R1"
check "deploy 1 again: status" 0 "$status"
contains "deploy 1 again: nothing to do" "Все файлы уже на месте" "$out"
check "deploy 1 again: nothing changed, no new backup" "$deployed1" "$(listing "$S")"

# Deploy 2 keeps release 1's files in the next backup (and takes away what a run cut off
# left behind).
printf 'part' >"$S/~slvcopy-0123abcd.slvpart"
deploy "$R2"
contains "deploy 2: a leftover temporary removed" "Убраны временные файлы прерванного прошлого запуска: 1" "$out"
check "deploy 2: no temporary file" "" "$(cd "$S" && ls -a | grep -i slvcopy)"
check "deploy 2: status" 0 "$status"
contains "deploy 2: the backup named" "SelvatBackup\\0002_1.0.0.0" "$out"
for f in slvstart.exe Selvat.dll; do same_files "deploy 2: $f" "$R2/server/$f" "$S/$f"; done
same_files "deploy 2: Kovalem.exe" "$R2/server/slvstart.exe" "$S/Kovalem.exe"
for f in slvstart.exe Selvat.dll Kovalem.exe Pelvorin.exe; do
  case $f in Kovalem.exe|Pelvorin.exe) from=slvstart.exe ;; *) from=$f ;; esac
  same_files "deploy 2: release 1's $f kept" "$R1/server/$from" "$S/SelvatBackup/0002_1.0.0.0/$f"
done
check "deploy 2: only what changed kept" "Kovalem.exe Pelvorin.exe Selvat.dll slvdeploy.txt slvstart.exe" \
  "$(ls "$S/SelvatBackup/0002_1.0.0.0" | LC_ALL=C sort -f | tr '\n' ' ' | sed 's/ $//')"

# Rollback: release 1 back byte for byte (times too), backup 2 gone; again: the folder as
# before the first deploy; once more: no backup left.
deploy "$R2" --rollback
check "rollback 1: status" 0 "$status"
contains "rollback 1: names the next" "следующий откат вернёт 0001_none" "$out"
check "rollback 1: the folder as after deploy 1" "$deployed1" "$(listing "$S")"
deploy "$R2" --rollback
check "rollback 2: status" 0 "$status"
check "rollback 2: the folder as before any deploy" "$empty" "$(listing "$S")"
deploy "$R2" --rollback
check "rollback 3: status" 1 "$status"
contains "rollback 3: none left" "Резервных копий нет" "$out"

# A damaged release touches nothing: a changed byte, a missing file, a changed list.
deploy "$R1"
deployed1=$(listing "$S")
cp -r "$R2" "$work/R3"
printf 'X' | dd of="$work/R3/server/Selvat.dll" bs=1 seek=1000 conv=notrunc status=none
deploy "$work/R3"
check "changed byte: status" 1 "$status"
contains "changed byte: the file named" "server/Selvat.dll: файл изменён" "$out"
check "changed byte: server folder unchanged" "$deployed1" "$(listing "$S")"
cp "$R2/server/Selvat.dll" "$work/R3/server/Selvat.dll"
rm "$work/R3/server/selvat.fll"
deploy "$work/R3" --dry-run
check "missing file: status" 1 "$status"
contains "missing file: the file named" "server/selvat.fll: файла нет" "$out"
cp "$R2/server/selvat.fll" "$work/R3/server/"
sed -i '/server\/slvscrd.dll/d' "$work/R3/SHA256SUMS"
deploy "$work/R3"
check "list without a deliverable: status" 1 "$status"
contains "list without a deliverable: named" "server/slvscrd.dll: нет в SHA256SUMS" "$out"
check "damaged lists: server folder unchanged" "$deployed1" "$(listing "$S")"

# A file in use on the server: the file of a program running from the server folder (on a
# real server the updater that a workstation started from the share), and a file another
# program holds open without sharing. The first can be kept in the backup but not replaced
# (Wine refuses, as Windows does): the deploy gives up at it, after slvstart.exe and
# Selvat.dll went in, and puts those back. The second cannot even be read: nothing is changed.
cp "$bin/hold_file.exe" "$S/Kovalem.exe"
for case in running unshared; do
  before=$(listing "$S")
  rm -f "$work/mark".*
  printf 'held' >"$work/held"
  if [ $case = running ]; then
    "$stack/wine-run.sh" "$state" "$S/Kovalem.exe" "Z:$work/held" read "Z:$work/mark" &
  else
    "$stack/wine-run.sh" "$state" "$bin/hold_file.exe" "Z:$S/Selvat.dll" none "Z:$work/mark" &
  fi
  holder=$!
  for _ in $(seq 100); do [ -e "$work/mark.held" ] && break; sleep 0.1; done
  deploy "$R2"
  touch "$work/mark.free"
  wait $holder
  check "in use ($case): status" 1 "$status"
  if [ $case = running ]; then
    contains "in use ($case): the file named" "не удалось записать Kovalem.exe (файл занят или защищён от записи)" "$out"
  else
    contains "in use ($case): the file named" "не удалось сохранить Selvat.dll в Z:\\" "$out"
    contains "in use ($case): why" "(файл занят или не читается); ничего не изменено" "$out"
  fi
  contains "in use ($case): said" "Папка сервера осталась как была" "$out"
  check "in use ($case): the folder as it was" "$before" "$(listing "$S")"
done
deploy "$R1"
check "the running program's file replaced once it ended" 0 "$status"
same_files "the running program's file replaced" "$R1/server/slvstart.exe" "$S/Kovalem.exe"

# Usage.
for args in "" "--dry-run --rollback" "--bogus" "$S $S"; do
  # shellcheck disable=SC2086
  run "$R1/tools/slvdeploy.exe" $args
  check "usage [$args]" 2 "$status"
done
contains "usage: Russian" "Использование: slvdeploy ПАПКА_СЕРВЕРА" "$out"
run "$R1/tools/slvdeploy.exe" "Z:$work/no-such-folder"
check "no server folder: status" 1 "$status"
contains "no server folder: said" "Нет папки сервера" "$out"

# The workstation against the release: what the updater copies, beside the check.
W=$work/station
mkdir "$W"
for f in SlvSwitch.exe selvat.fll Selvat.dll slvscrd.dll; do cp "$S/$f" "$W/"; done
cp "$R1/tools/slvcheck.exe" "$W/"
run "$W/slvcheck.exe" --release "Z:$R1" --server "Z:$S"
check "slvcheck --release: all equal" 0 "$status"
contains "slvcheck --release: a file" "Selvat.dll     : same as the release, version 1.0.0.0" "$out"
contains "slvcheck --release: the updater stays on the server" "slvstart.exe   : not here (the updater does not copy it to workstations)" "$out"
contains "slvcheck --release: the server's program name" "Kovalem.exe   : same as the release, version 1.0.0.0" "$out"
contains "slvcheck --release: result" "Result: nothing wrong found" "$out"
printf 'X' | dd of="$W/Selvat.dll" bs=1 seek=2000 conv=notrunc status=none
run "$W/slvcheck.exe" --release "Z:$R1"
check "one byte changed: a problem" 1 "$status"
contains "one byte changed: the file named" "- Selvat.dll in the local folder differs from the release: SHA-256 " "$out"
json=$("$stack/wine-run.sh" "$state" "$W/slvcheck.exe" --release "Z:$R1" --json)
py() { python3 -c 'import json,sys; d=json.load(sys.stdin); print(eval(sys.argv[1]))' "$1"; }
check "json: not ok" False "$(echo "$json" | py 'd["ok"]')"
check "json: the file differs" "Selvat.dll" "$(echo "$json" | py '",".join(i["name"] for i in d["release"]["items"] if not i["same"])')"
check "json: the release's sum" "$(sha256sum "$R1/server/Selvat.dll" | cut -c1-64)" \
  "$(echo "$json" | py '[i for i in d["release"]["items"] if i["name"]=="Selvat.dll"][0]["releaseSha256"]')"
check "json: the one problem" 1 "$(echo "$json" | py 'len(d["problems"])')"
run "$W/slvcheck.exe" --release "Z:$R2" --local "Z:$W" --server "Z:$S"
check "another release: a problem" 1 "$status"
contains "another release: the server's Kovalem.exe differs" "- Kovalem.exe in the server folder differs from the release: SHA-256" "$out"
run "$W/slvcheck.exe" --release "Z:$work/none"
check "no release: a problem" 1 "$status"
contains "no release: said" "the release folder has no MANIFEST.txt" "$out"
run "$W/slvcheck.exe" --release "Z:$R1" --read
check "--release with --read: usage" 2 "$status"

echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
