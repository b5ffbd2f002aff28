#!/usr/bin/env bash
# The host harness as a user runs it: bad command lines and scripts end with a clear error and
# the right status, in bounded time; texts come out as the terminal's locale shows them.
#   harness-test.sh COMMAND...    (COMMAND runs the harness: host-harness, or wine-run.sh host-harness.exe)
set -uo pipefail
tool=("$@")
on_wine=0
case ${tool[0]} in *wine-run.sh) on_wine=1 ;; esac
failures=0 passes=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
check() {  # check NAME WANT GOT
  if [ "$2" == "$3" ]; then echo "ok: $1"; passes=$((passes + 1)); else echo "FAIL: $1: want [$2] got [$3]"; failures=$((failures + 1)); fi
}
# run LOCALE ARGS...: the harness's status, stdout (without the "bound" line) and first line of
# stderr in $status, $out and $err. Every run is bounded: a hang is a failure, not a stuck test.
run() {
  local locale=$1
  shift
  LC_ALL=$locale timeout 60 "${tool[@]}" "$@" </dev/null >"$tmp/out" 2>"$tmp/err"
  status=$?
  out=$(tr -d '\r' <"$tmp/out" | grep -v '^bound ')
  err=$(tr -d '\r' <"$tmp/err" | head -1)
}

# status; first line of stderr; first line of stdout; arguments (one per field, up to five)
while IFS='|' read -r want_status want_err want_out a1 a2 a3 a4 a5; do
  [ -n "$want_status" ] || continue
  args=()
  for a in "$a1" "$a2" "$a3" "$a4" "$a5"; do [ -n "$a" ] && args+=("$a"); done
  run C.UTF-8 "${args[@]}"
  name="${args[*]}"
  check "$name: status" "$want_status" "$status"
  check "$name: stderr" "$want_err" "$err"
  check "$name: stdout" "$want_out" "$(echo "$out" | head -1)"
done <<'CASES'
2|host-harness: -s needs a script file||-s
2|host-harness: -e needs a script line||-e
2|host-harness: -s needs a script file||-e|echo not run|-s
2|host-harness: -e needs a script line||--builtin|-e
1||FAILED: /dev/zero:1: line longer than 1048576 bytes; the script stops here|-s|/dev/zero
1||FAILED: pump: -2147483649 is not a number from 0 to 60000|-e|pump -2147483649
1||FAILED: cannot read the argument fill:16777216:fill:16777216:41 (fill:N:HH or fill:N:"text", at most 16777216 bytes)|-e|call CHARSTOHEX fill:16777216:fill:16777216:41
2|/nonexistent.slv: cannot open||-s|/nonexistent.slv
0||echo ok|-e|echo echo ok
1||NOSUCH() = error "no function NOSUCH in the registration table"|NOSUCH
1||NOSUCH(1, "a") = error "no function NOSUCH in the registration table"|NOSUCH|1|"a"
1||BXOR(5, 3) = I 6 (width 10)|-e|call BXOR 5 3|-e|call BXORR 5 3
2|host-harness: unknown option --bogus||--bogus
2|host-harness: unknown option -x||--builtin|-x
CASES

# A misspelled function fails whatever its line expects, in a script or alone; the failure is
# counted in the status.
printf 'call BXOR 5 3 => I 6 (width 10)\ncall BXORR 5 3\ncall NOSUCH => error "no function NOSUCH in the registration table"\n' >"$tmp/misspelled.slv"
run C.UTF-8 -s "$tmp/misspelled.slv"
check "misspelled in a script: status" 2 "$status"
check "misspelled in a script: both named" \
  "FAILED: unknown function BXORR (not in the registration table; \`table\` lists it)|FAILED: unknown function NOSUCH (not in the registration table; \`table\` lists it)" \
  "$(grep '^FAILED' <<<"$out" | paste -sd'|')"

# The usage for -h, --help and /?, status 0: every escape of a text argument, the script
# commands and the exit status are in it.
for h in -h --help '/?'; do
  run C.UTF-8 "$h"
  check "$h: status" 0 "$status"
  check "$h: the usage" "usage: host-harness [LIBRARY | --builtin | --standalone] [-s SCRIPT]... [-e LINE]... [NAME ARG...]" "$(head -1 <<<"$out")"
  check "$h: every escape" 'arguments: "text" (escapes \0 \n \r \t \\ \" \xHH), x:HEX, fill:N:HH, fill:N:"text",' \
    "$(grep '^arguments:' <<<"$out")"
  check "$h: the script commands" yes "$(grep -q '^script commands' <<<"$out" && grep -q 'call NAME ARG... \[=> RESULT\], expect RESULT' <<<"$out" && echo yes)"
  check "$h: the exit status" yes "$(grep -q '^exit status: the number of failures' <<<"$out" && echo yes)"
done
# Every script command of README.md is in the usage.
readme=$(dirname "$0")/../../dev-tools/host-harness/README.md
usage_text=$(LC_ALL=C.UTF-8 timeout 60 "${tool[@]}" --help </dev/null | tr -d '\r')
while read -r command; do
  [[ "$usage_text" == *"$command"* ]] && check "usage names $command" yes yes || check "usage names $command" "in the usage" "missing"
done < <(sed -n '/^## Script commands/,/^## /p' "$readme" | grep -o '^| `[a-z-]*' | sed 's/^| `//' | sort -u)

# A folder as script: natively it opens and would read as an empty script that passes; Wine
# does not open it.
run C.UTF-8 -s /
check "-s /: status" 2 "$status"
if [ $on_wine -eq 0 ]; then want="/: is a folder, not a script"; else want="/: cannot open"; fi
check "-s /: stderr" "$want" "$err"

# Texts: Windows-1251 decoded in a UTF-8 terminal, on Wine (whose programs get their command line
# in the ANSI code page, 1251) and natively (where the harness converts its UTF-8 command line).
run ru_RU.UTF-8 -e 'call FirstUp "иван иванович"' FirstUp '"ёлка"'
check "UTF-8: a script line" \
  'FirstUp("иван иванович") = C 13 "Иван Иванович" [C8 E2 E0 ED 20 C8 E2 E0 ED EE E2 E8 F7]' \
  "$(echo "$out" | sed -n 1p)"
check "UTF-8: a call of the command line" 'FirstUp("ёлка") = C 4 "Ёлка" [A8 EB EA E0]' "$(echo "$out" | sed -n 2p)"
run ru_RU.UTF-8 -e 'call FirstUp "\xE8\xE2\x01"' -e 'echo Ёж'
check "UTF-8: escapes" 'FirstUp("ив\x01") = C 3 "Ив\x01" [C8 E2 01]' "$(echo "$out" | sed -n 1p)"
check "UTF-8: echo" 'Ёж' "$(echo "$out" | sed -n 2p)"
if [ $on_wine -eq 0 ]; then
  # Not UTF-8: escapes only, as before (Wine's runs always have the UTF-8 locale of the prefix).
  run C -e 'call FirstUp "\xE8\xE2"'
  check "C locale: escapes" 'FirstUp("\xE8\xE2") = C 2 "\xC8\xE2" [C8 E2]' "$out"
  LANG=ru_RU.UTF-8 LC_CTYPE=ru_RU.UTF-8 run "" -e 'call FirstUp "\xE8"'
  check "LANG and LC_CTYPE count without LC_ALL" 'FirstUp("и") = C 1 "И" [C8]' "$out"
fi
echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
