#!/usr/bin/env bash
# slvstart.exe replaces a read-only local file (older or newer than the server's) when it runs
# as a user that the read-only attribute binds; a server folder that user cannot read sets the
# copy bit of the exit status (its files were not brought). Root on Wine ignores READONLY, so the run is
# made as `nobody`, with a home, a Wine prefix and a display of its own.
#   readonly-as-user.sh BIN_DIR
# Exit 77 (skipped) when not run as root (runuser needs it).
set -uo pipefail
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
stack=$(cd "$here/../stack" && pwd)
. "$stack/as-user.sh" /tmp/slv-ro.XXXXXX
mkdir -p "$dir/S" "$dir/L"
cp "$bin/slvstart.exe" "$dir/S/Kovalem.exe"
printf SERVER >"$dir/S/older.dll"
printf SERVER >"$dir/S/newer.dll"
printf SERVER >"$dir/S/plain.dll"
touch -d '2020-01-01 00:00:10' "$dir/S/older.dll" "$dir/S/newer.dll" "$dir/S/plain.dll"
printf LOCAL1 >"$dir/L/older.dll"
printf LOCAL2 >"$dir/L/newer.dll"
printf LOCAL3 >"$dir/L/plain.dll"
touch -d '2020-01-01 00:00:05' "$dir/L/older.dll"
touch -d '2020-01-01 00:00:20' "$dir/L/newer.dll" "$dir/L/plain.dll"
chown -R "$user" "$dir"
chmod 0444 "$dir/L/older.dll" "$dir/L/newer.dll"

# The user really cannot write the read-only files.
if as_user sh -c "printf X > '$dir/L/older.dll'" 2>/dev/null; then
  echo "FAIL: $user can write a 0444 file; the case shows nothing"
  exit 1
fi

as_user bash "$stack/wine-env.sh" start "$dir/wine" >"$dir/env.log" 2>&1 || { cat "$dir/env.log"; exit 1; }
(cd "$dir/L" && as_user bash "$stack/wine-run.sh" "$dir/wine" "$dir/S/Kovalem.exe" >/dev/null 2>&1)
code=$?
status=0
# Every file brought; there is no program on this server, so nothing starts: status 2.
[ $code -eq 2 ] || { echo "FAIL: exit code $code, want 2"; status=1; }
for f in older newer plain; do
  got=$(cat "$dir/L/$f.dll")
  [ "$got" = SERVER ] || { echo "FAIL: $f.dll holds '$got', want the server's"; status=1; }
  [ "$(stat -c %Y "$dir/L/$f.dll")" = "$(stat -c %Y "$dir/S/$f.dll")" ] ||
    { echo "FAIL: $f.dll has not the server's time"; status=1; }
done
[ $status -eq 0 ] && echo "read-only and newer local files overwritten as $user"

# The server's Reports folder unreadable (not missing): its file is not brought, so the copy bit
# is set: 1 + 2 (still no program). The files already brought stay up to date.
mkdir "$dir/S/Reports"
printf REPORT >"$dir/S/Reports/r.frx"
chown -R "$user" "$dir/S/Reports"
chmod 000 "$dir/S/Reports"
(cd "$dir/L" && as_user bash "$stack/wine-run.sh" "$dir/wine" "$dir/S/Kovalem.exe" >/dev/null 2>&1)
code=$?
chmod 755 "$dir/S/Reports"
[ $code -eq 3 ] || { echo "FAIL: unreadable server Reports: exit code $code, want 3"; status=1; }
[ ! -e "$dir/L/Reports/r.frx" ] || { echo "FAIL: r.frx brought from an unreadable folder"; status=1; }
[ $status -eq 0 ] && echo "an unreadable server folder sets the copy bit"
exit $status
