#!/usr/bin/env bash
# A server folder that exists but cannot be listed is a problem named as such in the updater's
# dry run, with the system's reason. Root on Wine lists any folder, so the check runs as
# `nobody`, with a home, a Wine prefix and a display of its own.
#   unreadable-server.sh BIN_DIR
# Exit 77 (skipped) when not run as root (runuser needs it).
set -uo pipefail
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
stack=$(cd "$here/../stack" && pwd)
. "$stack/as-user.sh" /tmp/slvcheck-unreadable.XXXXXX
mkdir -p "$dir/P" "$dir/L" "$dir/S"
cp "$bin/slvcheck.exe" "$dir/P/"
printf x >"$dir/S/a.dll"
chown -R "$user" "$dir"
chmod 0311 "$dir/S"  # it can be entered, not listed
if as_user ls "$dir/S" >/dev/null 2>&1; then
  echo "FAIL: $user can list a 0311 folder; the case shows nothing"
  exit 1
fi
as_user bash "$stack/wine-env.sh" start "$dir/wine" >"$dir/env.log" 2>&1 || { cat "$dir/env.log"; exit 1; }
. "$stack/checks.sh"
out=$(cd "$dir/L" && as_user bash "$stack/wine-run.sh" "$dir/wine" "$dir/P/slvcheck.exe" --server "$(winpath "$dir/S")" | tr -d '\r')
status=0
# The test machine is a Russian system: the report reads Russian.
state=$(grep -a 'Состояние папки сервера' <<<"$out")
problem=$(grep -a -- '- программа обновления: папка сервера' <<<"$out")
[[ "$state" == *": не читается (error "* ]] || { echo "FAIL: state [$state]"; status=1; }
[[ "$problem" == *"$(winpath "$dir/S")\\ не читается (error "*"программа обновления ничего из неё не скопирует"* ]] ||
  { echo "FAIL: problem [$problem]"; status=1; }
[ "$(grep -ac -- '- программа обновления: папка сервера' <<<"$out")" == 1 ] || { echo "FAIL: the folder named more than once"; status=1; }
[ $status -eq 0 ] && echo "ok: an unlistable server folder: $problem"
# The same folder made listable again: readable, no problem of its own.
chmod 0755 "$dir/S"
out=$(cd "$dir/L" && as_user bash "$stack/wine-run.sh" "$dir/wine" "$dir/P/slvcheck.exe" --server "$(winpath "$dir/S")" | tr -d '\r')
[[ "$(grep -a 'Состояние папки сервера' <<<"$out")" == *": читается" ]] || { echo "FAIL: listable: $(grep -a 'Состояние папки сервера' <<<"$out")"; status=1; }
[[ "$out" != *"- программа обновления: папка сервера"* ]] || { echo "FAIL: listable folder named a problem"; status=1; }
# A subfolder of a copy pass that cannot be listed, the server folder itself readable: the
# updater brings nothing of it and says so in its status; the dry run names it as a problem.
mkdir "$dir/S/Reports"
printf r >"$dir/S/Reports/form.frx"
chown -R "$user" "$dir/S/Reports"
chmod 0311 "$dir/S/Reports"
out=$(cd "$dir/L" && as_user bash "$stack/wine-run.sh" "$dir/wine" "$dir/P/slvcheck.exe" --server "$(winpath "$dir/S")"; echo "status $?")
out=$(tr -d '\r' <<<"$out")
problem=$(grep -a -- '- программа обновления: папка сервера' <<<"$out")
[[ "$problem" == *"$(winpath "$dir/S")\\Reports\\ читается не полностью (error "*"не скопирует то, что в ней есть; проверьте"* ]] ||
  { echo "FAIL: unlistable Reports: [$problem]"; status=1; }
[[ "$out" == *"status 1" ]] || { echo "FAIL: unlistable Reports: status [${out##*$'\n'}]"; status=1; }
json=$(cd "$dir/L" && as_user bash "$stack/wine-run.sh" "$dir/wine" "$dir/P/slvcheck.exe" --server "$(winpath "$dir/S")" --json | tr -d '\r')
got=$(python3 -c 'import json,sys; print("|".join(json.load(sys.stdin)["updater"]["unreadFolders"]))' <<<"$json")
[ "$got" == "$(winpath "$dir/S")\\Reports\\" ] || { echo "FAIL: unreadFolders [$got]"; status=1; }
[ $status -eq 0 ] && echo "ok: an unlistable Reports folder: $problem"
exit $status
