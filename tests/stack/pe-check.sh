#!/usr/bin/env bash
# Checks a Windows deliverable as the host will see it: a PE32 i386 image that exports exactly
# the given names and imports nothing but the given system DLLs.
#   pe-check.sh FILE --exports "NAME..." --imports "DLL..."
set -uo pipefail
file=$1 exports= imports=
shift
while [ $# -gt 0 ]; do
  case $1 in
    --exports) exports=$2; shift 2 ;;
    --imports) imports=$2; shift 2 ;;
    *) echo "usage: $0 FILE --exports NAMES --imports DLLS" >&2; exit 2 ;;
  esac
done
dump=$(i686-w64-mingw32-objdump -p "$file") || exit 1
status=0
grep -q '^Magic[[:space:]]*010b[[:space:]]*(PE32)' <<<"$dump" || { echo "$file: not PE32"; status=1; }
i686-w64-mingw32-objdump -f "$file" | grep -q 'architecture: i386' || { echo "$file: not i386"; status=1; }
got_exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | sed -n 's/^[[:space:]]*\[ *[0-9]*\] \(.*\)$/\1/p' | sort | tr '\n' ' ')
want_exports=$(tr ' ' '\n' <<<"$exports" | sed '/^$/d' | sort | tr '\n' ' ')
[ "$got_exports" = "$want_exports" ] || { echo "$file: exports [$got_exports], want [$want_exports]"; status=1; }
got_imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump" | tr 'a-z' 'A-Z' | sort -u)
for dll in $got_imports; do
  grep -qix "$dll" <(tr ' ' '\n' <<<"$imports") || { echo "$file: imports $dll"; status=1; }
done
[ $status -eq 0 ] && echo "$file: PE32 i386; exports: $got_exports; imports: $(echo $got_imports)"
exit $status
