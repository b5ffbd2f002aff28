#!/usr/bin/env bash
# Prints a two-page sample document through the real selvat.fll on the test printer (Wine's
# PostScript driver: 600 dpi, A4; Arial, Times New Roman and Courier New are Liberation Sans,
# Serif and Mono, faces with their metrics), the print dialog answered by the host harness, then
# makes a PDF of the job (ps2pdf) and a PNG of each page (pdftoppm).
#   scripts/demo-print.sh [OUT_DIR]        (default build/demo-print)
# Leaves OUT_DIR/sample.ps, sample.pdf, page-1.png, page-2.png.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${1:-build/demo-print}
mkdir -p "$out"
out=$(cd "$out" && pwd)
bash scripts/setup.sh
jobs=$(nproc)
for preset in native win32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" >/dev/null
done
state=$root/build/win32/wine
bin=$root/build/win32/bin
# The test machine is stopped at the end unless it ran before the demo.
was_up=0
(. tests/stack/wine-common.sh "$state" && wine_machine_ready) && was_up=1
tests/stack/wine-env.sh start "$state" >/dev/null
[ $was_up -eq 1 ] || trap 'tests/stack/wine-env.sh stop "$state" >/dev/null 2>&1 || true' EXIT
port=$state/printer.ps
tests/stack/wine-run.sh "$state" "$bin/add-test-printer.exe" \
  "Z:$root/tests/stack/test-printer/selvat-test.ppd" "$port"
rm -f "$port"

# The document, as a suite program would print it: positions in 0.0001 inch from the sheet's
# top-left corner, sizes in points; the bands 7 inches wide, in the middle of the A4 sheet's
# 8.26 inches. The script is UTF-8 here and Windows-1251 for the host.
iconv -f UTF-8 -t CP1251 >"$out/sample.slv" <<'SLV'
dialog ok
call STARTPJOB 0 1 => L .T.
call STARTPAGE
# Title band
call PRINTRGN 1 6000 6300 9000 70000 40 60 120 220 230 245
call PRINTTEXT 1 7000 6800 4000 69000 "Талон амбулаторного пациента" "Arial" 18 "BC"
call PRINTTEXT 1 11000 6800 3000 69000 "Поликлиника № 3 · отделение общей практики" "Arial" 11 "C"
# Patient block
call PRINTRGN 1 17000 6300 33000 70000 40 60 120 255 255 255
call PRINTTEXT 1 18000 7800 2500 20000 "Пациент:" "Arial" 11 "B"
call PRINTTEXT 1 18000 28800 2500 46000 "Иванова Мария Петровна" "Arial" 11 ""
call PRINTLINE 1 20700 28800 20700 74800 1
call PRINTTEXT 1 22000 7800 2500 20000 "Дата рождения:" "Arial" 11 "B"
call PRINTTEXT 1 22000 28800 2500 46000 "12.04.1961" "Arial" 11 ""
call PRINTLINE 1 24700 28800 24700 74800 1
call PRINTTEXT 1 26000 7800 2500 20000 "Полис ОМС:" "Arial" 11 "B"
call PRINTTEXT 1 26000 28800 2500 46000 "7751 2300 0041 5528" "Courier New" 11 ""
call PRINTLINE 1 28700 28800 28700 74800 1
call PRINTTEXT 1 30000 7800 2500 20000 "Страховщик:" "Arial" 11 "B"
call PRINTTEXT 1 30000 28800 2500 46000 "АО «Страховая компания»" "Arial" 11 ""
call PRINTLINE 1 32700 28800 32700 74800 1
call PRINTTEXT 1 35000 7800 14000 67000 "Жалобы: головная боль, слабость в течение трёх дней. Температура тела 37,4 °C. Рекомендовано: покой, обильное питьё, повторный приём через неделю." "Times New Roman" 12 ""
# Signature line
call PRINTRGN 1 52000 6300 8000 70000 40 60 120 245 245 245
call PRINTTEXT 1 54000 7800 2500 30000 "Врач:" "Arial" 11 "B"
call PRINTLINE 1 57000 18800 57000 48800 1
call PRINTTEXT 1 54000 50800 2500 24000 "Страница 1 из 2" "Arial" 9 "R"
call ENDPAGE
call STARTPAGE
call PRINTRGN 1 6000 6300 6000 70000 40 60 120 220 230 245
call PRINTTEXT 1 7000 6800 4000 69000 "Приложение: назначения" "Arial" 16 "BC"
call PRINTRGN 1 14000 6300 20000 70000 40 60 120 255 255 255
call PRINTTEXT 1 15000 7800 2500 67000 "1. Парацетамол 500 мг — при температуре выше 38 °C" "Arial" 11 ""
call PRINTTEXT 1 18000 7800 2500 67000 "2. Обильное тёплое питьё" "Arial" 11 ""
call PRINTTEXT 1 21000 7800 2500 67000 "3. Повторный приём через 7 дней" "Arial" 11 ""
call PRINTLINE 1 25000 7800 25000 74800 2
call PRINTTEXT 1 27000 7800 2500 67000 "Страница 2 из 2" "Arial" 9 "R"
call ENDPAGE
call ENDDOC
call ENDPJOB
SLV
# The harness prints UTF-8 itself (its texts in the terminal are decoded from Windows-1251).
tests/stack/wine-run.sh "$state" "$bin/host-harness.exe" -s "Z:$out/sample.slv" | tr -d '\r'
[ -s "$port" ] || { echo "the printer wrote nothing" >&2; exit 1; }
cp "$port" "$out/sample.ps"
ps2pdf "$out/sample.ps" "$out/sample.pdf"
pdftoppm -r 100 -png "$out/sample.pdf" "$out/page"
ls "$out"
