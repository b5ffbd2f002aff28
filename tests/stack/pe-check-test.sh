#!/usr/bin/env bash
# pe-check's XP floor, tried on three builds of one DLL: the XP build passes; the second imports
# GetTickCount64 and InitializeSRWLock (Vista), strcpy_s from msvcrt.dll and has subsystem
# version 6.0, and each of these must be named; the third holds 16 bytes of static TLS data
# beyond the run time's 4, and must be refused for it.
#   pe-check-test.sh PE_CHECK XP_DLL NEWER_DLL TLS_DLL
set -uo pipefail
check=$1 xp=$2 newer=$3 tls=$4
status=0
args=(--exports fixture_ticks --imports "KERNEL32.DLL MSVCRT.DLL")
if ! out=$("$check" "$xp" "${args[@]}"); then
  echo "the XP build was refused:"; echo "$out"; status=1
fi
out=$("$check" "$newer" "${args[@]}")
rc=$?
echo "$out"
[ $rc -eq 1 ] || { echo "the newer build: exit $rc, want 1"; status=1; }
for want in "imports GetTickCount64 from KERNEL32.DLL, not declared for Windows XP" \
            "imports InitializeSRWLock from KERNEL32.DLL, not declared for Windows XP" \
            "imports strcpy_s from MSVCRT.DLL, a secure CRT function" \
            "Subsystem version 6.0, Windows XP is 5.1"; do
  grep -qF "$want" <<<"$out" || { echo "missing: $want"; status=1; }
done
out=$("$check" "$tls" "${args[@]}")
rc=$?
echo "$out"
[ $rc -eq 1 ] || { echo "the static TLS build: exit $rc, want 1"; status=1; }
grep -qF "holds 20 bytes of static TLS data, the run time's own are 4" <<<"$out" ||
  { echo "missing: the static TLS data named"; status=1; }
exit $status
