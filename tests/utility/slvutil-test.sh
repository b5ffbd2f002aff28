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
check "vf2fpw" "1|byte 0: 30 -> 03" "$(run vf2fpw "$win\\Папка с таблицами\\Пациенты за год.dbf")"
check "type byte" "03" "$(head -c1 "$work/Папка с таблицами/Пациенты за год.dbf" | od -An -tx1 | tr -d ' ')"
check "vf2fpw again" "1|byte 0: 03 -> 03" "$(run vf2fpw "$win\\Папка с таблицами\\Пациенты за год.dbf")"
check "guid" "1" "$(run guid | grep -E '^1\|\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\}$' | cut -c1)"
check "no adapter -1" "0|00-00-00-00-00-00 (00 00 00 00 00 00 00 00)" "$(run mac -1)"
check "close nothing" "0|no window" "$(run close "Нет такого окна")"
check "close untitled" "0|no window" "$(run close "")"
check "exec missing" "0|not started" "$(run exec nothing "" "$win")"
check "templates" "1536 \"Выбор папки\" 0,0,198,203 style 80C808C8 exstyle 00000000 font 8 \"MS Shell Dlg\" 400/0/1" \
  "$(run templates | cut -d'|' -f1)"
check "open, answered" "1|$win\\Папка с таблицами\\Пациенты за год.dbf" \
  "$(run open "Таблицы|*.dbf" "$win\\Папка с таблицами" "Выбор" --answer "Пациенты за год.dbf" --shot "$win\\open.bmp")"
check "picture" "BM" "$(head -c2 "$work/open.bmp")"
check "dir, answered" "1|$win\\Папка с таблицами\\" "$(run dir "$win\\Папка с таблицами" --answer "")"
check "save, cancelled" "0|" "$(run save "Таблицы|*.dbf" "" --answer cancel)"
"${tool[@]}" save "x|*.x" --answer cancel >/dev/null 2>&1; check "cancel status" "1" "$?"
"${tool[@]}" bogus >/dev/null 2>&1; check "usage" "2" "$?"

# What a call did, and why it gave 0 (stderr), and command lines refused before any export
# is called. <empty> is an empty argument.
#   status;stdout lines joined by |;stderr's first line;arguments...
mac_refused="the adapter is a number (0 the first with an address, 1 and up one of the list)"
dbf="$win\\Папка с таблицами\\Пациенты за год.dbf"
cmd='C:\windows\system32\cmd.exe'
while IFS=';' read -ra f; do
  [ ${#f[@]} -ge 4 ] || continue
  args=("${f[@]:3}")
  for k in "${!args[@]}"; do [ "${args[$k]}" != "<empty>" ] || args[$k]=""; done
  got=$("${tool[@]}" "${args[@]}" 2>"$work/err" | tr -d '\r' | paste -sd'|'); status=${PIPESTATUS[0]}
  check "${args[*]}: status" "${f[0]}" "$status"
  check "${args[*]}: stdout" "${f[1]}" "$got"
  check "${args[*]}: why" "${f[2]}" "$(tr -d '\r' <"$work/err" | head -1)"
done <<CASES
1;0|byte 0: unreadable;slvutil: $win\nothing.dbf: error 2: Файл не найден.;vf2fpw;$win\nothing.dbf
1;0|not started;slvutil: not found: no file .\nothing.com, .\nothing.exe, .\nothing.bat or .\nothing.cmd in $win;exec;nothing;<empty>;$win
1;0|not started;slvutil: folder $win\Нет папки cannot be entered (error 2: Файл не найден.), the program was looked for in the current folder;exec;nothing;<empty>;$win\Нет папки
1;0|exit code 3;slvutil: $cmd ended with exit code 3;exec;$cmd;/c exit 3
0;1|exit code 0;;exec;$cmd;/c exit 0
1;0|not started;slvutil: the system did not start $dbf: error 193: Ошибка в формате EXE для $dbf.;exec;$dbf
1;0|no window;slvutil: no top-level window has the caption "Нет такого окна";close;Нет такого окна
1;0|no window;slvutil: an empty caption names no window (none was looked for);close;<empty>
1;0|;slvutil: GetLongPathNameA: error 2: Файл не найден.;long;$win\nothing.dbf
1;0|$win\nothing.dbf;slvutil: GetShortPathNameA: error 2: Файл не найден.;short;$win\nothing.dbf
2;;slvutil: mac x: $mac_refused;mac;x
2;;slvutil: mac 1x: $mac_refused;mac;1x
2;;slvutil: mac 2147483648: $mac_refused;mac;2147483648
2;;slvutil: mac -: $mac_refused;mac;-
2;;slvutil: --answer needs TEXT or cancel;open;*.dbf;$win;--answer
2;;slvutil: --shot needs FILE.bmp;dir;$win;--answer;<empty>;--shot
2;;slvutil: unknown option --bogus;open;*.dbf;--bogus;x
2;;slvutil: mac: what is 2? (at most one adapter number);mac;1;2
2;;slvutil: unknown command bogus;bogus
2;;slvutil: unknown command --bogus;--bogus
2;;slvutil: guid: what is extra? (guid takes nothing);guid;extra
2;;slvutil: templates: what is x? (templates takes nothing);templates;x
2;;slvutil: close: what is b? (one CAPTION, quoted when it has spaces);close;a;b
2;;slvutil: close needs CAPTION;close
2;;slvutil: short needs PATH;short
2;;slvutil: long: what is b? (one PATH, quoted when it has spaces);long;a;b
2;;slvutil: vf2fpw needs FILE;vf2fpw
2;;slvutil: exec needs PROGRAM;exec
2;;slvutil: exec: what is 4? (PROGRAM [ARGS [DIR]], ARGS quoted when it has spaces);exec;1;2;3;4
2;;slvutil: open needs FILTER;open
2;;slvutil: save: what is d? (FILTER [DIR [TITLE]]);save;*.dbf;a;b;d
2;;slvutil: dir: what is c? ([DIR [TITLE]]);dir;a;b;c
CASES
# The usage, after the line naming what is wrong, and for -h, --help and /? alone on stdout
# with status 0; it lists the exit status.
check "no command: status" 2 "$("${tool[@]}" >/dev/null 2>&1; echo $?)"
check "no command: said" "slvutil: no command given" "$("${tool[@]}" 2>&1 >/dev/null | tr -d '\r' | head -1)"
usage_first="usage: slvutil short PATH | long PATH | vf2fpw FILE | exec PROGRAM [ARGS [DIR]] |"
check "usage after the fault" "$usage_first" "$("${tool[@]}" guid extra 2>&1 >/dev/null | tr -d '\r' | sed -n 2p)"
for h in -h --help '/?'; do
  out=$("${tool[@]}" "$h" 2>"$work/err"); status=$?
  check "$h: status" 0 "$status"
  check "$h: the usage" "$usage_first" "$(echo "$out" | tr -d '\r' | head -1)"
  check "$h: the exit status listed" yes "$(grep -q '^wrote. Exit status: 0 the result 1, 1 the result 0' <<<"$(echo "$out" | tr -d '\r')" && echo yes)"
  check "$h: nothing on stderr" "" "$(cat "$work/err")"
done
# Numbers mac takes: the 32-bit ones, negative too.
check "mac -2147483648" "0|00-00-00-00-00-00 (00 00 00 00 00 00 00 00)" "$(run mac -2147483648)"
echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
