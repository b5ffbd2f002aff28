#!/usr/bin/env bash
# The demo's reads, run inside the PC/SC stack of with-pcsc.sh: puts the card into the first
# reader, reads it with both card tools and runs the workstation check.
set -uo pipefail
card=$1
cd "$(dirname "$0")/.."
exec 3<>"/dev/tcp/${SELVAT_VCARD_CONTROL%:*}/${SELVAT_VCARD_CONTROL#*:}"
echo "insert 0 $card" >&3
read -r reply <&3
echo "virtual card: $reply ($card)"
status=0
echo
echo "== native: build/native/bin/slvcard"
build/native/bin/slvcard list || status=1
build/native/bin/slvcard read -r 0 || status=1
echo "== Windows on Wine: build/win32/bin/slvcard.exe with slvscrd.dll"
tests/stack/wine-run.sh build/win32/wine build/win32/bin/slvcard.exe list || status=1
tests/stack/wine-run.sh build/win32/wine build/win32/bin/slvcard.exe read -r 0 || status=1
echo "== the workstation check on Wine: build/win32/bin/slvcheck.exe --read"
tests/stack/wine-run.sh build/win32/wine build/win32/bin/slvcheck.exe --read | tr -d '\r' || status=1
exit $status
