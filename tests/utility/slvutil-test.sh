#!/usr/bin/env bash
# slvutil end to end, as a user runs it on Wine: what it prints and its exit status.
#   slvutil-test.sh WORK_DIR COMMAND...   (COMMAND runs the tool: wine-run.sh STATE slvutil.exe)
set -uo pipefail
work=$1
shift
tool=("$@")
failures=0 passes=0
check() {  # check NAME WANT GOT
  if [ "$2" == "$3" ]; then echo "ok: $1"; passes=$((passes + 1)); else echo "FAIL: $1: want [$2] got [$3]"; failures=$((failures + 1)); fi
}
run() { "${tool[@]}" "$@" 2>/dev/null | tr -d '\r' | paste -sd'|'; }
rm -rf "$work" && mkdir -p "$work/Папка с таблицами"
win=$(echo "Z:$work" | tr / '\\')
printf '\x30rest' > "$work/Папка с таблицами/Пациенты за год.dbf"

short=$(run short "$win\\Папка с таблицами\\Пациенты за год.dbf")
check "short: 1" "1" "${short%%|*}"
check "long of short" "1|$win\\Папка с таблицами\\Пациенты за год.dbf" "$(run long "${short#*|}")"
check "short of nothing" "0|$win\\nothing.dbf" "$(run short "$win\\nothing.dbf")"
check "vf2fpw" "1|" "$(run vf2fpw "$win\\Папка с таблицами\\Пациенты за год.dbf")"
check "type byte" "03" "$(head -c1 "$work/Папка с таблицами/Пациенты за год.dbf" | od -An -tx1 | tr -d ' ')"
check "guid" "1" "$(run guid | grep -E '^1\|\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\}$' | cut -c1)"
check "no adapter -1" "0|00-00-00-00-00-00 (00 00 00 00 00 00 00 00)" "$(run mac -1)"
check "close nothing" "0|" "$(run close "Нет такого окна")"
check "close untitled" "0|" "$(run close "")"
check "exec missing" "0|" "$(run exec nothing "" "$win")"
check "templates" "1536 \"Выбор папки\" 0,0,198,203 style 80C808C8 exstyle 00000000 font 8 \"MS Shell Dlg\" 400/0/1" \
  "$(run templates | cut -d'|' -f1)"
check "open, answered" "1|$win\\Папка с таблицами\\Пациенты за год.dbf" \
  "$(run open "Таблицы|*.dbf" "$win\\Папка с таблицами" "Выбор" --answer "Пациенты за год.dbf" --shot "$win\\open.bmp")"
check "picture" "BM" "$(head -c2 "$work/open.bmp")"
check "dir, answered" "1|$win\\Папка с таблицами\\" "$(run dir "$win\\Папка с таблицами" --answer "")"
check "save, cancelled" "0|" "$(run save "Таблицы|*.dbf" "" --answer cancel)"
"${tool[@]}" save "x|*.x" --answer cancel >/dev/null 2>&1; check "cancel status" "1" "$?"
"${tool[@]}" bogus >/dev/null 2>&1; check "usage" "2" "$?"
echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
