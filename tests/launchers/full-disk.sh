#!/usr/bin/env bash
# Full disks, as old workstations have them: small tmpfs folders as the local folder of the real
# slvstart.exe and as the destination of the real selvat.fll's COPYFILE, RENAMEFILE and LZEXPAND (through
# the host harness). A file is replaced only by a complete copy: where the copy cannot finish,
# the old bytes stay, nothing of the copy is left behind and the old program starts; with room,
# the new files arrive and the new program starts.
#   full-disk.sh BIN_DIR WINE_STATE
# Needs root for the mounts; exit 77 (skipped) when a mount is refused.
set -uo pipefail
bin=$(cd "$1" && pwd)
state=$2
here=$(cd "$(dirname "$0")" && pwd)
stack=$(cd "$here/../stack" && pwd)
. "$stack/checks.sh"
md5() { md5sum <"$1" | cut -d' ' -f1; }
leftovers() { (cd "$1" && find . -iname '~slvcopy-*' | sort | tr '\n' ' '); }

. "$stack/small-mounts.sh" /tmp/slv-full.XXXXXX
free_kb() { df -k --output=avail "$1" | tail -1 | tr -d ' '; }

. "$stack/wine-common.sh" "$state"

# The server: the updater under the program's name, a newer program of 3 MB (the probe with
# data appended: it still runs) and a newer suite.dll of 1.5 MB.
server=$work/srv
mkdir -p "$server/Reports"
cp "$bin/slvstart.exe" "$server/Kovalem.exe"
cp "$bin/launcher_probe.exe" "$server/~Kvlm.exe"
head -c $((3 * 1024 * 1024 - $(stat -c %s "$bin/launcher_probe.exe"))) /dev/urandom >>"$server/~Kvlm.exe"
head -c $((1536 * 1024)) /dev/urandom >"$server/suite.dll"
printf 'report form' >"$server/Reports/visit.frx"
touch -d "2024-05-01 10:00:00" "$server/~Kvlm.exe" "$server/suite.dll" "$server/Reports/visit.frx"

# A workstation's local folder with the good old program and library.
old_program=$work/old-program.exe
cp "$bin/launcher_probe.exe" "$old_program"
printf 'the old library, 4 KB.%.0s' $(seq 186) >"$work/old-suite.dll"
fill_local() {  # fill_local DIR
  mkdir -p "$1/Reports"
  cp "$old_program" "$1/~Kvlm.exe"
  cp "$work/old-suite.dll" "$1/suite.dll"
  touch -d "2023-01-01 09:00:00" "$1/~Kvlm.exe" "$1/suite.dll"
}
# run_updater DIR: the updater started from the server in the local folder DIR; sets $code and
# $started (1 when the local program ran: the probe wrote its record).
run_updater() {
  local rec=$work/probe.rec
  rm -f "$rec"
  (cd "$1" && SELVAT_PROBE_RECORD="$(winpath "$rec")" wine "$(winpath "$server/Kovalem.exe")" \
     </dev/null >/dev/null 2>&1)
  code=$?
  started=0
  for _ in $(seq 100); do
    [ -f "$rec" ] && { started=1; break; }
    sleep 0.1
  done
}

# 1. A 2 MB local disk: neither the 3 MB program nor the 1.5 MB library fits beside the old
#    files. Both keep their bytes and times, the old program starts, status 1 (a copy failed).
for case in "2m 2 MB disk" "800k 128 KB free"; do
  size=${case%% *} what=${case#* }
  local_dir=$work/local-$size
  mount_small "$local_dir" "$size"
  fill_local "$local_dir"
  echo "-- $what: $(free_kb "$local_dir") KB free before the start"
  before=$(stat -c '%n %s %Y' "$local_dir/~Kvlm.exe" "$local_dir/suite.dll")
  run_updater "$local_dir"
  check "$what: exit status (copy failed, program started)" 1 "$code"
  check "$what: the old program kept" "$(md5 "$old_program")" "$(md5 "$local_dir/~Kvlm.exe")"
  check "$what: the old library kept" "$(md5 "$work/old-suite.dll")" "$(md5 "$local_dir/suite.dll")"
  check "$what: sizes and times kept" "$before" "$(stat -c '%n %s %Y' "$local_dir/~Kvlm.exe" "$local_dir/suite.dll")"
  check "$what: the old program started" 1 "$started"
  check "$what: nothing left behind" "" "$(leftovers "$local_dir")"
  check "$what: the report that fits arrived" "report form" "$(cat "$local_dir/Reports/visit.frx" 2>/dev/null)"
  # The next start is no different: nothing cut was taken for up to date.
  run_updater "$local_dir"
  check "$what: second start, status" 1 "$code"
  check "$what: second start, old program kept" "$(md5 "$old_program")" "$(md5 "$local_dir/~Kvlm.exe")"
  check "$what: second start, started" 1 "$started"
done

# 2. With room (and the leftovers of a copy cut off by a power cut, in both folders the updater
#    writes): the leftovers go, the new files arrive whole, the new program starts, status 0.
roomy=$work/local-roomy
mount_small "$roomy" 16m
fill_local "$roomy"
printf 'cut' >"$roomy/~slvcopy-0badf00d.slvpart"
printf 'cut' >"$roomy/Reports/~SLVCOPY-00C0FFEE.SLVPART"
printf 'not ours' >"$roomy/~slvcopy-keep.slvpart"
run_updater "$roomy"
check "with room: exit status" 0 "$code"
check "with room: the new program" "$(md5 "$server/~Kvlm.exe")" "$(md5 "$roomy/~Kvlm.exe")"
check "with room: the new library" "$(md5 "$server/suite.dll")" "$(md5 "$roomy/suite.dll")"
check "with room: the server's time" "$(stat -c %Y "$server/~Kvlm.exe")" "$(stat -c %Y "$roomy/~Kvlm.exe")"
check "with room: the new program started" 1 "$started"
check "with room: only the file not ours is left" "./~slvcopy-keep.slvpart " "$(leftovers "$roomy")"

# 3. The local program held open by a running copy of itself: the new one cannot be put in
#    place, the old one keeps its bytes and is started again; status 1.
held=$work/local-held
mount_small "$held" 16m
fill_local "$held"
(cd "$held" && SELVAT_PROBE_RECORD="$(winpath "$work/held.rec")" SELVAT_PROBE_STAY_MS=8000 \
   wine "$(winpath "$held/~Kvlm.exe")" </dev/null >/dev/null 2>&1) &
runner=$!
for _ in $(seq 100); do [ -f "$work/held.rec" ] && break; sleep 0.1; done
run_updater "$held"
check "held open: exit status" 1 "$code"
check "held open: the old program kept" "$(md5 "$old_program")" "$(md5 "$held/~Kvlm.exe")"
check "held open: the library that fits arrived" "$(md5 "$server/suite.dll")" "$(md5 "$held/suite.dll")"
check "held open: the old program started" 1 "$started"
check "held open: nothing left behind" "" "$(leftovers "$held")"
check "held open: the running copy was still running" 1 "$(kill -0 "$runner" 2>/dev/null && echo 1 || echo 0)"
wait "$runner" 2>/dev/null  # it ends by itself

# 4. COPYFILE, RENAMEFILE, LZEXPAND and SHWRITE of selvat.fll onto small disks.
small=$work/small  # 1 MB, an old destination on it
mount_small "$small" 1m
full=$work/full    # no room at all
mount_small "$full" 64k
big=$work/big.dat
head -c $((3 * 1024 * 1024)) /dev/urandom >"$big"
head -c 2048 /dev/urandom >"$work/small.dat"
printf 'the old destination' >"$small/old.dat"
printf 'the old destination' >"$full/old.dat"
printf 'the old expansion' >"$small/lz-old.dat"
printf 'the old expansion' >"$full/lz-old.dat"
printf 'shared 10' >"$full/shared.dat"
head -c $(( $(free_kb "$full") * 1024 )) /dev/zero >"$full/filler" 2>/dev/null
echo "-- the full disk: $(free_kb "$full") KB free"
cp "$work/small.dat" "$work/move-me.dat"
cp "$big" "$work/move-big.dat"
w() { local p; p=$(winpath "$1"); echo "${p//\\/\\\\}"; }  # a name as the script writes it
script=$work/files.slv
shared_data=$(printf '%05000d' 0)
cat >"$script" <<SLV
call SHOPEN "$(w "$full/shared.dat")" => I 3 (width 8)
call SHWRITE 3 9 "$shared_data" => L .F.
call SHWRITE 3 0 "S" => L .T.
call SHCLOSE 3 => L .T.
call COPYFILE "$(w "$big")" "$(w "$small/old.dat")" => no result
call ISFILE "$(w "$small/old.dat")" => L .T.
answer "\xCA\xEE\xEF\xE8\xF0\xEE\xE2\xE0\xED\xE8\xE5" OK
call LZEXPAND "$(w "$big")" "$(w "$small/lz-old.dat")" => L .F.
answer "\xCA\xEE\xEF\xE8\xF0\xEE\xE2\xE0\xED\xE8\xE5" OK
call LZEXPAND "$(w "$work/small.dat")" "$(w "$full/lz-old.dat")" => L .F.
call COPYFILE "$(w "$work/small.dat")" "$(w "$full/old.dat")" => no result
call COPYFILE "$(w "$work/small.dat")" "$(w "$full/new.dat")" => no result
call ISFILE "$(w "$full/new.dat")" => L .F.
call RENAMEFILE "$(w "$work/move-big.dat")" "$(w "$small/moved.dat")" => no result
call RENAMEFILE "$(w "$work/move-me.dat")" "$(w "$full/moved.dat")" => no result
call COPYFILE "$(w "$work/small.dat")" "$(w "$small/copy.dat")" => no result
call RENAMEFILE "$(w "$work/move-me.dat")" "$(w "$small/old.dat")" => no result
call RENAMEFILE "$(w "$work/move-me.dat")" "$(w "$small/moved-small.dat")" => no result
SLV
(cd "$work" && wine "$(winpath "$bin/host-harness.exe")" -s "$(winpath "$script")" >"$work/harness.out" 2>&1)
hcode=$?
cat "$work/harness.out"
check "harness: every call as written" 0 "$hcode"
check "COPYFILE 3 MB onto a 1 MB disk: the old destination kept" "the old destination" "$(cat "$small/old.dat")"
check "COPYFILE onto a full disk: the old destination kept" "the old destination" "$(cat "$full/old.dat")"
check "LZEXPAND 3 MB onto a 1 MB disk: the old destination kept" "the old expansion" "$(cat "$small/lz-old.dat")"
check "LZEXPAND onto a full disk: the old destination kept" "the old expansion" "$(cat "$full/lz-old.dat")"
check "COPYFILE onto a full disk: no new file" "no" "$([ -e "$full/new.dat" ] && echo yes || echo no)"
check "RENAMEFILE across volumes, too big: no destination" "no" "$([ -e "$small/moved.dat" ] && echo yes || echo no)"
check "RENAMEFILE across volumes, too big: the source stays" "$(md5 "$big")" "$(md5 "$work/move-big.dat")"
check "RENAMEFILE onto a full disk: no destination" "no" "$([ -e "$full/moved.dat" ] && echo yes || echo no)"
check "SHWRITE onto a full disk: the bytes that fit, its page" 4096 "$(stat -c %s "$full/shared.dat")"
check "SHWRITE onto a full disk: the write that fits" "Shared 10" "$(head -c 9 "$full/shared.dat")"
check "COPYFILE with room: the complete copy" "$(md5 "$work/small.dat")" "$(md5 "$small/copy.dat")"
check "RENAMEFILE onto an existing name across volumes: it stays" "the old destination" "$(cat "$small/old.dat")"
check "RENAMEFILE across volumes with room: moved whole" "$(md5 "$work/small.dat")" "$(md5 "$small/moved-small.dat")"
check "RENAMEFILE across volumes with room: the source gone" "no" "$([ -e "$work/move-me.dat" ] && echo yes || echo no)"
check "no copy of ours left on the small disks" "" "$(leftovers "$small")$(leftovers "$full")"

echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
