# Two releases that differ only in their version, for the tests where deploys and rollbacks of
# both meet on one server folder; sourced with $bin (the build) and $work (a fresh folder):
#   $R1   release 1.0.0, laid out from the build (make-release-tree.sh)
#   $R2   release 1.0.1, the same files with another version (set-version.py)
#   sets DIR FILES...   the release each file of DIR is, by its SHA-256 in a release's MANIFEST
#                       (a server name of the program table is the updater), one word a
#                       release ("none" for a file of neither), the words sorted
bash "$(dirname "${BASH_SOURCE[0]}")/make-release-tree.sh" "$bin" "$work/R1" || exit 1
mkdir "$work/bin2"
cp "$bin"/{slvstart.exe,SlvSwitch.exe,selvat.fll,Selvat.dll,slvscrd.dll,slvdeploy.exe,slvcheck.exe,slvcard.exe} "$work/bin2/"
python3 "$(dirname "${BASH_SOURCE[0]}")/set-version.py" 1.0.0.0 1.0.1.0 "$work/bin2"/*.{exe,dll,fll} || exit 1
bash "$(dirname "${BASH_SOURCE[0]}")/make-release-tree.sh" "$work/bin2" "$work/R2" || exit 1
R1=$work/R1 R2=$work/R2
sets() {
  local dir=$1 f from sum
  shift
  for f in "$@"; do
    case $f in Kovalem.exe | Pelvorin.exe) from=slvstart.exe ;; *) from=$f ;; esac
    sum=$(sha256sum <"$dir/$f" 2>/dev/null | cut -c1-64)
    if grep -q "^server/$from	.*	$sum"$'\r'"\$" "$R1/MANIFEST.txt"; then echo 1.0.0
    elif grep -q "^server/$from	.*	$sum"$'\r'"\$" "$R2/MANIFEST.txt"; then echo 1.0.1
    else echo none; fi
  done | sort -u | tr '\n' ' ' | sed 's/ $//'
}
