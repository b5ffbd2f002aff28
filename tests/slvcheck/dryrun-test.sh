#!/usr/bin/env bash
# The updater's dry run against the updater itself: slvcheck --server reports what slvstart.exe
# would copy, then the real slvstart.exe runs on the same trees, and what changed in the local
# folder must be exactly what the dry run listed.
#   dryrun-test.sh BIN_DIR WINE_STATE
set -uo pipefail
bin=$1 state=$2
here=$(cd "$(dirname "$0")" && pwd)
stack=$(cd "$here/../stack" && pwd)
failures=0 passes=0
check() {  # check NAME WANT GOT
  if [ "$2" == "$3" ]; then echo "ok: $1"; passes=$((passes + 1)); else echo "FAIL: $1: want [$2] got [$3]"; failures=$((failures + 1)); fi
}
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/dryrun.XXXXXX")
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
server=$work/srv local=$work/workstation-local-folder
mkdir -p "$server/Reports/sub" "$server/STATION" "$local/Reports"
t0="2024-03-01 10:00:00"
put() {  # put FILE CONTENT [TIME]
  printf '%s' "$2" >"$1"
  touch -d "${3:-$t0}" "$1"
}
# The program the updater starts: the switch launcher, which ends at once without an argument.
cp "$bin/SlvSwitch.exe" "$server/~Kvlm.exe"
cp "$bin/slvstart.exe" "$server/Kovalem.exe"
put "$server/Pelvorin.exe" "another table name"
put "$server/same.dll" "same" ; put "$local/same.dll" "SAME"             # equal size and time
put "$server/second.dll" "sec" ; put "$local/second.dll" "SEC" "2024-03-01 10:00:01"
put "$server/fraction.fll" "frac" "2024-03-01 10:00:00.3"
put "$local/fraction.fll" "FRAC" "2024-03-01 10:00:00.7"                 # same second
put "$server/size.ocx" "size" ; put "$local/size.ocx" "sizes"
put "$server/newer.app" "old" ; put "$local/newer.app" "new" "2025-01-01 00:00:00"
put "$server/readonly.tlb" "server" ; put "$local/readonly.tlb" "local"
chmod 444 "$local/readonly.tlb"
put "$server/run.bat" "@exit 0"
put "$server/notes.txt" "no mask matches it"
put "$server/Reports/form.frx" "report"
put "$server/Reports/Station.dbf" "never"
put "$server/Reports/sub/deep.frx" "not descended"
put "$server/STATION/station.cfg" "config"
put "$server/STATION/STATION.DBF" "never"
# A name of the updater's temporary copies is never taken; the leftovers of its own in the two
# local folders it writes (a power cut during a copy) are listed, and removed by the real run.
put "$server/STATION/~slvcopy-0000abcd.slvpart" "never"
put "$local/~slvcopy-00000001.slvpart" "cut off"
put "$local/Reports/~SLVCOPY-00000002.SLVPART" "cut off"
# Local paths of 259 and 260 characters: the first is copied, the second passed over.
lw=$(winpath "$local\\")
n259=$((259 - ${#lw} - 4))
put "$server/$(printf 'a%.0s' $(seq $n259)).dll" "fits"
put "$server/$(printf 'b%.0s' $(seq $((n259 + 1)))).dll" "too long"

snapshot() { (cd "$local" && find . -type f -printf '%P %s %TY%Tm%Td%TH%TM%TS\n' | sort && find . -type f -exec md5sum {} + | sort -k2); }

. "$stack/wine-common.sh" "$state"
before=$(snapshot)
json=$(cd "$local" && "$stack/wine-run.sh" "$state" "$bin/slvcheck.exe" --server "$(winpath "$server")" --as Kovalem.exe --json)
check "dry run changed nothing" "$before" "$(snapshot)"
listed() {  # listed ACTION: the local paths the dry run gives that action, sorted
  echo "$json" | python3 -c '
import json, sys
d = json.load(sys.stdin)
for i in d["updater"].get("items", []):
    if i["action"] == sys.argv[1]:
        print(i["to"].replace("\\", "/").split("/workstation-local-folder/", 1)[1])
' "$1" | sort
}
copies=$(listed copy)
passed=$(listed "passed over")
check "dry run: copies" "$(printf '%s\n' "$(printf 'a%.0s' $(seq $n259)).dll" Reports/form.frx newer.app readonly.tlb run.bat second.dll size.ocx station.cfg '~Kvlm.exe' | sort)" "$copies"
check "dry run: passed over" "$(printf '%s\n' "$(printf 'b%.0s' $(seq $((n259 + 1)))).dll" Kovalem.exe Pelvorin.exe Reports/Station.dbf STATION.DBF '~slvcopy-0000abcd.slvpart' | sort)" "$passed"
check "dry run: leftovers" "$(printf '%s\n' 'Reports\~SLVCOPY-00000002.SLVPART' '~slvcopy-00000001.slvpart' | sort)" \
  "$(echo "$json" | python3 -c 'import json,sys; print("\n".join(sorted(json.load(sys.stdin)["updater"]["leftovers"])))')"
# Wine answers a Unix folder's volume as NTFS: whole seconds.
check "dry run: time rule" "to the second" "$(echo "$json" | python3 -c 'import json,sys; print(json.load(sys.stdin)["updater"]["timeRule"])')"
check "dry run: program" "copied first" "$(echo "$json" | python3 -c 'import json,sys; print(json.load(sys.stdin)["updater"]["programState"])')"

# The real run, as a workstation starts it: from the server, in the local folder. The file
# passed over for its path length was not brought: exit status 1, the program started.
(cd "$local" && wine "$(winpath "$server/Kovalem.exe")" </dev/null >/dev/null 2>&1)
check "updater exit" 1 "$?"
after=$(snapshot)
changed=$(diff <(echo "$before" | awk 'NF==3 {print $1, $2, $3}') <(echo "$after" | awk 'NF==3 {print $1, $2, $3}') \
  | awk '/^> / {print $2}' | sort -u)
check "what the updater changed is what the dry run listed" "$copies" "$changed"
for f in $copies; do
  src=$server/$f
  case $f in station.cfg) src=$server/STATION/$f ;; esac
  cmp -s "$src" "$local/$f" || { echo "FAIL: $f is not the server's copy"; failures=$((failures + 1)); }
done
echo "dry run listed $(echo "$copies" | grep -c .) copies and $(echo "$passed" | grep -c .) passed over; the updater changed $(echo "$changed" | grep -c .) files"
json2=$(cd "$local" && "$stack/wine-run.sh" "$state" "$bin/slvcheck.exe" --server "$(winpath "$server")" --as Kovalem.exe --json)
check "after the run nothing is left to copy" "" "$(json=$json2 listed copy)"
check "the real run removed the leftovers" "" "$(cd "$local" && find . -iname '~slvcopy-*')"

# A server folder that is not there, is a file, or cannot be reached: a problem of its own,
# named before the program the updater then would not find.
touch "$work/a-file"
# The test machine is a Russian system: the report reads Russian, the JSON keeps English values.
for case in "не существует|does not exist|$(winpath "$work/no-such-folder")" \
    "— это файл, а не папка|is a file, not a folder|$(winpath "$work/a-file")" \
    'недоступна (error |cannot be reached (error |\\no-such-host\share'; do
  want=${case%%|*} rest=${case#*|}
  want_en=${rest%%|*} dir=${rest#*|}
  out=$(cd "$local" && "$stack/wine-run.sh" "$state" "$bin/slvcheck.exe" --server "$dir" | tr -d '\r'); status=$?
  check "server $want_en: a problem" 1 "$status"
  line=$(grep -a -- "- программа обновления: папка сервера" <<<"$out")
  said="программа обновления ничего из неё не скопирует; проверьте путь в --server, включён ли сервер и открыт ли к папке общий доступ"
  check "server $want_en: said, with what to do" "$said" "$(grep -aoF "$said" <<<"$line")"
  [[ "$line" == *"$want"* ]] && check "server $want_en: why" 1 1 || check "server $want_en: why" "$want" "$line"
  [[ "$(grep -a 'Состояние папки сервера' <<<"$out")" == *": $want"* ]] && check "server $want_en: state" 1 1 ||
    check "server $want_en: state" "$want" "$(grep -a 'Состояние папки сервера' <<<"$out")"
  json_state=$(cd "$local" && "$stack/wine-run.sh" "$state" "$bin/slvcheck.exe" --server "$dir" --json |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["updater"]["serverState"])')
  [[ "$json_state" == "$want_en"* ]] && check "server $want_en: json state" 1 1 || check "server $want_en: json state" "$want_en" "$json_state"
done
check "readable server: its state" readable "$(echo "$json" | python3 -c 'import json,sys; print(json.load(sys.stdin)["updater"]["serverState"])')"

# Fonts: a missing family is "to add" only when its file is there after the copy (already in
# the local folder, or copied from the server's STATION folder into it); every other missing
# family is named apart. A family the system has is in neither list.
mkdir -p "$work/fsrv/STATION" "$work/flocal"
put "$work/fsrv/STATION/SlvFixed.fon" "not a real font"
put "$work/flocal/KBCLW.ttf" "not a real font"
fj=$(cd "$work/flocal" && "$stack/wine-run.sh" "$state" "$bin/slvcheck.exe" --server "$(winpath "$work/fsrv")" --json)
fonts() { echo "$fj" | python3 -c 'import json,sys; print("|".join(json.load(sys.stdin)["updater"][sys.argv[1]]))' "$1"; }
check "fonts to add: the two whose files are there" "Kestow BC Lite Wide (KBCLW.ttf)|SlvFixed (SlvFixed.fon)" "$(fonts fonts)"
unavailable=$(fonts fontsUnavailable)
echo "fonts missing and not on the server: $unavailable"
echo "$fj" | python3 -c '
import json, sys
u = json.load(sys.stdin)["updater"]
table = ["Arial QVI", "Courier QVI", "Times QVI", "Kestow BC Wide", "Kestow BC Lite Wide", "QVISerif",
         "QVISans Serif", "SlvFixed", "SlvCourS", "SlvCourL", "SlvTreeS", "SlvTreeL"]
named = [f.split(" (")[0] for f in u["fonts"] + u["fontsUnavailable"]]
assert len(named) == len(set(named)), named
assert all(f in table for f in named), named
assert not {"Kestow BC Lite Wide", "SlvFixed"} & {f.split(" (")[0] for f in u["fontsUnavailable"]}
assert u["fontChange"] is True
' && check "fonts: each missing family in one list, the rest present" 1 1 || check "fonts: lists" "consistent" "$fj"
echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
