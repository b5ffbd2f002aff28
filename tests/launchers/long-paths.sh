#!/usr/bin/env bash
# Folders near the path limit: every destination whose own path fits (259 characters) is put in
# place as a complete copy, by selvat.fll's COPYFILE (replacing a file and making a new one),
# its RENAMEFILE across volumes (two tmpfs mounts are two volumes to Wine) and the real
# slvstart.exe started in such a folder; at 260 characters nothing is made and the old file
# stays. No temporary file is left in any row.
#   long-paths.sh BIN_DIR WINE_STATE
# Needs root for the mounts; exit 77 (skipped) when a mount is refused.
set -uo pipefail
bin=$(cd "$1" && pwd)
state=$2
here=$(cd "$(dirname "$0")" && pwd)
stack=$(cd "$here/../stack" && pwd)
. "$stack/checks.sh"
w() { local p; p=$(winpath "$1"); echo "${p//\\/\\\\}"; }  # a name as the script writes it
leftovers() { (cd "$1" && find . -name '~*' | sort | tr '\n' ' '); }
has() { [ -f "$1" ] && cat "$1" || echo "(none)"; }

. "$stack/small-mounts.sh" /tmp/slv-long.XXXXXX

. "$stack/wine-common.sh" "$state"

# deep_folder BASE LENGTH: makes and prints a folder under BASE whose Windows name (Z:\...)
# has exactly LENGTH characters, in components of at most 120.
deep_folder() {
  local dir=$1 length=$2 need part
  while :; do
    need=$((length - 2 - ${#dir} - 1))  # the characters of the next component
    [ $need -lt 1 ] && break
    part=$need
    [ $part -gt 120 ] && part=120
    [ $((need - part)) -eq 1 ] && part=$((part - 1))  # a last component of one character at least
    dir=$dir/$(printf "%${part}s" | tr ' ' d)
  done
  mkdir -p "$dir"
  [ $((2 + ${#dir})) -eq "$length" ] || { echo "deep_folder: $length not reached" >&2; exit 2; }
  echo "$dir"
}

sources=$work/a   # one volume: the sources and the server
targets=$work/b   # another: every destination
mount_small "$sources" 16m
mount_small "$targets" 16m

# The final path's length of a.dll (and of b.dll, c.dll beside it): 242 is a folder of 236,
# 249 a local folder of 244, 251 the last whose Reports\r.frx (8 characters more) fits.
lengths="242 249 251 252 255 258 259 260"

# COPYFILE over an old a.dll, COPYFILE to a new b.dll, RENAMEFILE across volumes to c.dll.
script=$work/files.slv
: >"$script"
for n in $lengths; do
  dir=$(deep_folder "$targets/copy-$n" $((n - 6)))
  printf 'old a' >"$dir/a.dll"
  printf 'new %s' "$n" >"$sources/new-$n.dat"
  printf 'moved %s' "$n" >"$sources/move-$n.dat"
  echo "$dir" >"$work/dir-$n"
  cat >>"$script" <<SLV
call COPYFILE "$(w "$sources/new-$n.dat")" "$(w "$dir/a.dll")" => no result
call COPYFILE "$(w "$sources/new-$n.dat")" "$(w "$dir/b.dll")" => no result
call RENAMEFILE "$(w "$sources/move-$n.dat")" "$(w "$dir/c.dll")" => no result
SLV
done
(cd "$work" && wine "$(winpath "$bin/host-harness.exe")" -s "$(winpath "$script")" >"$work/harness.out" 2>&1)
hcode=$?
check "harness: every call as written" 0 "$hcode"
[ $hcode -eq 0 ] || cat "$work/harness.out"
for n in $lengths; do
  dir=$(cat "$work/dir-$n")
  if [ "$n" -le 259 ]; then
    check "$n: COPYFILE replaces" "new $n" "$(has "$dir/a.dll")"
    check "$n: COPYFILE makes a new file" "new $n" "$(has "$dir/b.dll")"
    check "$n: RENAMEFILE across volumes moves" "moved $n (none)" "$(has "$dir/c.dll") $(has "$sources/move-$n.dat")"
  else
    check "$n: COPYFILE keeps the old file" "old a" "$(has "$dir/a.dll")"
    check "$n: COPYFILE makes nothing" "(none)" "$(has "$dir/b.dll")"
    check "$n: RENAMEFILE keeps the source" "(none) moved $n" "$(has "$dir/c.dll") $(has "$sources/move-$n.dat")"
  fi
  check "$n: no temporary file left" "" "$(leftovers "$dir")"
done

# The updater, started from the server in a local folder whose a.dll has the row's length.
server=$sources/srv
mkdir -p "$server/Reports"
cp "$bin/slvstart.exe" "$server/Kovalem.exe"
printf 'server a' >"$server/a.dll"
printf 'server r' >"$server/Reports/r.frx"
touch -d "2024-05-01 10:00:00" "$server/a.dll" "$server/Reports/r.frx"
for n in $lengths; do
  local_dir=$(deep_folder "$targets/local-$n" $((n - 6)))
  (cd "$local_dir" && wine "$(winpath "$server/Kovalem.exe")" </dev/null >/dev/null 2>&1)
  code=$?
  if [ "$n" -le 259 ]; then
    check "$n: the updater brings a.dll" "server a" "$(has "$local_dir/a.dll")"
  else
    check "$n: the updater makes no a.dll" "(none)" "$(has "$local_dir/a.dll")"
  fi
  if [ $((n + 8)) -le 259 ]; then
    check "$n: the updater brings Reports\\r.frx ($((n + 8)))" "server r" "$(has "$local_dir/Reports/r.frx")"
    # Nothing failed and no program is there: status 2.
    check "$n: the updater's status" 2 "$code"
  else
    check "$n: the updater makes no Reports\\r.frx ($((n + 8)))" "(none)" "$(has "$local_dir/Reports/r.frx")"
  fi
  check "$n: the updater leaves no temporary file" "" "$(leftovers "$local_dir")"
done

echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
