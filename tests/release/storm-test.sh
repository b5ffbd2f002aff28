#!/usr/bin/env bash
# A storm on one server folder, on Wine: twenty workstation starts or more (four workstations,
# two programs, two starting at a time, on until the runs end) while five deploys and rollbacks alternate between two
# releases that differ only in their version. Every start's set is recorded (a workstation's
# folder is written by its own updater only, so what it holds when the updater ends is the set
# its program started over): no start ever launched the program over a mixed set, and every
# start's program started. Afterwards the server is all of one release, and after one more
# start every workstation's slvcheck --release against that release finds nothing wrong.
#   storm-test.sh BIN_DIR WINE_STATE
set -uo pipefail
bin=$(cd "$1" && pwd) state=$(mkdir -p "$2" && cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
stack=$(cd "$here/../stack" && pwd)
. "$stack/checks.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/slvstorm.XXXXXX")
trap 'rm -rf "$work"' EXIT

. "$here/two-releases.sh"

S=$work/server
mkdir -p "$S/Reports"
cp "$bin/launcher_probe.exe" "$S/~Kvlm.exe"
cp "$bin/launcher_probe.exe" "$S/~Plvrn.exe"
printf 'the table' >"$S/Station.dbf"
station_files="SlvSwitch.exe selvat.fll Selvat.dll slvscrd.dll"
"$stack/wine-run.sh" "$state" "$R1/tools/slvdeploy.exe" "$(winpath "$S")" >/dev/null 2>&1
check "release 1.0.0 deployed" 1.0.0 "$(sets "$S" slvstart.exe $station_files Kovalem.exe Pelvorin.exe)"
for w in 1 2 3 4; do mkdir "$work/W$w"; done

# start W PROGRAM N: one start, its status, its set and whether its program started, as a line
# of $work/starts.
start() {
  local W=$work/W$1 rec=$work/probe-$1-$3.txt
  (cd "$W" && SELVAT_PROBE_RECORD=$(winpath "$rec") "$stack/wine-run.sh" "$state" "$(winpath "$S")\\$2" >/dev/null 2>&1)
  local status=$?
  for _ in $(seq 100); do [ -f "$rec" ] && break; sleep 0.05; done
  echo "W$1 $2 status=$status started=$([ -f "$rec" ] && echo yes || echo no) set=$(sets "$W" $station_files | tr ' ' '+')" >>"$work/starts"
}
# Two streams of starts, at least ten each and on until the deploys and rollbacks are done.
stream() {  # stream FIRST_WORKSTATION PROGRAM
  local n=0
  while [ $n -lt 10 ] || { [ ! -e "$work/runs.done" ] && [ $n -lt 60 ]; }; do
    n=$((n + 1))
    start $(((n % 2) + $1)) "$2" "$n"
  done
}
stream 1 Kovalem.exe &
a=$!
stream 3 Pelvorin.exe &
b=$!
: >"$work/runs"
for step in "$R2" "--rollback" "$R2" "$R1" "--rollback"; do
  # (Release 1.0.0 over 1.0.1 is a way back: asked for with --older.)
  if [ "$step" = --rollback ]; then args=("$R1/tools/slvdeploy.exe" "$(winpath "$S")" --rollback)
  elif [ "$step" = "$R1" ]; then args=("$R1/tools/slvdeploy.exe" "$(winpath "$S")" --older)
  else args=("$step/tools/slvdeploy.exe" "$(winpath "$S")"); fi
  out=$("$stack/wine-run.sh" "$state" "${args[@]}" 2>&1 | tr -d '\r')
  status=${PIPESTATUS[0]}
  echo "$(basename "${args[0]%/tools/*}") ${args[2]:-deploy} status=$status" >>"$work/runs"
  # A run may give up on files in use (status 1), never leave the folder half-changed.
  check "run $step: the folder as it was or changed whole" "" "$(grep 'Не удалось вернуть' <<<"$out")"
  check "run $step: the server all of one release" yes \
    "$(r=$(sets "$S" slvstart.exe $station_files Kovalem.exe Pelvorin.exe); [[ $r == 1.0.0 || $r == 1.0.1 ]] && echo yes || echo "no ($r)")"
done
touch "$work/runs.done"
wait $a $b
cat "$work/runs" "$work/starts"
starts=$(wc -l <"$work/starts")
check "twenty starts or more recorded" yes "$([ "$starts" -ge 20 ] && echo yes || echo "no ($starts)")"
check "every start's program started" "$starts" "$(grep -c 'started=yes' "$work/starts")"
check "starts of both releases" "1.0.0 1.0.1" "$(sed -n 's/.* set=\([^ ]*\)$/\1/p' "$work/starts" | tr '+' '\n' | sort -u | tr '\n' ' ' | sed 's/ $//')"
check "no start over a mixed set" "" "$(grep -E 'set=[^ ]*\+' "$work/starts")"
check "at least one run changed the folder" yes "$(grep -q 'status=0' "$work/runs" && echo yes || echo no)"

# Afterwards: the release the server holds; one more start each; nothing wrong found.
held=$(sets "$S" slvstart.exe $station_files Kovalem.exe Pelvorin.exe)
case $held in 1.0.0) R=$R1 ;; 1.0.1) R=$R2 ;; *) R= ;; esac
check "the server all of one release" yes "$([ -n "$R" ] && echo yes || echo "no ($held)")"
for w in 1 2 3 4; do
  start $w Kovalem.exe last
  out=$("$stack/wine-run.sh" "$state" "$R/tools/slvcheck.exe" --release "$(winpath "$R")" --local "$(winpath "$work/W$w")" --server "$(winpath "$S")" 2>&1 | tr -d '\r')
  status=$?
  # The test machine is a Russian system: slvcheck answers in Russian.
  check "W$w after one more start: slvcheck --release" "0 Итог: неполадок не найдено" "$status $(grep '^Итог' <<<"$out")"
done

echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
