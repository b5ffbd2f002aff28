#!/usr/bin/env bash
# The workstation check end to end on Wine, inside with-pcsc.sh: a workstation folder made of
# the built deliverables, then broken in the ways a clinic's machine is.
#   slvcheck-test.sh MODE BIN_DIR CARDS_DIR WINE_STATE
#   MODE: cards (one reader pair, the card daemon), no-readers, no-service
set -uo pipefail
mode=$1 bin=$2 cards=$3 state=$4
here=$(cd "$(dirname "$0")" && pwd)
stack=$(cd "$here/../stack" && pwd)
failures=0 passes=0
check() {  # check NAME WANT GOT
  if [ "$2" == "$3" ]; then echo "ok: $1"; passes=$((passes + 1)); else echo "FAIL: $1: want [$2] got [$3]"; failures=$((failures + 1)); fi
}
contains() {  # contains NAME NEEDLE HAYSTACK
  if [[ "$3" == *"$2"* ]]; then echo "ok: $1"; passes=$((passes + 1)); else echo "FAIL: $1: [$2] not in output:"; echo "$3"; failures=$((failures + 1)); fi
}
lacks() {  # lacks NAME NEEDLE HAYSTACK
  if [[ "$3" != *"$2"* ]]; then echo "ok: $1"; passes=$((passes + 1)); else echo "FAIL: $1: [$2] shown"; failures=$((failures + 1)); fi
}
# shellcheck source=../stack/vcard-control.sh
. "$stack/vcard-control.sh"
insert() { vcard_control "insert 0 $cards/$1"; }
remove() { vcard_control "remove 0"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/slvcheck.XXXXXX")
trap 'rm -rf "$work"' EXIT
station=$work/station
mkdir -p "$station"
for f in slvscrd.dll selvat.fll Selvat.dll slvstart.exe SlvSwitch.exe slvcheck.exe winscard.dll; do
  cp "$bin/$f" "$station/" || { echo "FAIL: $f not built"; exit 1; }
done
# The test machine is a Russian system (code page 1251): the report reads Russian. run_en: the
# same program on an English one (code page 1252).
run() { (cd "$station" && "$stack/wine-run.sh" "$state" "$station/slvcheck.exe" "$@" | tr -d '\r'); }
run_en() { (cd "$station" && SELVAT_WINE_LOCALE=en_US.UTF-8 "$stack/wine-run.sh" "$state" "$station/slvcheck.exe" "$@" | tr -d '\r'); }
winpath() { echo "Z:${1//\//\\}"; }
json() {  # json PYTHON-EXPRESSION-ON-d  < the JSON report
  python3 -c 'import json,sys; d=json.load(sys.stdin); print(eval(sys.argv[1]))' "$1"
}

case $mode in
  cards)
    out=$(run); status=$?
    check "empty reader: nothing wrong" 0 "$status"
    contains "code page" "Кодовая страница ANSI : 1251" "$out"
    contains "every deliverable loads" "Selvat.dll        : загружается, функций: 10 из 10, версия " "$out"
    contains "the folder checked" "Проверяемая папка : $(winpath "$station")\\"$'\n' "$out"
    contains "the host library binds" "зарегистрировано функций: 88" "$out"
    contains "the reader" "[0] $SELVAT_READER0 : нет карты" "$out"
    contains "result" "Итог: неполадок не найдено" "$out"

    insert sample.card
    j=$(cd "$station" && "$stack/wine-run.sh" "$state" "$station/slvcheck.exe" --json)
    check "json: ok" True "$(echo "$j" | json 'd["ok"]')"
    check "json: registered" 88 "$(echo "$j" | json '[i for i in d["deliverables"]["items"] if i["name"]=="selvat.fll"][0]["registered"]')"
    check "json: code page" 1251 "$(echo "$j" | json 'd["machine"]["codePage"]')"
    check "json: readers" "$SELVAT_READER0|True|True" "$(echo "$j" | json '"|".join(str(x) for x in [d["cardStack"]["items"][0][k] for k in ("name","card","policyCard")])')"
    check "json: versions" "1" "$(echo "$j" | json 'len({i["version"] for i in d["deliverables"]["items"]})')"

    out=$(run --read); status=$?
    check "read: nothing wrong" 0 "$status"
    contains "read: every field filled" "Заполнено полей      : 15" "$out"
    for personal in Соколова Анна Викторовна 26.01.1979 7654321098765432 1037700012345 Ярославль; do
      lacks "read: $personal not shown" "$personal" "$out"
    done
    out=$(run --read --show-personal)
    contains "read: shown when asked" "фамилия              : Соколова" "$out"
    j=$(cd "$station" && "$stack/wine-run.sh" "$state" "$station/slvcheck.exe" --read --json)
    check "json read: filled" 15 "$(echo "$j" | json 'd["read"]["filledCount"]')"
    lacks "json read: no personal data" "Соколова" "$j"

    # Damaged data: the owner's second element is broken, the read gives 6 of 15 fields and
    # leaves empty fields every policy carries. Named as a damaged card, values not shown.
    insert bad-start-byte.card
    out=$(run --read); status=$?
    check "damaged card: a problem" 1 "$status"
    contains "damaged card: said, with what to do" "- данные карты повреждены или неполны: после чтения пусты поля имя, пол, дата рождения, номер полиса (они есть на каждом полисе): прочитайте карту ещё раз; если те же поля снова пусты, карту нужно заменить: пациенту следует обратиться в свою страховую организацию" "$out"
    contains "damaged card: the fields named" "Обязательные, пустые : имя, пол, дата рождения, номер полиса" "$out"
    for personal in Соколова Викторовна 1037700012345 78401 15.03.2012; do
      lacks "damaged card: $personal not shown" "$personal" "$out"
    done
    lacks "damaged card: no service log" "<< " "$out"
    out=$(run --read --show-personal)
    contains "damaged card: values when asked" "фамилия              : Соколова" "$out"
    contains "damaged card: the log when asked" "Служебный журнал" "$out"
    j=$(cd "$station" && "$stack/wine-run.sh" "$state" "$station/slvcheck.exe" --read --json)
    check "json damaged card: required empty" "first name|sex|date of birth|policy number" \
      "$(echo "$j" | json '"|".join(d["read"]["requiredEmpty"])')"
    check "json damaged card: not ok" False "$(echo "$j" | json 'd["ok"]')"

    insert root-6a82.card
    out=$(run --read); status=$?
    check "foreign card: a problem" 1 "$status"
    contains "foreign card" "[0] $SELVAT_READER0 : карта, но не карта полиса" "$out"
    contains "foreign card: no policy read" "- чтение полиса: ни в одном считывателе нет карты полиса: вставьте карту полиса пациента и повторите проверку" "$out"
    out=$(run --read --reader 0); status=$?
    check "foreign card read: a problem" 1 "$status"
    contains "foreign card read: said" "- чтение полиса не дало данных (это точно карта полиса?): вставьте карту полиса пациента" "$out"
    lacks "foreign card read: no service log" "<< " "$out"
    out=$(run --read --reader 0 --show-personal)
    contains "foreign card read: the log when asked" "<< 6A82" "$out"
    remove

    # A workstation whose utility library is gone, then damaged.
    rm "$station/Selvat.dll"
    out=$(run); status=$?
    check "missing DLL: a problem" 1 "$status"
    contains "missing DLL, what to do" "- Selvat.dll нет в папке программы: скопируйте его из папки server\\ выпуска (или запустите программу комплекса с сервера: программа обновления скопирует его из папки сервера)" "$out"
    head -c 3000 "$bin/Selvat.dll" >"$station/Selvat.dll"
    out=$(run); status=$?
    check "damaged DLL: a problem, no crash" 1 "$status"
    contains "damaged DLL" "Selvat.dll        : не загружается" "$out"
    echo "not a program" >"$station/selvat.fll"
    out=$(run); status=$?
    check "damaged host library" 1 "$status"
    contains "damaged host library" "- selvat.fll не загружается" "$out"
    contains "damaged host library: what to do" ": замените его неповреждённой копией из папки server\\ выпуска" "$out"
    # The system's message names the file itself, with no insert left unfilled.
    contains "damaged host library: the file named" "selvat.fll не загружается: error 193: " "$out"
    contains "damaged host library: in the message" "selvat.fll." "$(grep -a 'error 193' <<<"$out" | head -1)"
    lacks "damaged host library: no unfilled insert" "%1" "$out"
    cp "$bin/Selvat.dll" "$bin/selvat.fll" "$station/"

    # Another code page: the same program under a Western locale.
    . "$stack/wine-common.sh" "$state"
    out=$(cd "$station" && env LC_ALL=en_US.UTF-8 wine "$station/slvcheck.exe" </dev/null | tr -d '\r'); status=$?
    check "code page 1252: a problem" 1 "$status"
    contains "code page 1252" "the ANSI code page is 1252, the suite needs 1251" "$out"

    # The help: every option explained, each with an example.
    out=$(run --help); status=$?
    check "help: status 0" 0 "$status"
    for example in "slvcheck --read" "slvcheck --read --reader 1" "slvcheck --read --show-personal" \
        'slvcheck --server \\server\suite' 'slvcheck --server \\server\suite --local C:\Suite' \
        'slvcheck --server \\server\suite --as Kovalem.exe' "slvcheck --read --json > check.json"; do
      contains "help: example $example" "  $example"$'\n' "$out"
    done
    for option in --read --reader --show-personal --server --local --as --json --release "--help, -h, /?"; do
      contains "help: $option explained" "  $option " "$out"
    done
    check "help: -h the same" "$out" "$(run -h)"
    check "help: /? the same" "$out" "$(run '/?')"
    check "help: the usage lists the exit status" \
      "Коды завершения: 0 — неполадок не найдено, 1 — найдены неполадки, 2 — неверная командная строка" "$(sed -n 4p <<<"$out")"
    out=$(run --bogus); status=$?
    contains "usage: where help is" "slvcheck --help объясняет каждый ключ." "$out"

    # A command line slvcheck does not take, on a Russian and on an English system: the
    # status and the first line (naming what is wrong), then the usage.
    #   status|first line, Russian|first line, English|arguments
    while IFS='|' read -r want ru en args; do
      read -ra words <<<"$args"
      out=$(run "${words[@]}"); status=$?
      check "[$args]: status" "$want" "$status"
      check "[$args]: the line" "$ru" "$(head -1 <<<"$out")"
      check "[$args]: then the usage" "Использование: slvcheck [--read [--reader N]] [--show-personal] [--local ПАПКА] [--server ПАПКА [--as ИМЯ]] [--json]" "$(sed -n 2p <<<"$out")"
      out=$(run_en "${words[@]}"); status=$?
      check "en [$args]: status" "$want" "$status"
      check "en [$args]: the line" "$en" "$(head -1 <<<"$out")"
      check "en [$args]: then the usage" "usage: slvcheck [--read [--reader N]] [--show-personal] [--local DIR] [--server DIR [--as NAME]] [--json]" "$(sed -n 2p <<<"$out")"
    done <<'CASES'
2|slvcheck: неизвестный ключ --bogus|slvcheck: unknown option --bogus|--bogus
2|slvcheck: лишний аргумент extra (каждое значение идёт после своего ключа)|slvcheck: what is extra? (every value follows its option)|--read extra
2|slvcheck: --server: нужна папка|slvcheck: --server needs a folder|--server
2|slvcheck: --local: нужна папка|slvcheck: --local needs a folder|--local
2|slvcheck: --as: нужно имя|slvcheck: --as needs a name|--server C:\ --as
2|slvcheck: ключ --as — только вместе с --server|slvcheck: --as needs --server|--as Kovalem.exe
2|slvcheck: ключ --reader — только вместе с --read|slvcheck: --reader needs --read|--reader 0
2|slvcheck: --reader: нужен номер считывателя|slvcheck: --reader needs a reader number|--read --reader
2|slvcheck: --reader принимает номер считывателя от 0 до 1000, а не 99999999999|slvcheck: --reader takes a reader number from 0 to 1000, not 99999999999|--read --reader 99999999999
2|slvcheck: --release: нужна папка|slvcheck: --release needs a folder|--release
2|slvcheck: неизвестный ключ --read (с --release: --local, --server, --json)|slvcheck: unknown option --read (with --release: --local, --server, --json)|--release C:\ --read
2|slvcheck: лишний аргумент extra (каждое значение идёт после своего ключа)|slvcheck: what is extra? (every value follows its option)|--release C:\ extra
CASES
    check "help inside a release command line" 0 "$(run --release 'C:\' --help >/dev/null; echo $?)"

    # --local names the workstation folder whose deliverables are checked, wherever the check
    # lies; alone, or with the dry run or the release comparison.
    elsewhere=$work/elsewhere
    mkdir -p "$elsewhere"
    cp "$bin/slvcheck.exe" "$elsewhere/"
    out=$(cd "$work" && "$stack/wine-run.sh" "$state" "$elsewhere/slvcheck.exe" --local "$(winpath "$station")" | tr -d '\r'); status=$?
    check "--local alone: a complete folder, nothing wrong" 0 "$status"
    contains "--local alone: that folder checked" "Проверяемая папка : $(winpath "$station")"$'\n' "$out"
    contains "--local alone: its deliverables" "slvscrd.dll       : загружается, функций: 15 из 15" "$out"
    out=$(cd "$work" && "$stack/wine-run.sh" "$state" "$elsewhere/slvcheck.exe" | tr -d '\r'); status=$?
    check "no --local: the program's own folder, a problem" 1 "$status"
    contains "no --local: its folder named" "- slvscrd.dll нет в папке программы: " "$out"
    # A workstation's folder has no slvstart.exe (the updater stays on the server): not a problem.
    mv "$station/slvstart.exe" "$work/slvstart.exe.kept"
    out=$(cd "$work" && "$stack/wine-run.sh" "$state" "$elsewhere/slvcheck.exe" --local "$(winpath "$station")" | tr -d '\r'); status=$?
    check "no slvstart.exe in a workstation folder: nothing wrong" 0 "$status"
    contains "no slvstart.exe in a workstation folder: said" "slvstart.exe      : нет (программа обновления не копирует его на рабочие места)"$'\n' "$out"
    mv "$work/slvstart.exe.kept" "$station/slvstart.exe"
    out=$(cd "$work" && "$stack/wine-run.sh" "$state" "$elsewhere/slvcheck.exe" --local "$(winpath "$elsewhere")" | tr -d '\r')
    contains "--local without the deliverables: the workstation folder named" "- slvscrd.dll нет в папке рабочего места: " "$out"
    # A --local that is no folder (mistyped, a file) is said once, with what to check: no file
    # of it is to be brought.
    printf x >"$work/a-file"
    while IFS='|' read -r name path ru en; do
      out=$(cd "$work" && "$stack/wine-run.sh" "$state" "$elsewhere/slvcheck.exe" --local "$(winpath "$path")" | tr -d '\r'); status=$?
      check "--local $name: a problem" 1 "$status"
      contains "--local $name: said" "- папка рабочего места $(winpath "$path") $ru: проверьте папку, указанную в --local" "$out"
      lacks "--local $name: no file to bring" "нет в папке рабочего места" "$out"
      out=$(cd "$work" && SELVAT_WINE_LOCALE=en_US.UTF-8 "$stack/wine-run.sh" "$state" "$elsewhere/slvcheck.exe" --local "$(winpath "$path")" | tr -d '\r')
      contains "en --local $name: said" "- the workstation folder $(winpath "$path") $en: check the folder given with --local" "$out"
    done <<CASES
missing|$work/no-such-folder|не существует|does not exist
a file|$work/a-file|— это файл, а не папка|is a file, not a folder
CASES
    ;;
  no-readers)
    out=$(run); status=$?
    check "no reader: a problem" 1 "$status"
    contains "no reader" "Считывателей      : 0" "$out"
    contains "no reader said, with what to do" "- не подключён ни один считыватель: подключите считыватель (кабель, драйвер) и повторите проверку" "$out"
    ;;
  no-service)
    out=$(run); status=$?
    check "no service: a problem" 1 "$status"
    contains "no service" "Служба смарт-карт : недоступна" "$out"
    contains "no service said, with what to do" "- служба смарт-карт недоступна: запустите службу \"Смарт-карта\" (SCardSvr) и повторите проверку" "$out"
    # On an English system (code page 1252, a problem of its own): English, JSON the same.
    out=$(run_en); status=$?
    check "en no service: a problem" 1 "$status"
    check "en: the first line" "Workstation check (nothing is changed)" "$(head -1 <<<"$out")"
    contains "en no service" "Smart-card service : not reachable" "$out"
    contains "en no service said" "- the smart-card service cannot be reached: start the Smart Card service (SCardSvr) and run the check again" "$out"
    contains "en code page" "- the ANSI code page is 1252, the suite needs 1251 (Cyrillic)" "$out"
    check "en: the result" "Result: 2 problems" "$(grep '^Result' <<<"$out")"
    json_ru=$(cd "$station" && "$stack/wine-run.sh" "$state" "$station/slvcheck.exe" --json)
    json_en=$(cd "$station" && SELVAT_WINE_LOCALE=en_US.UTF-8 "$stack/wine-run.sh" "$state" "$station/slvcheck.exe" --json)
    # The JSON's problems are the texts they always were, on every system; what to do is for
    # the person reading the text report.
    check "json: the problem as it always was, on both systems" "the smart-card service cannot be reached (is it running?)|the smart-card service cannot be reached (is it running?)" \
      "$(echo "$json_ru" | json 'd["problems"][0]')|$(echo "$json_en" | json '[p for p in d["problems"] if "smart-card" in p][0]')"
    check "json: the same keys on both systems" "$(echo "$json_ru" | json 'sorted(d)')" "$(echo "$json_en" | json 'sorted(d)')"
    check "json: the same deliverable statuses" "$(echo "$json_ru" | json '[i["status"] for i in d["deliverables"]["items"]]')" \
      "$(echo "$json_en" | json '[i["status"] for i in d["deliverables"]["items"]]')"
    check "json: no service" False "$(cd "$station" && "$stack/wine-run.sh" "$state" "$station/slvcheck.exe" --json | json 'd["cardStack"]["service"]')"
    ;;
esac
echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
