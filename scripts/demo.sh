#!/usr/bin/env bash
# Sets up and builds both trees, then reads the sample policy card twice through a private
# PC/SC stack: with the native card tool, and with the Windows card tool on Wine through the
# real slvscrd.dll. Stops everything it started.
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
exec tests/stack/with-pcsc.sh --bin build/native/bin --port 30000 --readers 1 -- \
  bash scripts/demo-read.sh "$PWD/tools/vcard/cards/sample.card"
