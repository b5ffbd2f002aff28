#!/usr/bin/env bash
# Sets up and builds both trees, shows the utility library (Selvat.dll) on Wine through slvutil,
# then reads the sample policy card twice through a private PC/SC stack: with the native card
# tool, and with the Windows card tool on Wine through the real slvscrd.dll. Stops everything it
# started.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
for preset in native win32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" >/dev/null
done
tests/stack/wine-env.sh start build/win32/wine >/dev/null
trap 'tests/stack/wine-env.sh stop build/win32/wine' EXIT
# Selvat.dll: a GUID, a table's type byte, the open dialog answered (its picture in C:\demo).
util=(tests/stack/wine-run.sh build/win32/wine build/win32/bin/slvutil.exe)
demo=build/win32/wine/prefix/drive_c/demo
mkdir -p "$demo" && printf '\x30' > "$demo/Пациенты.dbf"
echo "== Selvat.dll: guid, vf2fpw, open"
"${util[@]}" guid | tr -d '\r'
"${util[@]}" vf2fpw 'C:\demo\Пациенты.dbf' | tr -d '\r'
"${util[@]}" open 'Таблицы|*.dbf' 'C:\demo' 'Выбор таблицы' --answer 'Пациенты.dbf' --shot 'C:\demo\open.bmp' | tr -d '\r'
echo "== the policy card"
exec tests/stack/with-pcsc.sh --bin build/native/bin --port 30000 --readers 1 -- \
  bash scripts/demo-read.sh "$PWD/tools/vcard/cards/sample.card"
