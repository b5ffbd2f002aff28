# Sourced by bench/launcher-noop.sh and bench/launcher-first-run.sh: the trees, the sides and
# the fonts of the updater's benchmarks, on a Wine machine of the benchmark's own.
# The caller sets root (the checkout) and work (where the trees go) and has cd'd to root.
# BENCH_SLVSTART: another build's slvstart.exe to measure (default build/win32's).
bin=$root/build/win32/bin
stack=$root/tests/stack
for f in slvstart.exe updater_bound.exe launcher_probe.exe test-fonts/AriQvi.ttf; do
  [ -f "$bin/$f" ] || { echo "missing $bin/$f: build the win32 tree first" >&2; exit 1; }
done
slvstart=${BENCH_SLVSTART:-$bin/slvstart.exe}
[ -f "$slvstart" ] || { echo "missing $slvstart" >&2; exit 1; }
command -v rsync >/dev/null || { echo "rsync missing: run scripts/setup.sh" >&2; exit 1; }
state=${BENCH_WINE_STATE:-$root/build/win32/bench-wine}
"$stack/wine-env.sh" start "$state" >/dev/null
. "$stack/wine-common.sh" "$state"
fonts_dir=$WINEPREFIX/drive_c/windows/Fonts
trap 'fonts_missing; "$stack/wine-env.sh" stop "$state" >/dev/null 2>&1 || true' EXIT

# Server tree S, local tree L (empty, or as a workstation holds it after an update), R for
# rsync. S holds the updater as Kovalem.exe and the bound as Pelvorin.exe, both names of the
# program table that neither copies; each starts its own local program (the probe, which ends
# at once), brought by the first run.
make_trees() {  # make_trees DIR FILES_PER_MASK REPORTS STATION full|empty-local
  local d=$1 per=$2 reports=$3 station=$4 local=$5
  rm -rf "$d"
  mkdir -p "$d/S/Reports" "$d/S/STATION" "$d/L"
  cp "$slvstart" "$d/S/Kovalem.exe"
  cp "$bin/updater_bound.exe" "$d/S/Pelvorin.exe"
  cp "$bin/launcher_probe.exe" "$d/S/~Kvlm.exe"
  cp "$bin/launcher_probe.exe" "$d/S/~Plvrn.exe"
  python3 - "$d/S" "$per" "$reports" "$station" <<'PY'
import os, sys
s, per, reports, station = sys.argv[1], *map(int, sys.argv[2:])
body = b"x" * 512
for ext in ("exe", "dll", "fll", "ocx", "tlb", "app", "bat"):
    for i in range(per):
        open(os.path.join(s, "f%04d.%s" % (i, ext)), "wb").write(body)
for i in range(reports):
    open(os.path.join(s, "Reports", "r%04d.frx" % i), "wb").write(body)
for i in range(station):
    open(os.path.join(s, "STATION", "s%04d.ini" % i), "wb").write(body)
PY
  # (find, not a glob: an empty folder's glob would make a file named "*", which no Windows
  # call can copy, and the updater would report it as a failed copy on every start)
  find "$d/S" -type f -exec touch -d '2024-01-01 10:00:00' {} +
  cp -a "$d/S" "$d/R"
  [ "$local" = full ] || return 0
  # The local tree as an update leaves it: times and sizes kept.
  cp -a "$d/S/." "$d/L/"
  rm -rf "$d/L/STATION" "$d/L/Kovalem.exe" "$d/L/Pelvorin.exe"
  cp -a "$d/S/STATION/." "$d/L/"
}

winpath() { echo "Z:${1//\//\\}"; }

# The same passes with xcopy, in one Wine start (a batch file): seven masks, Reports, STATION
# into the root.
xcopy_batch() {  # xcopy_batch DIR: writes DIR/copy.bat, prints its Windows name
  local s l
  s=$(winpath "$1/S") l=$(winpath "$1/L")
  {
    echo "@echo off"
    for m in exe dll fll ocx tlb app bat; do echo "xcopy \"$s\\*.$m\" \"$l\\\" /D /Y /Q >nul"; done
    echo "xcopy \"$s\\Reports\\*.*\" \"$l\\Reports\\\" /D /Y /Q >nul"
    echo "xcopy \"$s\\STATION\\*.*\" \"$l\\\" /D /Y /Q >nul"
  } | sed 's/$/\r/' >"$1/copy.bat"
  winpath "$1/copy.bat"
}

now() { date +%s%N; }
# Each side started as a workstation starts it, from the local folder; every file brought and the
# program started (exit status 0), or the run stops.
run_slvstart() {
  (cd "$1/L" && wine "$1/S/Kovalem.exe" </dev/null >/dev/null 2>&1) ||
    { echo "slvstart.exe in $1: exit status $?" >&2; return 1; }
}
run_bound() {
  (cd "$1/L" && wine "$1/S/Pelvorin.exe" </dev/null >/dev/null 2>&1) ||
    { echo "the bound in $1: exit status $?" >&2; return 1; }
}
run_xcopy() { (cd "$1/L" && wine cmd /c "$2" </dev/null >/dev/null 2>&1) || true; }  # none found: not 0
run_rsync() { rsync -a "$1/S/" "$1/R/"; }

# What a run leaves: the local tree's names, sizes and times, the two server-only names that
# xcopy brings over aside.
tree() {
  (cd "$1" && find . -type f ! -name Kovalem.exe ! -name Pelvorin.exe -printf '%P %s %T@\n' |
    sort | md5sum | cut -c1-12)
}

# The suite's twelve families on the test machine or not: their files (tests/launchers'
# make-test-fonts.py) in the prefix's Fonts folder, named in the registry's list of fonts as
# Windows setup names them; every Wine process reads both at its start (the folder alone gives
# the TrueType files, not the font resources). The bound's --missing-fonts says how many
# families a process lacks.
fonts_key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\Fonts'
fonts_registry() {  # fonts_registry add|delete: one regedit start for the twelve entries
  local f name reg=$work/fonts.reg
  mkdir -p "$work"
  {
    printf 'REGEDIT4\r\n\r\n[%s]\r\n' "${fonts_key/HKLM/HKEY_LOCAL_MACHINE}"
    for f in "$bin"/test-fonts/*; do
      name=${f##*/}
      if [ "$1" = add ]; then printf '"slv-bench %s"="%s"\r\n' "$name" "$name"
      else printf '"slv-bench %s"=-\r\n' "$name"; fi
    done
  } >"$reg"
  wine regedit /S "$(winpath "$reg")" </dev/null >/dev/null 2>&1 || true
}
missing_fonts() {
  local n=0
  wine "$bin/updater_bound.exe" --missing-fonts </dev/null >/dev/null 2>&1 || n=$?
  echo "$n"
}
fonts_present() {
  cp "$bin"/test-fonts/* "$fonts_dir/"
  fonts_registry add
  local n
  n=$(missing_fonts)
  [ "$n" = 0 ] || { echo "fonts copied to $fonts_dir, yet $n families missing" >&2; exit 1; }
}
fonts_missing() {
  local f
  [ -e "$fonts_dir/AriQvi.ttf" ] || return 0
  fonts_registry delete
  for f in "$bin"/test-fonts/*; do rm -f "$fonts_dir/${f##*/}"; done
}
fonts_checked_missing() {
  fonts_missing
  local n
  n=$(missing_fonts)
  [ "$n" = 12 ] || { echo "fonts removed from $fonts_dir, yet $n of 12 families missing" >&2; exit 1; }
}

# The order of a round: forward in odd rounds, backward in even ones, so that each side of every
# pair goes first in every other round.
round_order() {  # round_order ROUND SIDE...
  local r=$1
  shift
  if [ $((r % 2)) -eq 1 ]; then echo "$@"; else printf '%s\n' "$@" | tac | paste -sd' '; fi
}
