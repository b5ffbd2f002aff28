#!/usr/bin/env bash
# The card tool end to end, inside with-pcsc.sh: what it prints and its exit status.
#   slvcard-test.sh CARDS_DIR COMMAND...    (COMMAND runs the tool: slvcard, or wine-run.sh slvcard.exe)
set -uo pipefail
cards=$1
shift
# The tool speaks the language of the system it runs on: the tables below run it on an English
# one (natively the locale variables, on Wine the system locale of that one program), and on a
# Russian one where they say so.
tool=(env LC_ALL=C.UTF-8 SELVAT_WINE_LOCALE=en_US.UTF-8 "$@")
ru=(env LC_ALL=ru_RU.UTF-8 SELVAT_WINE_LOCALE=ru_RU.UTF-8 "$@")
program=${*: -1}
runner=("${@:1:$#-1}")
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
# What to do first, then the library's own report, whole.
check "empty reader report" "slvcard: the reader holds no card: insert the policy card and run again|GetType.SCardConnect: SCARD_E_NO_SMARTCARD: The operation requires a Smart Card, but no Smart Card is currently in the device" \
  "$(echo "$err" | tr -d '\r' | head -2 | paste -sd'|')"
"${tool[@]}" read -r 7 >/dev/null 2>&1; check "no reader 7" "1" "$?"
insert root-6a82.card
err=$("${tool[@]}" read 2>&1 >/dev/null); status=$?
check "no policy card fails" "1" "$status"
check "no policy card says so" "slvcard: the card is no policy card: insert the patient's policy card" "$(echo "$err" | tr -d '\r' | head -1)"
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
1;slvcard: no reader 4294967296: slvcard list shows the readers that are connected (check the reader's cable);read -r 4294967296
1;slvcard: no reader 99999999999999999999: slvcard list shows the readers that are connected (check the reader's cable);field 1 -r 99999999999999999999
1;slvcard: no reader 2: slvcard list shows the readers that are connected (check the reader's cable);check -r 2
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
0;slvcard: the policy card through the card library's exports, as a host program uses them.;;/?
2;;slvcard: no command given;
2;;slvcard: -d needs a folder;list -d
2;;slvcard: unknown command bogus;bogus
2;;slvcard: unknown command READ;READ
2;;slvcard: field needs its number N (0 to 14);field
2;;slvcard: field 15: the field is a number from 0 to 14;field 15
2;;slvcard: -r needs a reader;check -r
2;;slvcard: -s needs a separator;line -s
2;;slvcard: -s belongs to line;read -s ,
2;;slvcard: list takes no reader;list -r 0
2;;slvcard: what is extra?;read extra
1;;slvcard: the smart-card service cannot be reached: start the Smart Card service (SCardSvr) and run again;read
1;;slvcard: the smart-card service cannot be reached: start the Smart Card service (SCardSvr) and run again;list
CASES
check "usage names the exit rule" "exit status: 0 done, 1 not done (the reason on stderr), 2 a command line slvcard does not take" \
  "$("${tool[@]}" bogus 2>&1 >/dev/null | tr -d '\r' | sed -n 3p)"
out=$("${tool[@]}" --help); check "help names the exit rule" "yes" "$(grep -q '^Exit status, the same for every command:' <<<"$(echo "$out" | tr -d '\r')" && echo yes)"

# Both languages: the first line of stdout and of stderr, and the status, of each command line
# on an English and on a Russian system ("" nothing). Sample card in reader 0, reader 1 empty.
#   arguments|status|English stdout|English stderr|Russian stdout|Russian stderr
insert sample.card
help_en="slvcard: the policy card through the card library's exports, as a host program uses them."
help_ru="slvcard: работа с картой полиса через функции библиотеки карт — так же, как их вызывает программа комплекса."
while IFS='|' read -r args want_status en_out en_err ru_out ru_err; do
  read -ra words <<<"$args"
  for lang in en ru; do
    if [ $lang = en ]; then run=("${tool[@]}") want_out=$en_out want_err=$en_err
    else run=("${ru[@]}") want_out=$ru_out want_err=$ru_err; fi
    out=$("${run[@]}" "${words[@]}" 2>"$tmp_err"); status=$?
    check "$lang [$args]: status" "$want_status" "$status"
    check "$lang [$args]: stdout" "$want_out" "$(echo "$out" | tr -d '\r' | head -1)"
    check "$lang [$args]: stderr" "$want_err" "$(tr -d '\r' <"$tmp_err" | head -1)"
  done
done <<TABLE
--help|0|$help_en||$help_ru|
-h|0|$help_en||$help_ru|
/?|0|$help_en||$help_ru|
|2||slvcard: no command given||slvcard: не задана команда
bogus|2||slvcard: unknown command bogus||slvcard: неизвестная команда bogus
field|2||slvcard: field needs its number N (0 to 14)||slvcard: field: нужен номер поля N (от 0 до 14)
field 15|2||slvcard: field 15: the field is a number from 0 to 14||slvcard: field 15: номер поля — число от 0 до 14
read -r|2||slvcard: -r needs a reader||slvcard: -r: нужен считыватель
line -s|2||slvcard: -s needs a separator||slvcard: -s: нужен разделитель
read -s ,|2||slvcard: -s belongs to line||slvcard: ключ -s — только для команды line
list -r 0|2||slvcard: list takes no reader||slvcard: команде list считыватель (-r) не нужен
list -d|2||slvcard: -d needs a folder||slvcard: -d: нужна папка
read extra|2||slvcard: what is extra?||slvcard: лишний аргумент extra
check -r 0|0|reader: $SELVAT_READER0||считыватель: $SELVAT_READER0|
check -r 1|1|reader: $SELVAT_READER1|slvcard: the reader holds no card: insert the policy card and run again|считыватель: $SELVAT_READER1|slvcard: в считывателе нет карты: вставьте карту полиса и повторите команду
read -r 1|1||slvcard: the reader holds no card: insert the policy card and run again||slvcard: в считывателе нет карты: вставьте карту полиса и повторите команду
field 9 -r 1|1||slvcard: the reader holds no card: insert the policy card and run again||slvcard: в считывателе нет карты: вставьте карту полиса и повторите команду
read -r 7|1||slvcard: no reader 7: slvcard list shows the readers that are connected (check the reader's cable)||slvcard: нет считывателя 7: slvcard list показывает подключённые считыватели (проверьте кабель считывателя)
TABLE
check "ru check: every answer in Russian" "считыватель: $SELVAT_READER0|подключён: 1|карта вставлена: 1|карта полиса: 1" \
  "$("${ru[@]}" check | tr -d '\r' | paste -sd'|')"
err=$("${ru[@]}" check -r "Нет такого" 2>&1 >/dev/null | tr -d '\r'); check "ru: a reader named in Cyrillic" \
  "slvcard: нет считывателя Нет такого: slvcard list показывает подключённые считыватели (проверьте кабель считывателя)" "$err"
insert root-6a82.card
check "ru: no policy card, what to do" "slvcard: карта в считывателе — не карта полиса: вставьте карту полиса пациента" \
  "$("${ru[@]}" read 2>&1 >/dev/null | tr -d '\r' | head -1)"
check "ru: no service, what to do" "slvcard: служба смарт-карт недоступна: запустите службу \"Смарт-карта\" (SCardSvr) и повторите команду" \
  "$(PCSCLITE_CSOCK_NAME=/nonexistent/pcscd.comm "${ru[@]}" list 2>&1 >/dev/null | tr -d '\r' | head -1)"

# The card library is loaded at run time: slvcard lies alone in a folder of tools, the library
# in the workstation's folder. It starts (its usage needs no library), finds the library in the
# current folder or in the folder given with -d, and names the file and where it looked when it
# is not there.
insert sample.card
lib=slvscrd.dll
[ -f "$(dirname "$program")/$lib" ] || lib=libslvscrd.so
alone=$(mktemp -d)
trap 'rm -f "$tmp_err"; rm -rf "$alone"' EXIT
mkdir -p "$alone/tools" "$alone/station" "$alone/damaged"
cp "$program" "$alone/tools/"
copy=$alone/tools/$(basename "$program")
cp "$(dirname "$program")/$lib" "$alone/station/"
# The Windows card library finds the system's card interface of the test machine beside it.
[ ! -f "$(dirname "$program")/winscard.dll" ] || cp "$(dirname "$program")/winscard.dll" "$alone/station/"
echo "not a library" >"$alone/damaged/$lib"
alone_en() { (cd "$alone/$1" && shift && env LC_ALL=C.UTF-8 SELVAT_WINE_LOCALE=en_US.UTF-8 "${runner[@]}" "$copy" "$@"); }
alone_ru() { (cd "$alone/$1" && shift && env LC_ALL=ru_RU.UTF-8 SELVAT_WINE_LOCALE=ru_RU.UTF-8 "${runner[@]}" "$copy" "$@"); }
out=$(alone_en tools --help 2>&1); check "alone: help starts, status" 0 "$?"
check "alone: help" "$help_en" "$(echo "$out" | tr -d '\r' | head -1)"
out=$(alone_en station list 2>&1); check "alone: the current folder's library, status" 0 "$?"
check "alone: the current folder's library" "0: $SELVAT_READER0" "$(echo "$out" | tr -d '\r' | head -1)"
out=$(alone_en . field 1 -d station 2>&1); check "alone: -d DIR, status" 0 "$?"
check "alone: -d DIR" "Соколова" "$(echo "$out" | tr -d '\r')"
out=$(alone_en . list 2>&1); check "alone: not found, status" 1 "$?"; out=$(tr -d '\r' <<<"$out")
contains_line() {  # contains_line NAME NEEDLE TEXT
  if [[ "$3" == *"$2"* ]]; then check "$1" yes yes; else check "$1" "[$2] in it" "$3"; fi
}
contains_line "alone: not found, the file named" "slvcard: $lib (the card library) not found; looked for " "$out"
contains_line "alone: not found, the current folder" "$lib (the current folder), " "$out"
contains_line "alone: not found, its own folder" "tools" "$out"
contains_line "alone: not found, its own folder named" "$lib (slvcard's own folder). Run slvcard in the workstation's program folder, or give that folder with -d DIR" "$out"
out=$(alone_ru . list 2>&1 | tr -d '\r')
contains_line "alone ru: not found" "slvcard: $lib (библиотека карт) не найдена; искали " "$out"
contains_line "alone ru: what to do" "(папка самого slvcard). Запустите slvcard из папки рабочего места или укажите её ключом -d ПАПКА" "$out"
out=$(alone_en . list -d nowhere 2>&1); check "alone: -d nowhere, status" 1 "$?"; out=$(tr -d '\r' <<<"$out")
contains_line "alone: -d, only there" "$lib (the folder given with -d). Run" "$out"
out=$(alone_en damaged list 2>&1); check "alone: damaged library, status" 1 "$?"; out=$(tr -d '\r' <<<"$out")
contains_line "alone: damaged library named" "$lib does not load (" "$out"
contains_line "alone: damaged library, what to do" "): bring an undamaged copy of the release's server\\slvscrd.dll" "$out"
echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
