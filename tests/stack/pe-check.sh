#!/usr/bin/env bash
# Checks a Windows deliverable as the host will see it: a PE32 i386 image that exports exactly
# the given names, imports nothing but the given system DLLs, and loads on Windows XP SP3.
#   pe-check.sh FILE --exports "NAME..." --imports "DLL..." [--suite DLLFILE]...
#
# --suite names a DLL of the suite itself that FILE imports (a program linked to one):
# FILE's imports from it are checked against that built file's exports instead of against XP.
#
# Windows XP SP3 is the floor of every deliverable, and every file checked here gets these
# checks:
#   - the PE header's OS and subsystem versions are at most 5.1;
#   - every imported DLL is a system DLL that Windows XP has (xp_dlls below);
#   - every imported name is one that Windows XP exports. XP's loader refuses a whole file when
#     one import is missing. The test: a reference to each imported name is compiled against
#     mingw-w64's own headers with _WIN32_WINNT=0x0501; those headers declare the functions of
#     Windows Vista and later only for 0x0600 and up, so a name left undeclared is newer than
#     XP (GetTickCount64, FlsAlloc, InitializeSRWLock, ...). Two kept lists close the gaps of
#     that test, each small on purpose:
#       xp_internal  names XP's msvcrt.dll exports that no header declares: the start-up
#                    interface mingw-w64's own start-up code calls (crt2.o, dllcrt2.o,
#                    libmingw32.a); msvcrt.dll has had them since its first versions;
#       newer_than_xp  names newer than XP that the headers declare whatever _WIN32_WINNT says.
#     Besides, no name ending in _s is taken from msvcrt.dll: the secure CRT came with Vista's
#     msvcrt.dll (mingw-w64's import library emulates some of them for XP; a real import of one
#     is a file that XP refuses).
#   - a DLL holds no static TLS data beyond the run time's own 4 bytes (pe-tls.py): XP does not
#     set up static TLS of a DLL loaded at run time (the host loads all three with LoadLibrary),
#     so a variable there would be read and written in another module's slot. (GCC here makes
#     `thread_local` and `__thread` emulated, through TlsAlloc: a compiler that made them static
#     TLS would be caught here.)
#   A new system DLL of a deliverable: its name goes into xp_dlls and its header into the
#   reference file below.
set -uo pipefail
file=$1 exports= imports= suite=()
shift
while [ $# -gt 0 ]; do
  case $1 in
    --exports) exports=$2; shift 2 ;;
    --imports) imports=$2; shift 2 ;;
    --suite) suite+=("$2"); shift 2 ;;
    *) echo "usage: $0 FILE --exports NAMES --imports DLLS [--suite DLLFILE]..." >&2; exit 2 ;;
  esac
done
# The exports of each suite DLL given, as SUITE_DLL:NAME.
suite_dlls= suite_exports=
for dll in "${suite[@]}"; do
  base=$(basename "$dll" | tr 'a-z' 'A-Z')
  suite_dlls+=" $base"
  for name in $(i686-w64-mingw32-objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
                sed -n 's/^[[:space:]]*\[ *[0-9]*\] \(.*\)$/\1/p'); do
    suite_exports+=" $base:$name"
  done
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

# The PE header: Windows XP is 5.1.
for what in OSystem Subsystem; do
  major=$(sed -n "s/^Major${what}Version[[:space:]]*//p" <<<"$dump")
  minor=$(sed -n "s/^Minor${what}Version[[:space:]]*//p" <<<"$dump")
  if [ -z "$major" ] || [ -z "$minor" ] || [ $((major * 100 + minor)) -gt 501 ]; then
    echo "$file: ${what} version ${major:-?}.${minor:-?}, Windows XP is 5.1"
    status=1
  fi
done

# Static TLS: the run time's own template is mingw-w64's two markers, 4 bytes.
tls_runtime_bytes=4
if ! tls=$(python3 "$(dirname "$0")/pe-tls.py" "$file"); then
  echo "$file: its TLS directory cannot be read"; status=1
else
  eval "tls_$(sed 's/ / tls_/g' <<<"$tls")"
  if [ "$tls_dll" = 1 ] && [ "$tls_data" -gt $tls_runtime_bytes ]; then
    echo "$file: holds $tls_data bytes of static TLS data, the run time's own are $tls_runtime_bytes: Windows XP gives a DLL loaded at run time no TLS block"
    status=1
  fi
fi

xp_dlls="ADVAPI32.DLL COMCTL32.DLL COMDLG32.DLL CRYPT32.DLL GDI32.DLL IPHLPAPI.DLL KERNEL32.DLL
  LZ32.DLL MPR.DLL MSVCRT.DLL NETAPI32.DLL OLE32.DLL OLEAUT32.DLL PSAPI.DLL RPCRT4.DLL SHELL32.DLL
  SHLWAPI.DLL USER32.DLL VERSION.DLL WINMM.DLL WINSCARD.DLL WINSPOOL.DRV WS2_32.DLL WSOCK32.DLL"
xp_internal="MSVCRT.DLL:__dllonexit MSVCRT.DLL:__getmainargs MSVCRT.DLL:__initenv
  MSVCRT.DLL:__lconv_init MSVCRT.DLL:__p__commode MSVCRT.DLL:__set_app_type MSVCRT.DLL:__wgetmainargs
  MSVCRT.DLL:__winitenv MSVCRT.DLL:_amsg_exit MSVCRT.DLL:_initterm MSVCRT.DLL:_lock MSVCRT.DLL:_unlock"
newer_than_xp="KERNEL32.DLL:EnumSystemFirmwareTables KERNEL32.DLL:GetSystemFirmwareTable
  KERNEL32.DLL:GetSystemTimePreciseAsFileTime KERNEL32.DLL:GetThreadErrorMode
  KERNEL32.DLL:SetThreadErrorMode"
in_list() { [[ " "$(echo $2)" " == *" $1 "* ]]; }

# DLL:NAME of every import; an import by ordinal has no name and shows as DLL:#ORDINAL.
named=$(awk '/^[[:space:]]*DLL Name:/ { dll = toupper($3); next }
             /^[[:space:]]*$/ { dll = ""; next }
             dll != "" && /^\t[0-9a-f]+\t/ { if (NF >= 3) print dll ":" $3; else print dll ":#" $2 }' <<<"$dump")
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
refs=()
for ref in $named; do
  dll=${ref%%:*} name=${ref#*:}
  if [ -n "$suite_dlls" ] && in_list "$dll" "$suite_dlls"; then
    in_list "$ref" "$suite_exports" || { echo "$file: imports $name from $dll, which does not export it"; status=1; }
  elif ! in_list "$dll" "$xp_dlls"; then
    echo "$file: imports $name from $dll, not a system DLL of Windows XP"; status=1
  elif [ "${name#\#}" != "$name" ]; then
    echo "$file: imports ordinal ${name#\#} of $dll, which cannot be checked against XP"; status=1
  elif in_list "$ref" "$newer_than_xp"; then
    echo "$file: imports $name from $dll, newer than Windows XP"; status=1
  elif [ "$dll" = MSVCRT.DLL ] && [ "${name%_s}" != "$name" ]; then
    echo "$file: imports $name from $dll, a secure CRT function that XP's msvcrt.dll lacks"; status=1
  elif ! in_list "$ref" "$xp_internal"; then
    refs+=("$dll:$name")
  fi
done
if [ ${#refs[@]} -gt 0 ]; then
  {
    # _MSVCRT_ makes the CRT headers declare its data (_iob, __mb_cur_max) as the DLL exports it.
    echo '#define _MSVCRT_ 1'
    for h in winsock2.h ws2tcpip.h windows.h winscard.h commdlg.h commctrl.h shellapi.h shlobj.h \
             shlwapi.h winspool.h iphlpapi.h lzexpand.h psapi.h lm.h objbase.h oleauto.h \
             mmsystem.h wincrypt.h winnetwk.h rpc.h \
             conio.h ctype.h direct.h errno.h fcntl.h float.h io.h locale.h malloc.h math.h \
             mbctype.h mbstring.h process.h setjmp.h share.h signal.h stdio.h stdlib.h string.h \
             sys/locking.h sys/stat.h sys/timeb.h sys/types.h sys/utime.h time.h wchar.h wctype.h; do
      echo "#include <$h>"
    done
    echo 'void imported_names(void) {'
    echo '  void *volatile p;'
    for ref in "${refs[@]}"; do echo "  p = (void *)&${ref#*:};"; done
    echo '}'
  } >"$work/imports.c"
  if ! LC_ALL=C i686-w64-mingw32-gcc -fsyntax-only -D_WIN32_WINNT=0x0501 -DWINVER=0x0501 \
         -DNTDDI_VERSION=0x05010300 -x c "$work/imports.c" >"$work/log" 2>&1; then
    missing=$(sed -n "s/.*error: '\([A-Za-z0-9_@?\$]*\)' undeclared.*/\1/p" "$work/log" | sort -u)
    for name in $missing; do
      for ref in "${refs[@]}"; do
        [ "${ref#*:}" = "$name" ] && echo "$file: imports $name from ${ref%%:*}, not declared for Windows XP (_WIN32_WINNT=0x0501)"
      done
    done
    # Any other error means the test itself went wrong: show it rather than pass.
    if [ -z "$missing" ] || grep 'error:' "$work/log" | grep -qv "undeclared"; then
      echo "$file: the XP import test did not compile:"; grep 'error:' "$work/log" | grep -v undeclared | head -20
    fi
    status=1
  fi
fi

[ $status -eq 0 ] && echo "$file: PE32 i386; exports: $got_exports; imports: $(echo $got_imports); every import is in Windows XP"
exit $status
