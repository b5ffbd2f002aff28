#!/usr/bin/env bash
# slvdeploy.exe with read-only files and a read-only server folder, run as a user that the
# read-only attribute binds. Root on Wine ignores READONLY, so the run is made as `nobody`,
# with a home, a Wine prefix and a display of its own.
#   - a read-only selvat.fll: cleared for the move, set again, said; the rollback brings back the
#     old file read-only, the folder as it was (bytes, times, modes);
#   - a server folder the user cannot write: refused with the reason and what to do, unchanged;
#     the first thing refused is the lock (common/server_lock.h): its file, where SelvatBackup\
#     is there, else the folder SelvatBackup\ itself.
#   readonly-as-user.sh BIN_DIR
# Exit 77 (skipped) when not run as root (runuser needs it).
set -uo pipefail
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
stack=$(cd "$here/../stack" && pwd)
. "$stack/as-user.sh" /tmp/slvdeploy-ro.XXXXXX
. "$stack/checks.sh"
# The lock file (SelvatBackup/slvdeploy.lock) changes with every run that takes it and stays:
# it is left out, and with it a SelvatBackup/ that holds nothing else.
listing() {
  (cd "$1" && { find . -mindepth 1 -type d -printf '%P/\n'; find . -type f ! -path ./SelvatBackup/slvdeploy.lock -printf '%P %s %T@ %m\n'; } | LC_ALL=C sort &&
    find . -type f ! -path ./SelvatBackup/slvdeploy.lock -print0 | LC_ALL=C sort -z | xargs -0r sha256sum) |
    awk '{ l[NR] = $0; if ($0 ~ /^SelvatBackup\/./) more = 1 } END { for (i = 1; i <= NR; i++) if (more || l[i] != "SelvatBackup/") print l[i] }'
}
bash "$here/make-release-tree.sh" "$bin" "$dir/R"
S=$dir/S
mkdir -p "$S"
printf 'program K' >"$S/~Kvlm.exe"
printf 'old library' >"$S/selvat.fll"
touch -d '2020-01-01 10:00:00' "$S"/*
chown -R "$user" "$dir"
chmod 0444 "$S/selvat.fll"
if as_user sh -c "printf X > '$S/selvat.fll'" 2>/dev/null; then
  echo "FAIL: $user can write a 0444 file; the case shows nothing"
  exit 1
fi
as_user bash "$stack/wine-env.sh" start "$dir/wine" >"$dir/env.log" 2>&1 || { cat "$dir/env.log"; exit 1; }
run() { out=$(as_user bash "$stack/wine-run.sh" "$dir/wine" "$dir/R/tools/slvdeploy.exe" "$@" 2>&1 | tr -d '\r'); status=${PIPESTATUS[0]}; }

before=$(listing "$S")
run "Z:$S"
check "read-only file: deployed" 0 "$status"
contains "read-only file: said" "selvat.fll: снят атрибут \"только для чтения\", файл заменён, атрибут поставлен снова" "$out"
check "read-only file: the new bytes" "$(sha256sum <"$dir/R/server/selvat.fll")" "$(sha256sum <"$S/selvat.fll")"
check "read-only file: read-only again" 444 "$(stat -c %a "$S/selvat.fll")"
run "Z:$S" --rollback
check "read-only file: rolled back" 0 "$status"
check "read-only file: the folder as before, the mode too" "$before" "$(listing "$S")"

# A server folder the user may read but not write (a share given read-only): the one a deploy
# used before (its SelvatBackup\ and lock file are there), and one that never saw slvdeploy.
chown -R root "$S"
before=$(listing "$S")
run "Z:$S"
check "read-only folder: refused" 1 "$status"
contains "read-only folder: the reason" "файл блокировки Z:$(echo "$S" | tr / '\\')\\SelvatBackup\\slvdeploy.lock не создаётся и не открывается для записи" "$out"
contains "read-only folder: what to do" "дайте право записи в папку сервера" "$out"
check "read-only folder: unchanged" "$before" "$(listing "$S")"
S2=$dir/S2
mkdir "$S2"
printf 'program K' >"$S2/~Kvlm.exe"
before=$(ls -la --time-style=full-iso "$S2")
run "Z:$S2"
check "read-only folder, never used: refused" 1 "$status"
contains "read-only folder, never used: the reason" "не удалось создать папку Z:$(echo "$S2" | tr / '\\')\\SelvatBackup" "$out"
contains "read-only folder, never used: what to do" "дайте право записи в папку сервера" "$out"
check "read-only folder, never used: unchanged" "$before" "$(ls -la --time-style=full-iso "$S2")"

echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
