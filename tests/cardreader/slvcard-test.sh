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
# read: all fifteen fields in index order, each with the number that field N takes.
out=$("${tool[@]}" read); check "read: status" "0" "$?"
check "read: all fifteen, numbered" "$(cat <<'READ'
 0 Имя               : Анна
 1 Фамилия           : Соколова
 2 Отчество          : Викторовна
 3 Пол               : Ж
 4 Дата рождения     : 26.01.1979
 5 Место рождения    : г. Ярославль
 6 Гражданство (код) : RUS
 7 Гражданство       : Российская Федерация
 8 Дата владельца    : 01.01.2015
 9 Номер полиса      : 7654321098765432
10 ОГРН СМО          : 1037700012345
11 ОКАТО СМО         : 78401
12 Дата выдачи       : 15.03.2012
13 Данные СМО B      : 0102
14 Данные СМО A      : 0A0B0C
READ
)" "$(echo "$out" | tr -d '\r')"
# The numbers of read are those of field N: each line's value is what field N prints.
for n in $(seq 0 14); do
  want=$(echo "$out" | tr -d '\r' | sed -n "$((n + 1))p" | sed 's/^[ 0-9]*[^:]*: //')
  check "field $n is line $n of read" "$want" "$("${tool[@]}" field "$n" | tr -d '\r')"
done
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
2;slvcard: what is -1?;field -1
2;slvcard: field needs its number N (0 to 14);field
2;slvcard: -r needs a reader;read -r
1;slvcard: no reader 4294967296;read -r 4294967296
1;slvcard: no reader 99999999999999999999;field 1 -r 99999999999999999999
1;slvcard: no reader 2;check -r 2
CASES
out=$("${tool[@]}" field 01 -r 0); check "field 01 is field 1" "Соколова" "$(echo "$out" | tr -d '\r')"

# One exit-status rule for every command: 0 done, 1 not done (the reason on stderr, what the
# command shows all the same on stdout), 2 a command line it does not take.
#   card;reader;command;status;stdout holds (grep -F, "" nothing at all);stderr holds ("" nothing)
while IFS=';' read -r card reader cmd want_status want_out want_err; do
  [ -n "$cmd" ] || continue
  [ "$card" = - ] || insert "$card"
  read -ra words <<<"$cmd"
  out=$("${tool[@]}" "${words[@]}" -r "$reader" 2>"$tmp_err" | tr -d '\r'); status=$?
  err=$(tr -d '\r' <"$tmp_err")
  check "$card $reader $cmd: status" "$want_status" "$status"
  if [ -z "$want_out" ]; then check "$card $reader $cmd: stdout empty" "" "$out"
  else check "$card $reader $cmd: stdout has $want_out" "yes" "$(grep -qF -- "$want_out" <<<"$out" && echo yes)"; fi
  if [ -z "$want_err" ]; then check "$card $reader $cmd: stderr empty" "" "$err"
  else check "$card $reader $cmd: stderr has $want_err" "yes" "$(grep -qF -- "$want_err" <<<"$err" && echo yes)"; fi
done <<'RULE'
sample.card;0;check;0;policy card: 1;
-;0;read;0;Соколова;
-;0;field 9;0;7654321098765432;
-;0;line;0;Викторовна;
-;0;log;0;<< 9000;
-;0;report;0;*** Служебная информация ***;
-;1;check;1;card: 0;slvcard: the reader holds no card
-;1;read;1;;SCARD_E_NO_SMARTCARD
-;1;field 9;1;;SCARD_E_NO_SMARTCARD
-;1;line;1;;SCARD_E_NO_SMARTCARD
-;1;log;1;;SCARD_E_NO_SMARTCARD
-;1;report;1;SCARD_E_NO_SMARTCARD;
-;Нет такого;check;1;connected: 0;slvcard: no reader Нет такого
root-6a82.card;0;check;1;policy card: 0;slvcard: the card is no policy card
-;0;read;1;;<< 6A82
-;0;field 1;1;;<< 6A82
-;0;line;1;;<< 6A82
-;0;log;1;<< 6A82;<< 6A82
-;0;report;1;<< 6A82;slvcard: the card is no policy card
RULE

# The command line is checked before anything connects: the same answers with no service.
#   status;first line of stdout ("" nothing);first line of stderr ("" nothing);arguments
while IFS=';' read -r want_status want_out want_err args; do
  read -ra words <<<"$args"
  out=$(PCSCLITE_CSOCK_NAME=/nonexistent/pcscd.comm "${tool[@]}" "${words[@]}" 2>"$tmp_err"); status=$?
  check "no service, [$args]: status" "$want_status" "$status"
  check "no service, [$args]: stdout" "$want_out" "$(echo "$out" | tr -d '\r' | head -1)"
  check "no service, [$args]: stderr" "$want_err" "$(tr -d '\r' <"$tmp_err" | head -1)"
done <<'CASES'
0;slvcard: the policy card through the card library's exports, as a host program uses them.;;--help
0;slvcard: the policy card through the card library's exports, as a host program uses them.;;-h
0;slvcard: the policy card through the card library's exports, as a host program uses them.;;read -r 0 --help
2;;usage: slvcard list | check | read | field N | line [-s SEP] | log | report  [-r READER];
2;;slvcard: unknown command bogus;bogus
2;;slvcard: unknown command READ;READ
2;;slvcard: field needs its number N (0 to 14);field
2;;slvcard: field 15: the field is a number from 0 to 14;field 15
2;;slvcard: -r needs a reader;check -r
2;;slvcard: -s needs a separator;line -s
2;;slvcard: -s belongs to line;read -s ,
2;;slvcard: list takes no reader;list -r 0
2;;slvcard: what is extra?;read extra
1;;slvcard: the smart-card service cannot be reached;read
1;;slvcard: the smart-card service cannot be reached;list
CASES
check "usage names the exit rule" "exit status: 0 done, 1 not done (the reason on stderr), 2 a command line slvcard does not take" \
  "$("${tool[@]}" bogus 2>&1 >/dev/null | tr -d '\r' | sed -n 3p)"
out=$("${tool[@]}" --help); check "help names the exit rule" "yes" "$(grep -q '^Exit status, the same for every command:' <<<"$(echo "$out" | tr -d '\r')" && echo yes)"
echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
