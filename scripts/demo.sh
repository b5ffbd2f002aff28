#!/usr/bin/env bash
# Sets up and builds both trees, shows the utility library (Selvat.dll) on Wine through slvutil,
# then reads the sample policy card twice through a private PC/SC stack: with the native card
# tool, and with the Windows card tool on Wine through the real slvscrd.dll. Stops everything it
# started; run again, it does the same.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
for preset in native win32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" >/dev/null
done
state=build/win32/wine
# The test machine is stopped at the end unless it ran before the demo.
was_up=0
(. tests/stack/wine-common.sh "$state" && wine_machine_ready) && was_up=1
tests/stack/wine-env.sh start "$state" >/dev/null
[ $was_up -eq 1 ] || trap 'tests/stack/wine-env.sh stop "$state" >/dev/null 2>&1 || true' EXIT
# Selvat.dll: a GUID, a table's type byte, the open dialog answered (its picture in C:\data,
# the folder of docs/open-dialog.png that demo-data.sh makes).
util=(tests/stack/wine-run.sh "$state" build/win32/bin/slvutil.exe)
bash scripts/demo-data.sh "$state" >/dev/null
echo "== Selvat.dll: guid, vf2fpw, open"
"${util[@]}" guid | tr -d '\r'
"${util[@]}" vf2fpw 'C:\data\Пациенты.dbf' | tr -d '\r'
"${util[@]}" open 'Таблицы (*.dbf)|*.dbf' 'C:\data' 'Выбор таблицы' --answer 'Пациенты.dbf' --shot 'C:\data\open.bmp' | tr -d '\r'
echo "== the policy card"
# Not exec: the trap above stops the machine afterwards. The card stack takes free ports.
tests/stack/with-pcsc.sh --bin build/native/bin --readers 1 -- \
  bash scripts/demo-read.sh "$PWD/tests/stack/vcard/cards/sample.card"
