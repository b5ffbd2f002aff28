#!/usr/bin/env bash
# The card tool end to end, inside with-pcsc.sh: what it prints and its exit status.
#   slvcard-test.sh CARDS_DIR COMMAND...    (COMMAND runs the tool: slvcard, or wine-run.sh slvcard.exe)
set -uo pipefail
cards=$1
shift
tool=("$@")
failures=0 passes=0
tmp_err=$(mktemp)
trap 'rm -f "$tmp_err"' EXIT
check() {  # check NAME WANT GOT
  if [ "$2" == "$3" ]; then echo "ok: $1"; passes=$((passes + 1)); else echo "FAIL: $1: want [$2] got [$3]"; failures=$((failures + 1)); fi
}
insert() {
  exec 3<>"/dev/tcp/${SELVAT_VCARD_CONTROL%:*}/${SELVAT_VCARD_CONTROL#*:}"
  echo "insert 0 $cards/$1" >&3
  read -r reply <&3
  exec 3>&-
  [ "${reply%% *}" = OK ] || { echo "insert $1: $reply"; exit 1; }
}

insert sample.card
out=$("${tool[@]}" list); check "list" "0: $SELVAT_READER0|1: $SELVAT_READER1" "$(echo "$out" | tr -d '\r' | paste -sd'|')"
out=$("${tool[@]}" field 9); check "field 9" "7654321098765432" "$(echo "$out" | tr -d '\r')"
out=$("${tool[@]}" field 1 -r "$SELVAT_READER0"); check "reader by name" "Соколова" "$(echo "$out" | tr -d '\r')"
out=$("${tool[@]}" line -s '|'); check "line" \
  "Анна|Соколова|Викторовна|Ж|26.01.1979|г. Ярославль|RUS|Российская Федерация|01.01.2015|7654321098765432|1037700012345|78401|15.03.2012|0102|0A0B0C" \
  "$(echo "$out" | tr -d '\r')"
out=$("${tool[@]}" read | head -1); check "read" "Фамилия           : Соколова" "$(echo "$out" | tr -d '\r')"
err=$("${tool[@]}" read -r 1 2>&1 >/dev/null); status=$?
check "empty reader fails" "1" "$status"
check "empty reader report" "GetType.SCardConnect: SCARD_E_NO_SMARTCARD: The operation requires a Smart Card, but no Smart Card is currently in the device" \
  "$(echo "$err" | tr -d '\r' | head -1)"
"${tool[@]}" read -r 7 >/dev/null 2>&1; check "no reader 7" "1" "$?"
insert root-6a82.card
err=$("${tool[@]}" read 2>&1 >/dev/null); status=$?
check "no policy card fails" "1" "$status"
check "no policy card says so" "slvcard: the card is no policy card" "$(echo "$err" | tr -d '\r' | head -1)"
check "its report shows the answer" "<< 6A82" "$(echo "$err" | tr -d '\r' | tail -1)"
"${tool[@]}" bogus >/dev/null 2>&1; check "usage" "2" "$?"

# Numbers a careless user gives: the whole word is read, and what is out of range is refused,
# never cut down to another reader or field (4294967296 is 0 and 4294967297 is 1 in 32 bits).
insert sample.card
while IFS=';' read -r want_status want_err args; do
  [ -n "$args" ] || continue
  read -ra words <<<"$args"
  out=$("${tool[@]}" "${words[@]}" 2>"$tmp_err"); status=$?
  check "$args: status" "$want_status" "$status"
  check "$args: prints nothing" "" "$(echo "$out" | tr -d '\r')"
  check "$args: says why" "$want_err" "$(tr -d '\r' <"$tmp_err" | head -1)"
done <<'CASES'
2;slvcard: field 4294967297: the field is a number from 0 to 14;field 4294967297
2;slvcard: field 4294967296: the field is a number from 0 to 14;field 4294967296
2;slvcard: field 15: the field is a number from 0 to 14;field 15
2;slvcard: field 1x: the field is a number from 0 to 14;field 1x
2;usage: slvcard list | check | read | field N | line [-s SEP] | log | report  [-r READER];field -1
2;usage: slvcard list | check | read | field N | line [-s SEP] | log | report  [-r READER];field
2;usage: slvcard list | check | read | field N | line [-s SEP] | log | report  [-r READER];read -r
1;slvcard: no reader 4294967296;read -r 4294967296
1;slvcard: no reader 99999999999999999999;field 1 -r 99999999999999999999
1;slvcard: no reader 2;check -r 2
CASES
out=$("${tool[@]}" field 01 -r 0); check "field 01 is field 1" "Соколова" "$(echo "$out" | tr -d '\r')"
echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
