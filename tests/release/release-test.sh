#!/usr/bin/env bash
# Checks a built release archive (scripts/release.sh) as a clinic receives it:
#   release-test.sh ARCHIVE.zip VERSION
# the layout (exactly these files), SHA256SUMS in the format of `sha256sum -c` and right,
# the manifest (CRLF, a row per file with its role, the version read from the file, its SHA-256),
# the guide (Windows-1251, CRLF), every program and library a PE32 i386 file for Windows XP
# carrying the release's version, nothing of the test machine.
set -uo pipefail
zip=$(cd "$(dirname "$1")" && pwd)/$(basename "$1") version=$2
here=$(cd "$(dirname "$0")" && pwd)
stack=$here/../stack
name=selvat-$version-win32
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

[ "$(basename "$zip")" = "$name.zip" ] || fail "archive named $(basename "$zip"), want $name.zip"
(cd "$work" && unzip -q "$zip") || { echo "FAIL: unzip $zip"; exit 1; }
top=$work/$name
[ -d "$top" ] || { echo "FAIL: no folder $name in the archive"; exit 1; }

# The layout: these files and no other.
want="INSTALL-RU.txt MANIFEST.txt SHA256SUMS docs/differences.md docs/reference.md server/Selvat.dll server/SlvSwitch.exe server/selvat.fll server/slvscrd.dll server/slvstart.exe tools/slvcard.exe tools/slvcheck.exe tools/slvdeploy.exe"
got=$(cd "$top" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
[ "$got" = "$want " ] || fail "files [$got], want [$want]"
entries=$(unzip -Z1 "$zip" | LC_ALL=C sort | tr '\n' ' ')
[ "$entries" = "$(for f in $want; do printf '%s ' "$name/$f"; done)" ] || fail "archive entries [$entries]"
# Entries in path order, all with one time.
[ "$(unzip -Z1 "$zip" | tr '\n' ' ')" = "$entries" ] || fail "archive entries not in path order"
[ "$(unzip -Z -T "$zip" | awk '/^-/ { print $(NF-1) }' | sort -u | wc -l)" -eq 1 ] || fail "archive entries with different times"

# SHA256SUMS: every file but itself, by path, lower-case hex, two blanks, LF only; and right.
sums=$top/SHA256SUMS
grep -q $'\r' "$sums" && fail "SHA256SUMS has CR"
bad=$(grep -vE '^[0-9a-f]{64}  [A-Za-z0-9._/-]+$' "$sums") && fail "SHA256SUMS lines not in sha256sum's format: $bad"
listed=$(cut -c67- "$sums" | tr '\n' ' ')
[ "$listed" = "$(tr ' ' '\n' <<<"$want" | grep -vx SHA256SUMS | tr '\n' ' ')" ] || fail "SHA256SUMS lists [$listed]"
(cd "$top" && sha256sum --quiet --strict -c SHA256SUMS) || fail "sha256sum -c SHA256SUMS"

# MANIFEST.txt: CRLF lines, a header, a row per file: path, role, version, SHA-256.
man=$top/MANIFEST.txt
[ "$(grep -c $'\r$' "$man")" -eq "$(wc -l <"$man")" ] && [ "$(tail -c 2 "$man" | od -An -c | tr -d ' ')" = '\r\n' ] ||
  fail "MANIFEST.txt lines not all CRLF"
head -1 "$man" | grep -q '^#' || fail "MANIFEST.txt has no header line"
rows=$(tail -n +2 "$man" | tr -d '\r')
[ "$(cut -f1 <<<"$rows" | tr '\n' ' ')" = "$(tr ' ' '\n' <<<"$want" | grep -vxE 'SHA256SUMS|MANIFEST.txt' | tr '\n' ' ')" ] ||
  fail "MANIFEST.txt rows [$(cut -f1 <<<"$rows" | tr '\n' ' ')]"
texts=()
while IFS=$'\t' read -r path role ver sum extra; do
  [ -z "$extra" ] || fail "MANIFEST.txt row of $path has more than four fields"
  case $path in
    server/*) want_role=server ;; tools/*) want_role=tool ;; *) want_role=doc ;;
  esac
  [ "$role" = "$want_role" ] || fail "$path: role $role, want $want_role"
  [ "$sum" = "$(sha256sum <"$top/$path" | cut -d' ' -f1)" ] || fail "$path: MANIFEST.txt's SHA-256 is not the file's"
  if [ "$want_role" = doc ]; then
    [ "$ver" = - ] || fail "$path: version $ver, want -"
    continue
  fi
  # Every program and library: the release's version in its resource, the one text for all.
  out=$(python3 "$stack/pe-version.py" "$top/$path" --file-version "$version.0" --original-name "$(basename "$path")" --print) ||
    fail "$path: $out"
  [ "$ver" = "$version.0" ] || fail "$path: MANIFEST.txt says version $ver, want $version.0"
  texts+=("$(sed -n 's/^ *FileVersion: //p' <<<"$out")")
done <<<"$rows"
[ "$(printf '%s\n' "${texts[@]}" | sort -u | wc -l)" -eq 1 ] || fail "version texts differ: $(printf '%s; ' "${texts[@]}")"
grep -qE "^$version\.0 \([0-9a-f]{7,}\)$" <<<"${texts[0]}" || fail "version text ${texts[0]}: no commit"

# PE32 i386 for Windows XP, with exactly the exports and the DLLs each one must have.
s=$top/server t=$top/tools
pe_cases=(
  "$s/slvscrd.dll|scAvailable scCountReaders scGetReaderByIndex scGetReaders scReaderConnected scReaderCanRead scGetCardType scReadInfo scFillTestInfo scGetInfoString scGetInfo scGetFullInfoString scGetDebugInfo scGetErrorString scVersionInfo|KERNEL32.DLL MSVCRT.DLL WINSCARD.DLL"
  "$s/selvat.fll|DispatchAPI|KERNEL32.DLL MSVCRT.DLL USER32.DLL SHELL32.DLL GDI32.DLL COMDLG32.DLL LZ32.DLL IPHLPAPI.DLL WINSCARD.DLL"
  "$s/Selvat.dll|ToShortName ToLongName VF2FPW ShellExec DestroyWin GetMACAddress GetGUID SlvGetOpenFile SlvGetSaveFile SlvGetDir|KERNEL32.DLL USER32.DLL COMDLG32.DLL IPHLPAPI.DLL OLE32.DLL MSVCRT.DLL"
  "$s/slvstart.exe||KERNEL32.DLL USER32.DLL GDI32.DLL MSVCRT.DLL"
  "$s/SlvSwitch.exe||KERNEL32.DLL USER32.DLL GDI32.DLL MSVCRT.DLL"
  "$t/slvcheck.exe||KERNEL32.DLL USER32.DLL GDI32.DLL MSVCRT.DLL VERSION.DLL"
  "$t/slvdeploy.exe||KERNEL32.DLL MSVCRT.DLL VERSION.DLL"
)
for c in "${pe_cases[@]}"; do
  IFS='|' read -r f exports imports <<<"$c"
  bash "$stack/pe-check.sh" "$f" --exports "$exports" --imports "$imports" >"$work/pe.log" || fail "$(cat "$work/pe.log")"
done
# slvcard.exe loads the card library at run time, so that it starts from tools\ with the
# library in server\: no DLL of the suite among its imports, and every export it binds by name
# one that slvscrd.dll has.
bash "$stack/pe-check.sh" "$t/slvcard.exe" --exports "" --imports "KERNEL32.DLL MSVCRT.DLL" >"$work/pe.log" ||
  fail "$(cat "$work/pe.log")"
card_exports=$(i686-w64-mingw32-objdump -p "$s/slvscrd.dll" | awk '/\[Ordinal\/Name Pointer\] Table/{on=1; next} on && NF==0{on=0} on{print $NF}')
bound=$(strings -a "$t/slvcard.exe" | grep -xE 'sc[A-Z][A-Za-z]+' | sort -u)
[ "$(wc -l <<<"$bound")" -ge 11 ] || fail "slvcard.exe names $(wc -l <<<"$bound") card exports, want its 11"
for bound_name in $bound; do
  grep -qx "$bound_name" <<<"$card_exports" || fail "slvcard.exe binds $bound_name, which slvscrd.dll does not export"
done

# Nothing of the test machine: no ELF file (the Wine winscard.dll bridge), no test program.
for f in $(cd "$top" && find . -type f); do
  [ "$(head -c 4 "$top/$f" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] && fail "$f is an ELF file"
done
unzip -Z1 "$zip" | grep -iE 'winscard|test|probe|harness' && fail "test-machine files in the archive"

# The guide: an ASCII name, CRLF only, Windows-1251 text with Russian in it.
g=$top/INSTALL-RU.txt
iconv -f CP1251 -t UTF-8 "$g" >"$work/guide.utf8" || fail "INSTALL-RU.txt is not Windows-1251"
grep -q 'Установка' "$work/guide.utf8" || fail "INSTALL-RU.txt has no Russian text"
[ "$(tr -cd '\n' <"$g" | wc -c)" -eq "$(grep -c $'\r$' "$g")" ] || fail "INSTALL-RU.txt has LF without CR"
[ "$(tr -cd '\r' <"$g" | wc -c)" -eq "$(tr -cd '\n' <"$g" | wc -c)" ] || fail "INSTALL-RU.txt has CR without LF"

[ $status -eq 0 ] && echo "ok: $name.zip: $(echo $want | wc -w) files, layout, SHA256SUMS, manifest, versions ${texts[0]}, PE32 i386 for XP, guide"
exit $status
