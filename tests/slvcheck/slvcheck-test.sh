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
run() { (cd "$station" && "$stack/wine-run.sh" "$state" "$station/slvcheck.exe" "$@" | tr -d '\r'); }
json() {  # json PYTHON-EXPRESSION-ON-d  < the JSON report
  python3 -c 'import json,sys; d=json.load(sys.stdin); print(eval(sys.argv[1]))' "$1"
}

case $mode in
  cards)
    out=$(run); status=$?
    check "empty reader: nothing wrong" 0 "$status"
    contains "code page" "ANSI code page : 1251" "$out"
    contains "every deliverable loads" "Selvat.dll    : loads, 10 of 10 exports" "$out"
    contains "the host library binds" "88 functions registered" "$out"
    contains "the reader" "[0] $SELVAT_READER0 : no card" "$out"
    contains "result" "Result: nothing wrong found" "$out"

    insert sample.card
    j=$(cd "$station" && "$stack/wine-run.sh" "$state" "$station/slvcheck.exe" --json)
    check "json: ok" True "$(echo "$j" | json 'd["ok"]')"
    check "json: registered" 88 "$(echo "$j" | json '[i for i in d["deliverables"]["items"] if i["name"]=="selvat.fll"][0]["registered"]')"
    check "json: code page" 1251 "$(echo "$j" | json 'd["machine"]["codePage"]')"
    check "json: readers" "$SELVAT_READER0|True|True" "$(echo "$j" | json '"|".join(str(x) for x in [d["cardStack"]["items"][0][k] for k in ("name","card","policyCard")])')"
    check "json: versions" "1" "$(echo "$j" | json 'len({i["version"] for i in d["deliverables"]["items"]})')"

    out=$(run --read); status=$?
    check "read: nothing wrong" 0 "$status"
    contains "read: every field filled" "Fields filled   : 15" "$out"
    for personal in Соколова Анна Викторовна 26.01.1979 7654321098765432 1037700012345 Ярославль; do
      lacks "read: $personal not shown" "$personal" "$out"
    done
    out=$(run --read --show-personal)
    contains "read: shown when asked" "surname          : Соколова" "$out"
    j=$(cd "$station" && "$stack/wine-run.sh" "$state" "$station/slvcheck.exe" --read --json)
    check "json read: filled" 15 "$(echo "$j" | json 'd["read"]["filledCount"]')"
    lacks "json read: no personal data" "Соколова" "$j"

    # Damaged data: the owner's second element is broken, the read gives 6 of 15 fields and
    # leaves empty fields every policy carries. Named as a damaged card, values not shown.
    insert bad-start-byte.card
    out=$(run --read); status=$?
    check "damaged card: a problem" 1 "$status"
    contains "damaged card: said" "- the card's data is damaged or cut: the read left empty first name, sex, date of birth, policy number" "$out"
    contains "damaged card: the fields named" "Required, empty : first name, sex, date of birth, policy number" "$out"
    for personal in Соколова Викторовна 1037700012345 78401 15.03.2012; do
      lacks "damaged card: $personal not shown" "$personal" "$out"
    done
    lacks "damaged card: no service log" "<< " "$out"
    out=$(run --read --show-personal)
    contains "damaged card: values when asked" "surname          : Соколова" "$out"
    contains "damaged card: the log when asked" "Service log" "$out"
    j=$(cd "$station" && "$stack/wine-run.sh" "$state" "$station/slvcheck.exe" --read --json)
    check "json damaged card: required empty" "first name|sex|date of birth|policy number" \
      "$(echo "$j" | json '"|".join(d["read"]["requiredEmpty"])')"
    check "json damaged card: not ok" False "$(echo "$j" | json 'd["ok"]')"

    insert root-6a82.card
    out=$(run --read); status=$?
    check "foreign card: a problem" 1 "$status"
    contains "foreign card" "[0] $SELVAT_READER0 : a card, not a policy card" "$out"
    contains "foreign card: no policy read" "policy read: no reader holds a policy card" "$out"
    out=$(run --read --reader 0); status=$?
    check "foreign card read: a problem" 1 "$status"
    contains "foreign card read: said" "- the policy read gave no data" "$out"
    lacks "foreign card read: no service log" "<< " "$out"
    out=$(run --read --reader 0 --show-personal)
    contains "foreign card read: the log when asked" "<< 6A82" "$out"
    remove

    # A workstation whose utility library is gone, then damaged.
    rm "$station/Selvat.dll"
    out=$(run); status=$?
    check "missing DLL: a problem" 1 "$status"
    contains "missing DLL" "- Selvat.dll is missing from the program folder" "$out"
    head -c 3000 "$bin/Selvat.dll" >"$station/Selvat.dll"
    out=$(run); status=$?
    check "damaged DLL: a problem, no crash" 1 "$status"
    contains "damaged DLL" "Selvat.dll    : does not load" "$out"
    echo "not a program" >"$station/selvat.fll"
    out=$(run); status=$?
    check "damaged host library" 1 "$status"
    contains "damaged host library" "- selvat.fll does not load" "$out"
    # The system's message names the file itself, with no insert left unfilled.
    contains "damaged host library: the file named" "selvat.fll does not load: error 193: " "$out"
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
    for option in --read --reader --show-personal --server --local --as --json --release "--help, -h"; do
      contains "help: $option explained" "  $option " "$out"
    done
    check "help: -h the same" "$out" "$(run -h)"
    out=$(run --bogus); status=$?
    check "usage" 2 "$status"
    contains "usage: what was wrong" "slvcheck: unknown option --bogus" "$out"
    contains "usage: where help is" "slvcheck --help explains every option." "$out"
    out=$(run --server); check "server without a folder: usage" 2 "$?"
    contains "server without a folder: said" "--server needs a folder" "$out"
    run --local 'C:\' >/dev/null; check "local without server: usage" 2 "$?"
    run --reader 0 >/dev/null; check "reader without read: usage" 2 "$?"
    run --read --reader 99999999999 >/dev/null; check "reader out of range: usage" 2 "$?"
    ;;
  no-readers)
    out=$(run); status=$?
    check "no reader: a problem" 1 "$status"
    contains "no reader" "Readers            : 0" "$out"
    contains "no reader said" "- no card reader is connected" "$out"
    ;;
  no-service)
    out=$(run); status=$?
    check "no service: a problem" 1 "$status"
    contains "no service" "Smart-card service : not reachable" "$out"
    check "json: no service" False "$(cd "$station" && "$stack/wine-run.sh" "$state" "$station/slvcheck.exe" --json | json 'd["cardStack"]["service"]')"
    ;;
esac
echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
