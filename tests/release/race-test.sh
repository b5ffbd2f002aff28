#!/usr/bin/env bash
# One release at a time on a server folder, on Wine, as a site meets it: two releases that
# differ only in their version (1.0.0 from the build, 1.0.1 the same files with another version,
# set-version.py); each race is made certain by a file held open by another process
# (hold_file.exe), so that a deploy holds the folder's lock while it waits, and by waiting for
# the lock to be seen held (a dry run says so) before the other side starts.
#   1. Two deploys at once: the second exits 1 naming the holder's computer, changes nothing;
#      the server folder is never mixed while the first waits (sampled); afterwards it is all
#      of the first's release (versions and SHA-256 against that release's MANIFEST). The same
#      release twice at once: one backup.
#   2. A rollback during a deploy: refused the same way, the backups untouched.
#   3. A workstation started while a deploy waits: its set is all of one release (the deploy's
#      wait is not waited for, only its moves), the program started, status 0; its next start
#      brings the deploy's release.
#   4. A deploy killed while it holds the lock: the lock file stays and blocks nothing.
#   5. A lock that cannot be read (held without sharing, as a run that hangs in its moves would
#      keep the updater waiting): the updater waits its 30 s, its start-up window answering
#      meanwhile, then goes on, the copy bit set.
#   6. A run killed in its moves: the updater goes on at once, the copy bit set; the next deploy
#      settles it.
#   race-test.sh BIN_DIR WINE_STATE
set -uo pipefail
bin=$(cd "$1" && pwd) state=$(mkdir -p "$2" && cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
stack=$(cd "$here/../stack" && pwd)
. "$stack/checks.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/slvrace.XXXXXX")
holders=()
cleanup() {
  touch "$work"/*.mark.free 2>/dev/null
  for p in "${holders[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
run() {  # run PROGRAM ARGS...: output in $out, status in $status
  out=$("$stack/wine-run.sh" "$state" "$@" 2>&1 | tr -d '\r'); status=${PIPESTATUS[0]}
}

. "$here/two-releases.sh"

S=$work/server
mkdir -p "$S/Reports" "$S/STATION"
cp "$bin/launcher_probe.exe" "$S/~Kvlm.exe"
cp "$bin/launcher_probe.exe" "$S/~Plvrn.exe"
printf 'the table' >"$S/Station.dbf"
# A large server folder: the suite's own files beside the deliverables.
for i in $(seq 200); do head -c 20000 /dev/urandom >"$S/form$i.app"; done

deliverables="slvstart.exe SlvSwitch.exe selvat.fll Selvat.dll slvscrd.dll"
server_set() { sets "$S" $deliverables Kovalem.exe Pelvorin.exe; }
# The versions of the server's deliverables as their resources give them, one word per version.
versions() {
  local f
  for f in $deliverables Kovalem.exe Pelvorin.exe; do
    python3 "$stack/pe-version.py" "$S/$f" --print | sed -n 's/^version \([0-9.]*\),.*/\1/p'
  done | sort -u | tr '\n' ' ' | sed 's/ $//'
}
# hold NAME PATH SHARE: PATH held open by another process until `free NAME`.
hold() {
  rm -f "$work/$1.mark".*
  "$stack/wine-run.sh" "$state" "$bin/hold_file.exe" "$(winpath "$2")" "$3" "$(winpath "$work/$1.mark")" &
  holders+=($!)
  for _ in $(seq 200); do [ -e "$work/$1.mark.held" ] && return 0; sleep 0.05; done
  echo "FAIL: $2 not held"
  failures=$((failures + 1))
}
free() { touch "$work/$1.mark.free"; }
# deploy_in_background NAME RELEASE [--rollback]: a run whose output goes to $work/NAME.out;
# its process id in $bg.
deploy_in_background() {
  "$stack/wine-run.sh" "$state" "$2/tools/slvdeploy.exe" "$(winpath "$S")" "${@:3}" >"$work/$1.out" 2>&1 &
  bg=$!
}
finish() {  # finish: waits for $bg; its status in $status, its output in $out
  wait "$bg"
  status=$?
  out=$(tr -d '\r' <"$work/$name.out")
}
# Until a dry run says that a run holds the lock (the other side may start now).
under_way() {
  for _ in $(seq 100); do
    run "$R1/tools/slvdeploy.exe" "$(winpath "$S")" --dry-run
    [[ "$out" == *"работает другой запуск slvdeploy"* ]] && return 0
  done
  return 1
}
lock_file=$S/SelvatBackup/slvdeploy.lock
holder_name() { sed -n 's/^computer\t\(.*\)\r$/\1/p' "$lock_file"; }

run "$R1/tools/slvdeploy.exe" "$(winpath "$S")"
check "release 1.0.0 deployed" 0 "$status"
check "release 1.0.0 deployed: all of it" 1.0.0 "$(server_set)"
check "release 1.0.0 deployed: its versions" 1.0.0.0 "$(versions)"
check "the lock file left beside the backups" "slvdeploy lock" "$(head -1 "$lock_file" | tr -d '\r')"

# 1. Two deploys at once. The first waits on Selvat.dll, held shared for reading as a
#    workstation's copy holds it: it can keep it, not replace it.
name=first
hold dll "$S/Selvat.dll" read
deploy_in_background first "$R2"
under_way
check "two deploys: the first holds the lock" 0 $?
contains "two deploys: a dry run names the holder" "компьютер $(holder_name), с " "$out"
check "two deploys: a dry run is still a dry run" 0 "$status"
run "$R1/tools/slvdeploy.exe" "$(winpath "$S")"
check "two deploys: the second refused" 1 "$status"
contains "two deploys: the second says who and since when" "сейчас меняет другой запуск slvdeploy (установка или откат): компьютер $(holder_name), с $(sed -n 's/^since\t\(.*\)\r$/\1/p' "$lock_file")" "$out"
contains "two deploys: and to wait" "Дождитесь, пока он закончит, и запустите снова. Ничего не изменено." "$out"
# The server folder while the first waits (its moves refused until the file is let go).
samples=""
for _ in $(seq 20); do samples="$samples $(server_set | tr ' ' '+')"; done
check "two deploys: the server never mixed while the first waits" "1.0.0" "$(echo $samples | tr ' ' '\n' | sort -u | tr '\n' ' ' | sed 's/ $//')"
free dll
finish
check "two deploys: the first done" 0 "$status"
contains "two deploys: the first names its backup" "SelvatBackup\\0002_1.0.0.0-to-1.0.1.0" "$out"
[ -d "$S/SelvatBackup/0002_1.0.0.0-to-1.0.1.0" ]
check "two deploys: that backup is there" 0 $?
check "two deploys: the server all of 1.0.1" 1.0.1 "$(server_set)"
check "two deploys: its versions" 1.0.1.0 "$(versions)"

# The same release twice at once (the older one, as asked for): one backup, not two.
name=same
hold dll "$S/Selvat.dll" read
deploy_in_background same "$R1" --older
under_way
run "$R1/tools/slvdeploy.exe" "$(winpath "$S")" --older
check "same release twice: the second refused" 1 "$status"
free dll
finish
check "same release twice: the first done" 0 "$status"
check "same release twice: one new backup" "0001_empty-to-1.0.0.0 0002_1.0.0.0-to-1.0.1.0 0003_1.0.1.0-to-1.0.0.0" "$(ls "$S/SelvatBackup" | grep '^[0-9]' | tr '\n' ' ' | sed 's/ $//')"
check "same release twice: the server all of 1.0.0" 1.0.0 "$(server_set)"

# 2. A rollback during a deploy: refused, the deploy's backup untouched.
name=deploy
hold dll "$S/Selvat.dll" read
deploy_in_background deploy "$R2"
under_way
run "$R2/tools/slvdeploy.exe" "$(winpath "$S")" --rollback
check "rollback during a deploy: refused" 1 "$status"
contains "rollback during a deploy: names the holder" "компьютер $(holder_name)" "$out"
free dll
finish
check "rollback during a deploy: the deploy done" 0 "$status"
contains "rollback during a deploy: its backup named" "SelvatBackup\\0004_1.0.0.0-to-1.0.1.0" "$out"
[ -f "$S/SelvatBackup/0004_1.0.0.0-to-1.0.1.0/slvdeploy.txt" ]
check "rollback during a deploy: the backup it names is there" 0 $?
check "rollback during a deploy: the server all of 1.0.1" 1.0.1 "$(server_set)"
run "$R2/tools/slvdeploy.exe" "$(winpath "$S")" --rollback
check "the rollback afterwards" 0 "$status"
check "the rollback afterwards: the server all of 1.0.0" 1.0.0 "$(server_set)"
check "the rollback afterwards: its versions" 1.0.0.0 "$(versions)"

# 3. A workstation started while a deploy of 1.0.1 waits.
W=$work/station
mkdir "$W"
export SELVAT_PROBE_RECORD
SELVAT_PROBE_RECORD=$(winpath "$work/probe.txt")
name=station
hold dll "$S/Selvat.dll" read
deploy_in_background station "$R2"
under_way
rm -f "$work/probe.txt"
(cd "$W" && exec "$stack/wine-run.sh" "$state" "$(winpath "$S")\\Kovalem.exe") &
updater=$!
free dll
finish
check "workstation during a deploy: the deploy done" 0 "$status"
wait $updater
check "workstation during a deploy: updater status" 0 $?
for _ in $(seq 100); do [ -f "$work/probe.txt" ] && break; sleep 0.05; done
check "workstation during a deploy: the program started" "module=$(winpath "$W")\\~Kvlm.exe" "$(grep '^module=' "$work/probe.txt" 2>/dev/null)"
# Before the moves (the server whole, 1.0.0) or after them (1.0.1): never a mix.
station_set=$(sets "$W" SlvSwitch.exe selvat.fll Selvat.dll slvscrd.dll)
check "workstation during a deploy: its set all of one release" yes "$([[ $station_set == 1.0.0 || $station_set == 1.0.1 ]] && echo yes || echo "no ($station_set)")"
(cd "$W" && "$stack/wine-run.sh" "$state" "$(winpath "$S")\\Kovalem.exe")
check "workstation during a deploy: the next start, status" 0 $?
check "workstation during a deploy: the next start, all of 1.0.1" 1.0.1 "$(sets "$W" SlvSwitch.exe selvat.fll Selvat.dll slvscrd.dll)"

# 4. A deploy killed while it holds the lock (waiting on a held file): nothing blocks after it.
name=killed
hold dll "$S/Selvat.dll" read
deploy_in_background killed "$R1" --older
under_way
kill -KILL "$bg"
wait "$bg" 2>/dev/null
free dll
run "$R1/tools/slvdeploy.exe" "$(winpath "$S")" --dry-run
check "killed deploy: a dry run sees no run" "" "$(grep 'работает другой запуск' <<<"$out")"
check "killed deploy: its lock file stays" "slvdeploy lock" "$(head -1 "$lock_file" | tr -d '\r')"
check "killed deploy: the server untouched, all of 1.0.1" 1.0.1 "$(server_set)"
run "$R1/tools/slvdeploy.exe" "$(winpath "$S")" --older
check "killed deploy: the next deploy runs" 0 "$status"
check "killed deploy: the server all of 1.0.0" 1.0.0 "$(server_set)"

# 5. A lock that cannot be read (held without sharing): the workstation waits, then starts its
#    program over what it has, and says so in its status.
hold lock "$lock_file" none
rm -f "$work/probe.txt"
started=$(date +%s)
(cd "$W" && exec "$stack/wine-run.sh" "$state" "$(winpath "$S")\\Kovalem.exe") &
updater=$!
# Its start-up window, up for the wait, still answers (Windows would mark it as not
# responding after 5 s without its messages taken).
answer=$("$stack/wine-run.sh" "$state" "$bin/window_answers.exe" SelvatClass "Обновление программы" 2>/dev/null | tr -d '\r')
wait $updater
status=$?
took=$(($(date +%s) - started))
free lock
check "lock never let go: the start-up window answers while it waits" answered "$answer"
check "lock never let go: status has the copy bit" 1 "$status"
check "lock never let go: the updater waited its 30 s" yes "$([ $took -ge 30 ] && echo yes || echo "no ($took s)")"
for _ in $(seq 100); do [ -f "$work/probe.txt" ] && break; sleep 0.05; done
check "lock never let go: the program started all the same" "module=$(winpath "$W")\\~Kvlm.exe" "$(grep '^module=' "$work/probe.txt" 2>/dev/null)"

# 6. A run killed in the middle of its moves leaves the move sequence odd in a lock nobody
#    holds: the server may be mixed, and no wait would mend it. The workstation goes on at once
#    and says so; the next deploy settles it.
seq=$(sed -n 's/^sequence\t\([0-9]*\)\r$/\1/p' "$lock_file")
odd=$(( seq | 1 ))
printf 'slvdeploy lock\r\nsequence\t%s\r\ncomputer\tKILLED\r\nsince\t2027-01-01 12:00:00\r\nend\t%s\r\n' $odd $odd >"$lock_file"
started=$(date +%s)
(cd "$W" && "$stack/wine-run.sh" "$state" "$(winpath "$S")\\Kovalem.exe")
status=$?
check "killed in its moves: the copy bit" 1 "$status"
check "killed in its moves: no wait" yes "$([ $(($(date +%s) - started)) -lt 20 ] && echo yes || echo no)"
run "$R2/tools/slvdeploy.exe" "$(winpath "$S")"
check "killed in its moves: the next deploy" 0 "$status"
check "killed in its moves: the sequence even again" 0 $(( $(sed -n 's/^sequence\t\([0-9]*\)\r$/\1/p' "$lock_file") & 1 ))
(cd "$W" && "$stack/wine-run.sh" "$state" "$(winpath "$S")\\Kovalem.exe")
check "killed in its moves: then the workstation, status" 0 $?
check "killed in its moves: then the workstation, all of 1.0.1" 1.0.1 "$(sets "$W" SlvSwitch.exe selvat.fll Selvat.dll slvscrd.dll)"

echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
