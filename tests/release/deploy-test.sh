#!/usr/bin/env bash
# slvdeploy.exe and slvcheck.exe --release on Wine, as a support engineer runs them from a
# release tree (laid out from the build by make-release-tree.sh): a server folder with two
# suite programs, their table and files of the suite; dry run, deploy, a newer release over
# it, two rollbacks and one too many, damaged releases; then the edges of a real site: files
# changed by hand since the deploy, damaged and foreign backups, an older release, the release
# folder as the server folder, a long path, hidden files, the command line; a workstation
# checked against the release. Every refusal leaves the server folder as it was: names, bytes,
# times, modes and DOS attributes.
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
absent() {  # absent NAME NEEDLE HAYSTACK
  if [[ "$3" != *"$2"* ]]; then echo "ok: $1"; passes=$((passes + 1)); else echo "FAIL: $1: [$2] in:"; echo "$3"; failures=$((failures + 1)); fi
}
same_files() {  # same_files NAME FILE1 FILE2
  if cmp -s "$2" "$3"; then echo "ok: $1"; passes=$((passes + 1)); else echo "FAIL: $1: $2 and $3 differ"; failures=$((failures + 1)); fi
}
work=$(mktemp -d "${TMPDIR:-/tmp}/slvdeploy.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Every file of a folder with its size, time (ns), mode (Wine's read-only), DOS attributes
# (Wine keeps hidden and system in user.DOSATTRIB) and sum: equal listings, equal folders.
# (A folder's own time changes with its entries: only its name counts.)
# The lock file (SelvatBackup/slvdeploy.lock) changes with every run that takes it and stays:
# it is left out, and with it a SelvatBackup/ that holds nothing else.
listing() {
  (cd "$1" && { find . -mindepth 1 -type d -printf '%P/\n'; find . -type f ! -path ./SelvatBackup/slvdeploy.lock -printf '%P %s %T@ %m\n'; } | LC_ALL=C sort &&
    python3 -c 'import os,sys
for r, ds, fs in sorted(os.walk(".")):
    for f in sorted(fs):
        p = os.path.join(r, f)
        if p == "./SelvatBackup/slvdeploy.lock": continue
        try: a = os.getxattr(p, "user.DOSATTRIB").decode()
        except OSError: a = "-"
        print("attr", p, a)' &&
    find . -type f ! -path ./SelvatBackup/slvdeploy.lock -print0 | LC_ALL=C sort -z | xargs -0r sha256sum) |
    awk '{ l[NR] = $0; if ($0 ~ /^SelvatBackup\/./) more = 1 } END { for (i = 1; i <= NR; i++) if (more || l[i] != "SelvatBackup/") print l[i] }'
}
hide() { python3 -c 'import os,sys; os.setxattr(sys.argv[1], "user.DOSATTRIB", b"0x2")' "$1"; }
attr_of() { python3 -c 'import os,sys
try: print(os.getxattr(sys.argv[1], "user.DOSATTRIB").decode())
except OSError: print("-")' "$1"; }
bs() { echo "${1//\//\\}"; }  # a Unix path as Wine's Z: path shows it
run() {  # run PROGRAM ARGS...: output (stdout and stderr) in $out, status in $status
  out=$("$stack/wine-run.sh" "$state" "$@" 2>&1 | tr -d '\r'); status=${PIPESTATUS[0]}
}
deploy() { run "$1/tools/slvdeploy.exe" "Z:$S" "${@:2}"; }

# Release 1 from the build; release 2 the next patch version (other bytes in two
# deliverables, 1.0.1.0 in their version resources, the release's version that of slvstart.exe).
bash "$here/make-release-tree.sh" "$bin" "$work/R1"
mkdir "$work/bin2"
cp "$bin"/{slvstart.exe,SlvSwitch.exe,selvat.fll,Selvat.dll,slvscrd.dll,slvdeploy.exe,slvcheck.exe,slvcard.exe} "$work/bin2/"
python3 "$here/set-version.py" 1.0.0.0 1.0.1.0 "$work/bin2/slvstart.exe" "$work/bin2/Selvat.dll" || exit 1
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
contains "dry run: the backup it would make" "прежнее состояние будет сохранено в Z:$(bs "$S")\\SelvatBackup\\0001_empty-to-1.0.0.0." "$out"
contains "dry run: the updater under the program's name" "добавить      Kovalem.exe (slvstart.exe для ~Kvlm.exe)" "$out"
contains "dry run: and the other's" "добавить      Pelvorin.exe (slvstart.exe для ~Plvrn.exe)" "$out"
check "dry run: nothing changed" "$empty" "$(listing "$S")"

# Deploy 1: the five deliverables and the updater under both programs' names, nothing else.
deploy "$R1"
check "deploy 1: status" 0 "$status"
contains "deploy 1: the backup named" "SelvatBackup\\0001_empty-to-1.0.0.0" "$out"
contains "deploy 1: what was done, as done" "  добавлен      Kovalem.exe (slvstart.exe для ~Kvlm.exe)" "$out"
contains "deploy 1: the way back, quoted, full paths" "  \"Z:$(bs "$R1")\\tools\\slvdeploy.exe\" \"Z:$(bs "$S")\" --rollback" "$out"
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
contains "deploy 2: the backup named" "SelvatBackup\\0002_1.0.0.0-to-1.0.1.0" "$out"
for f in slvstart.exe Selvat.dll; do same_files "deploy 2: $f" "$R2/server/$f" "$S/$f"; done
same_files "deploy 2: Kovalem.exe" "$R2/server/slvstart.exe" "$S/Kovalem.exe"
for f in slvstart.exe Selvat.dll Kovalem.exe Pelvorin.exe; do
  case $f in Kovalem.exe|Pelvorin.exe) from=slvstart.exe ;; *) from=$f ;; esac
  same_files "deploy 2: release 1's $f kept" "$R1/server/$from" "$S/SelvatBackup/0002_1.0.0.0-to-1.0.1.0/$f"
done
check "deploy 2: only what changed kept" "Kovalem.exe Pelvorin.exe Selvat.dll slvdeploy.txt slvstart.exe" \
  "$(ls "$S/SelvatBackup/0002_1.0.0.0-to-1.0.1.0" | LC_ALL=C sort -f | tr '\n' ' ' | sed 's/ $//')"

# Rollback: release 1 back byte for byte (times too), backup 2 gone; again: the folder as
# before the first deploy; once more: no backup left.
deploy "$R2" --rollback
check "rollback 1: status" 0 "$status"
contains "rollback 1: names the next" "следующий откат вернёт 0001_empty-to-1.0.0.0" "$out"
contains "rollback 1: what was done, as done" "  возвращён     Selvat.dll" "$out"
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
  contains "in use ($case): what to do" "закройте программы комплекса на рабочих местах" "$out"
  check "in use ($case): the folder as it was" "$before" "$(listing "$S")"
done
deploy "$R1"
check "the running program's file replaced once it ended" 0 "$status"
same_files "the running program's file replaced" "$R1/server/slvstart.exe" "$S/Kovalem.exe"

# The edges of a real site, each on a server folder of its own.
fresh() {  # fresh DIR: a server folder with two programs, the table and a file of the suite
  rm -rf "$1" && mkdir -p "$1/Reports"
  printf 'program K' >"$1/~Kvlm.exe"
  printf 'program P' >"$1/~Plvrn.exe"
  printf 'the table' >"$1/Station.dbf"
  printf 'suite library' >"$1/suite.dll"
  touch -d '2020-01-01 10:00:00' "$1"/*
}
B1=0001_empty-to-1.0.0.0 B2=0002_1.0.0.0-to-1.0.1.0

# A file changed by hand after the deploy (a hot fix): the rollback refuses, naming it; asked
# to, it replaces it and keeps its bytes in SelvatBackup\changed-0002.
S=$work/site-hotfix
fresh "$S"
deploy "$R1" && deploy "$R2"
printf 'hot fix' >"$S/Selvat.dll"
before=$(listing "$S")
deploy "$R2" --rollback
check "changed by hand: refused" 1 "$status"
contains "changed by hand: the file named" "после установки $B2 изменены файлы: Selvat.dll" "$out"
contains "changed by hand: how to go on" "\"Z:$(bs "$S")\" --rollback --replace-changed" "$out"
check "changed by hand: the folder as it was" "$before" "$(listing "$S")"
deploy "$R2" --rollback --dry-run --replace-changed
check "changed by hand, dry run: status" 0 "$status"
contains "changed by hand, dry run: marked" "  вернуть       Selvat.dll (изменён после установки)" "$out"
check "changed by hand, dry run: nothing changed" "$before" "$(listing "$S")"
deploy "$R2" --rollback --replace-changed
check "changed by hand, replaced: status" 0 "$status"
contains "changed by hand, replaced: said where it is" "Selvat.dll был изменён после установки $B2; этот файл сохранён в SelvatBackup\\changed-0002\\Selvat.dll" "$out"
check "changed by hand, replaced: its bytes kept" "hot fix" "$(cat "$S/SelvatBackup/changed-0002/Selvat.dll")"
check "changed by hand, replaced: only it kept" "Selvat.dll" "$(ls "$S/SelvatBackup/changed-0002")"
same_files "changed by hand, replaced: release 1 back" "$R1/server/Selvat.dll" "$S/Selvat.dll"

# A file another program holds without sharing at the rollback: it cannot be read, so nothing
# says whether it was changed by hand; the rollback refuses, naming it busy, not changed.
S=$work/site-held
fresh "$S"
deploy "$R1" && deploy "$R2"
before=$(listing "$S")
rm -f "$work/mark".*
"$stack/wine-run.sh" "$state" "$bin/hold_file.exe" "Z:$S/Selvat.dll" none "Z:$work/mark" &
holder=$!
for _ in $(seq 100); do [ -e "$work/mark.held" ] && break; sleep 0.1; done
deploy "$R2" --rollback
touch "$work/mark.free"
wait $holder
check "held at the rollback: refused" 1 "$status"
contains "held at the rollback: the file named" "не читается: Selvat.dll" "$out"
contains "held at the rollback: what to do" "закройте программы комплекса на рабочих местах" "$out"
absent "held at the rollback: not taken for a hot fix" "изменены файлы" "$out"
check "held at the rollback: the folder as it was" "$before" "$(listing "$S")"
deploy "$R2" --rollback
check "held at the rollback: let go, rolled back" 0 "$status"

# An administrator's note and folder in a backup: kept, the backup renamed out of the way, the
# older backup reached by the next rollback.
S=$work/site-note
fresh "$S"
empty=$(listing "$S")
deploy "$R1" && deploy "$R2"
mkdir "$S/SelvatBackup/$B2/notes"
printf 'why we went to 1.0.1' >"$S/SelvatBackup/$B2/note.txt"
deploy "$R2" --rollback
check "foreign files in a backup: status" 0 "$status"
contains "foreign files in a backup: named, kept" "(notes\\, note.txt): они не удалены, папка переименована в SelvatBackup\\returned-$B2" "$out"
check "foreign files in a backup: the note kept" "why we went to 1.0.1" "$(cat "$S/SelvatBackup/returned-$B2/note.txt")"
check "foreign files in a backup: nothing of ours left" "note.txt notes" "$(ls "$S/SelvatBackup/returned-$B2" | tr '\n' ' ' | sed 's/ $//')"
deploy "$R2" --rollback
check "foreign files in a backup: the older one next" 0 "$status"
contains "foreign files in a backup: it was $B1" "к резервной копии SelvatBackup\\$B1" "$out"
check "foreign files in a backup: the folder as before, the note aside" \
  "$empty" "$(rm -r "$S/SelvatBackup/returned-$B2" && listing "$S")"

# A backup with a file missing: named with the reason and the way past it; put aside, the
# older one is reached (the files of the deploy passed over count as changed since).
S=$work/site-damaged
fresh "$S"
empty=$(listing "$S")
deploy "$R1" && deploy "$R2"
rm "$S/SelvatBackup/$B2/Selvat.dll"
before=$(listing "$S")
deploy "$R2" --rollback
check "damaged backup: status" 1 "$status"
contains "damaged backup: named, why" "резервная копия SelvatBackup\\$B2 непригодна: в ней нет файла Selvat.dll, который она должна хранить." "$out"
contains "damaged backup: the way past it" "запустите откат снова; он вернёт резервную копию $B1." "$out"
check "damaged backup: the folder as it was" "$before" "$(listing "$S")"
mv "$S/SelvatBackup/$B2" "$work/put-aside"
deploy "$R2" --rollback
check "damaged backup passed over: deploy 2's files changed since deploy 1" 1 "$status"
contains "damaged backup passed over: named" "изменены файлы: slvstart.exe, Selvat.dll, Kovalem.exe, Pelvorin.exe" "$out"
deploy "$R2" --rollback --replace-changed
check "damaged backup passed over: rolled back" 0 "$status"
same_files "damaged backup passed over: release 2's file kept" "$R2/server/Selvat.dll" "$S/SelvatBackup/changed-0001/Selvat.dll"
check "damaged backup passed over: the folder as before any deploy" \
  "$empty" "$(rm -r "$S/SelvatBackup/changed-0001" && listing "$S")"

# An older release over a newer one: refused, also in the dry run, unless asked for.
S=$work/site-older
fresh "$S"
deploy "$R2"
before=$(listing "$S")
for args in --dry-run ""; do
  # shellcheck disable=SC2086
  deploy "$R1" $args
  check "older release [$args]: refused" 1 "$status"
  contains "older release [$args]: said" "Выпуск 1.0.0.0 старше того, что установлен в папке сервера (1.0.1.0): это был бы возврат к прежней версии. Ничего не изменено." "$out"
  contains "older release [$args]: the way" "Чтобы всё же установить более старый выпуск, добавьте ключ --older." "$out"
  check "older release [$args]: the folder as it was" "$before" "$(listing "$S")"
done
deploy "$R1" --older
check "older release with --older: status" 0 "$status"
same_files "older release with --older: in place" "$R1/server/Selvat.dll" "$S/Selvat.dll"

# The release's own folder, or one inside it, as the server folder (the relative "." too).
before=$(listing "$R1")
for dir in "Z:$R1" "Z:$R1/server" "Z:$R1/tools/"; do
  run "$R1/tools/slvdeploy.exe" "$dir"
  check "release folder as the server folder [$dir]: refused" 1 "$status"
  contains "release folder as the server folder [$dir]: said" "это папка выпуска или папка внутри него" "$out"
done
out=$(cd "$R1" && "$stack/wine-run.sh" "$state" tools/slvdeploy.exe . 2>&1 | tr -d '\r') status=${PIPESTATUS[0]}
contains "release folder as the server folder [.]: said" "Папка Z:$(bs "$R1") — это папка выпуска" "$out"
check "release folder as the server folder: the release untouched" "$before" "$(listing "$R1")"

# slvdeploy.exe copied out of the release's tools folder.
mkdir "$work/loose" && cp "$R1/tools/slvdeploy.exe" "$work/loose/"
S=$work/site-hotfix
run "$work/loose/slvdeploy.exe" "Z:$S" --dry-run
check "out of tools: status" 1 "$status"
contains "out of tools: said" "slvdeploy.exe запускается из папки tools выпуска" "$out"

# What is refused before the server folder's lock is taken leaves not even the lock file: no
# SelvatBackup\ is made (nor in the release's own folder given as the server folder).
S=$work/site-untouched
fresh "$S"
before=$(listing "$S")
for how in "out of tools" "damaged release" "no backup to roll back"; do
  case $how in
    "out of tools") run "$work/loose/slvdeploy.exe" "Z:$S" ;;
    "damaged release") deploy "$work/R3" ;;
    *) deploy "$R1" --rollback ;;
  esac
  check "refused before the lock [$how]: status" 1 "$status"
  check "refused before the lock [$how]: no SelvatBackup made" "" "$(ls "$S" | grep SelvatBackup)"
done
check "refused before the lock: the folder as it was" "$before" "$(listing "$S")"
check "release folder as the server folder: no lock file made in it" "" "$(find "$R1" -name SelvatBackup)"

# A relative server folder with a trailing separator: the suggested command names it in full.
(cd "$work" && "$stack/wine-run.sh" "$state" "$R1/tools/slvdeploy.exe" 'site-older\' --dry-run) >"$work/out" 2>&1
contains "relative server folder: in full" "в папку сервера Z:$(bs "$work")\\site-older" "$(tr -d '\r' <"$work/out")"

# A server path that leaves room for its own files but not for the backup's: refused before
# anything changes, the dry run too, with the limit named.
long=$work/long/$(printf 'd%.0s' $(seq 100))
long=$long/$(printf 'e%.0s' $(seq $((212 - ${#long} - 1))))
S=$long
fresh "$S"
check "long path: 214 characters as Wine sees it" 214 "$((${#S} + 2))"
before=$(listing "$S")
for args in --dry-run ""; do
  # shellcheck disable=SC2086
  deploy "$R1" $args
  check "long path [$args]: refused" 1 "$status"
  contains "long path [$args]: said" "Путь к папке сервера слишком длинный: установке и откату понадобится путь длиной 281 знак" "$out"
  contains "long path [$args]: the limit" "а Windows допускает не больше 259 знаков. Сократите путь к папке сервера хотя бы на 22 знака" "$out"
  check "long path [$args]: the folder as it was" "$before" "$(listing "$S")"
done

# The longest server path the check lets through: the deploy, a second one and both rollbacks
# all go (what the dry run promises holds).
long=$work/long/$(printf 'd%.0s' $(seq 100))
long=$long/$(printf 'f%.0s' $(seq $((190 - ${#long} - 1))))
S=$long
fresh "$S"
check "long path that fits: 192 characters as Wine sees it" 192 "$((${#S} + 2))"
empty=$(listing "$S")
for step in "$R1 --dry-run" "$R1" "$R2" "$R2 --rollback" "$R2 --rollback"; do
  # shellcheck disable=SC2086
  deploy $step
  check "long path that fits [$step]: status" 0 "$status"
done
check "long path that fits: the folder as before" "$empty" "$(listing "$S")"

# A hidden file stays hidden through a deploy and comes back as it was with the rollback; the
# backup copy is hidden too. (Wine keeps hidden in a user xattr: a file system without them
# cannot show it.)
S=$work/site-hidden
fresh "$S"
printf 'old utility' >"$S/Selvat.dll"
if ! hide "$S/Selvat.dll" 2>/dev/null; then
  echo "skip: hidden files (no user xattrs on $(df --output=fstype "$S" | tail -1))"
else
  touch -d '2020-01-01 10:00:00' "$S/Selvat.dll"
  before=$(listing "$S")
  deploy "$R1"
  check "hidden file: deployed" 0 "$status"
  same_files "hidden file: the new bytes" "$R1/server/Selvat.dll" "$S/Selvat.dll"
  check "hidden file: still hidden" 0x2 "$(attr_of "$S/Selvat.dll")"
  check "hidden file: the backup copy hidden" 0x2 "$(attr_of "$S/SelvatBackup/0001_unversioned-to-1.0.0.0/Selvat.dll")"
  deploy "$R1" --rollback
  check "hidden file: rolled back" 0 "$status"
  check "hidden file: the folder as before, attributes too" "$before" "$(listing "$S")"
fi

# A list saved with a byte order mark is read as without one; a damaged list is named in
# Russian.
S=$work/site-older
cp -r "$R1" "$work/R4"
remake_sums() { (cd "$1" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort | xargs sha256sum) >"$1/SHA256SUMS"; }
printf '\xef\xbb\xbf' | cat - "$R1/MANIFEST.txt" >"$work/R4/MANIFEST.txt"
remake_sums "$work/R4"
deploy "$work/R4" --dry-run --older
check "list with a byte order mark: read" 0 "$status"
printf 'guide.txt\tdoc\t-\r\n' >>"$work/R4/MANIFEST.txt"
remake_sums "$work/R4"
deploy "$work/R4" --dry-run
check "damaged list: refused" 1 "$status"
contains "damaged list: in Russian" "MANIFEST.txt: список испорчен (строка $(($(wc -l <"$R1/MANIFEST.txt") + 1)): не четыре поля через табуляцию)" "$out"

S=$work/server
# The command line: a table of arguments, status and the first line said.
usage_line='Использование: slvdeploy ПАПКА_СЕРВЕРА [--dry-run] [--older]'
while IFS='|' read -r args want first; do
  # shellcheck disable=SC2086
  run "$R1/tools/slvdeploy.exe" ${args//DIR/Z:$S}
  check "command line [$args]: status" "$want" "$status"
  first=${first//ARG/Z:$S}
  check "command line [$args]: first line" "$first" "$(echo "$out" | head -1)"
  [ "$want" = 1 ] || contains "command line [$args]: the usage with the exit codes" "Коды завершения: 0 — сделано" "$out"
done <<'TABLE'
-h|0|Использование: slvdeploy ПАПКА_СЕРВЕРА [--dry-run] [--older]
--help|0|Использование: slvdeploy ПАПКА_СЕРВЕРА [--dry-run] [--older]
/?|0|Использование: slvdeploy ПАПКА_СЕРВЕРА [--dry-run] [--older]
DIR --rollback --help|0|Использование: slvdeploy ПАПКА_СЕРВЕРА [--dry-run] [--older]
|2|Не указана папка сервера.
--dry-run --rollback|2|Не указана папка сервера.
DIR --force|2|Неизвестный ключ: --force
--bogus DIR|2|Неизвестный ключ: --bogus
DIR DIR|2|Лишний аргумент: ARG (папка сервера уже указана: ARG)
--dry-run DIR --dry-run|2|Ключ --dry-run указан дважды.
DIR --rollback --older|2|Ключ --older — только для установки, не для отката.
DIR --replace-changed|2|Ключ --replace-changed — только для --rollback.
TABLE
# A missing folder, a file and an unreachable share: three messages.
printf 'table' >"$work/Station.dbf"
while IFS='|' read -r dir says; do
  run "$R1/tools/slvdeploy.exe" "$dir"
  check "server folder [$dir]: status" 1 "$status"
  check "server folder [$dir]: said" "$says" "$out"
done <<TABLE
Z:$work/no-such-folder|Нет папки сервера Z:$(bs "$work")\no-such-folder. Проверьте путь.
Z:$work/Station.dbf|Z:$(bs "$work")\Station.dbf — это файл, а не папка. Укажите папку комплекса на сервере.
\\\\NOSERVER\\Selvat|Сетевая папка \\\\NOSERVER\\Selvat недоступна: нет связи с компьютером NOSERVER или у него нет такой общей папки. Проверьте сеть и имя папки.
TABLE

# The workstation against the release: what the updater copies, beside the check.
W=$work/station
mkdir "$W"
for f in SlvSwitch.exe selvat.fll Selvat.dll slvscrd.dll; do cp "$S/$f" "$W/"; done
cp "$R1/tools/slvcheck.exe" "$W/"
run "$W/slvcheck.exe" --release "Z:$R1" --server "Z:$S"
check "slvcheck --release: all equal" 0 "$status"
# (The test machine is a Russian system: slvcheck's report reads Russian.)
contains "slvcheck --release: a file" "Selvat.dll           : как в выпуске, версия 1.0.0.0, SHA-256 $(sha256sum "$R1/server/Selvat.dll" | cut -c1-16)..." "$out"
contains "slvcheck --release: the updater stays on the server" "slvstart.exe         : нет (программа обновления не копирует его на рабочие места)" "$out"
contains "slvcheck --release: the server's program name" "Kovalem.exe   : как в выпуске, версия 1.0.0.0" "$out"
contains "slvcheck --release: result" "Итог: неполадок не найдено" "$out"
printf 'X' | dd of="$W/Selvat.dll" bs=1 seek=2000 conv=notrunc status=none
run "$W/slvcheck.exe" --release "Z:$R1"
check "one byte changed: a problem" 1 "$status"
contains "one byte changed: the file named" "- Selvat.dll в папке рабочего места отличается от выпуска: здесь версия 1.0.0.0, SHA-256 $(sha256sum "$W/Selvat.dll" | cut -c1-16)...; в выпуске версия 1.0.0.0, SHA-256 $(sha256sum "$R1/server/Selvat.dll" | cut -c1-16)...: замените его файлом выпуска" "$out"
json=$("$stack/wine-run.sh" "$state" "$W/slvcheck.exe" --release "Z:$R1" --json)
py() { python3 -c 'import json,sys; d=json.load(sys.stdin); print(eval(sys.argv[1]))' "$1"; }
check "json: not ok" False "$(echo "$json" | py 'd["ok"]')"
check "json: the file differs" "Selvat.dll" "$(echo "$json" | py '",".join(i["name"] for i in d["release"]["items"] if not i["same"])')"
check "json: the release's sum" "$(sha256sum "$R1/server/Selvat.dll" | cut -c1-64)" \
  "$(echo "$json" | py '[i for i in d["release"]["items"] if i["name"]=="Selvat.dll"][0]["releaseSha256"]')"
check "json: the one problem" 1 "$(echo "$json" | py 'len(d["problems"])')"
run "$W/slvcheck.exe" --release "Z:$R2" --local "Z:$W" --server "Z:$S"
check "another release: a problem" 1 "$status"
contains "another release: the server's Kovalem.exe differs" "- Kovalem.exe в папке сервера отличается от выпуска: здесь версия 1.0.0.0, SHA-256 " "$out"
run "$W/slvcheck.exe" --release "Z:$work/none"
check "no release: a problem" 1 "$status"
contains "no release: said" "в папке выпуска нет MANIFEST.txt" "$out"
# A folder that is not there, a file given as the folder, a share that cannot be reached: one
# problem each, named as what it is, not one for every file of the release.
echo "a file" >"$work/a-file"
cp "$R1/server/Selvat.dll" "$W/"   # the workstation as the release has it again
wp() { local p="Z:$1"; echo "${p//\//\\}"; }
while IFS='|' read -r option dir said; do
  run "$W/slvcheck.exe" --release "Z:$R1" --local "Z:$W" "$option" "$dir"
  check "$option $dir: a problem" 1 "$status"
  contains "$option $dir: said" "$said" "$out"
  check "$option $dir: one problem" "Итог: 1 неполадка" "$(grep '^Итог' <<<"$out")"
done <<CASES
--local|Z:$work/none|- папка рабочего места $(wp "$work/none")\\ не существует: проверьте папку, указанную в --local
--server|Z:$work/a-file|- папка сервера $(wp "$work/a-file")\\ — это файл, а не папка: проверьте путь в --server
--server|\\\\NOSERVER\\Selvat|- папка сервера \\\\NOSERVER\\Selvat\\ недоступна (error
CASES
# A library gone and another replaced by a file of no version: each line says what is here,
# then what the release has; the JSON keeps its English values.
mv "$W/slvscrd.dll" "$work/slvscrd.dll.kept"
echo "not the release's" >"$W/selvat.fll"
run "$W/slvcheck.exe" --release "Z:$R1"
check "a file of no version: a problem" 1 "$status"
contains "a file of no version: its line" "  selvat.fll           : отличается: здесь версия -, SHA-256 $(sha256sum "$W/selvat.fll" | cut -c1-16)...; в выпуске версия 1.0.0.0, SHA-256 $(sha256sum "$R1/server/selvat.fll" | cut -c1-16)..."$'\n' "$out"
contains "a file gone: its line" "  slvscrd.dll          : нет"$'\n' "$out"
contains "a file gone: what to do" "- slvscrd.dll нет в папке рабочего места (в выпуске 1.0.0.0): скопируйте его из папки server\\ выпуска" "$out"
json=$(SELVAT_WINE_LOCALE=en_US.UTF-8 "$stack/wine-run.sh" "$state" "$W/slvcheck.exe" --release "Z:$R1" --json)
check "a file of no version: the JSON status" "differs: here version -, SHA-256 $(sha256sum "$W/selvat.fll" | cut -c1-16)...; the release has version 1.0.0.0, SHA-256 $(sha256sum "$R1/server/selvat.fll" | cut -c1-16)..." \
  "$(echo "$json" | py '[i for i in d["release"]["items"] if i["name"]=="selvat.fll"][0]["status"]')"
check "a file the same: the JSON status as it always was" "same as the release" \
  "$(echo "$json" | py '[i for i in d["release"]["items"] if i["name"]=="Selvat.dll"][0]["status"]')"
check "a file gone: the JSON problem as it always was" "slvscrd.dll is missing from the local folder (release 1.0.0.0)" \
  "$(echo "$json" | py '[p for p in d["problems"] if p.startswith("slvscrd.dll")][0]')"
check "a file of no version: the JSON version" "-" "$(echo "$json" | py '[i for i in d["release"]["items"] if i["name"]=="selvat.fll"][0]["version"]')"
cp "$R1/server/selvat.fll" "$W/"
mv "$work/slvscrd.dll.kept" "$W/slvscrd.dll"
run "$W/slvcheck.exe" --release "Z:$R1" --read
check "--release with --read: usage" 2 "$status"

echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
