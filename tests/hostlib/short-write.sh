#!/usr/bin/env bash
# SHWRITE against a real size limit: a file of 1000 bytes under `ulimit -f 1` (1024 bytes), a
# write of 100 bytes at its end puts 24 in and must answer false; one that fits answers true.
#   short-write.sh HARNESS...
set -uo pipefail
work=$(mktemp -d /tmp/slv-short.XXXXXX)
trap 'rm -rf "$work"' EXIT
head -c 1000 /dev/zero | tr '\0' 'o' >"$work/f.dat"
data=$(printf '%0100d' 0)
# Lines given with -e: no script file is open, and with only the standard streams open the
# file is descriptor 3, as in a fresh program.
(cd "$work" && for fd in 3 4 5 6 7 8 9; do eval "exec $fd>&-"; done
 ulimit -f 1 && "$@" -e 'call SHOPEN "f.dat" => I 3 (width 8)' \
   -e "call SHWRITE 3 1000 \"$data\" => L .F." \
   -e 'call SHWRITE 3 0 "new" => L .T.' -e 'call SHCLOSE 3 => L .T.')
code=$?
size=$(stat -c %s "$work/f.dat")
start=$(head -c 3 "$work/f.dat")
echo "harness exit $code, file $size bytes, starting \"$start\""
[ $code -eq 0 ] && [ "$size" -eq 1024 ] && [ "$start" = new ]
