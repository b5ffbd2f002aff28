#!/usr/bin/env bash
# The release is reproducible: the current commit, cloned into two folders at different paths
# and built by scripts/release.sh there, once in UTC and once later in another time zone, gives
# the same archive byte for byte (and so the same files).
#   reproducible-test.sh [REPO]     (default: the repository this script is in)
set -uo pipefail
repo=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
commit=$(git -C "$repo" rev-parse HEAD) || exit 1
work=$(mktemp -d /tmp/selvat-repro.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT

build() {  # build DIR TZ: clones the commit into DIR and builds the release there
  git clone -q --shared --no-checkout "$repo" "$1" && git -C "$1" checkout -q "$commit" || return 1
  local start=$SECONDS
  TZ=$2 bash "$1/scripts/release.sh" "$1/out" >"$1.log" 2>&1 || { tail -20 "$1.log"; return 1; }
  echo "built in $1 (TZ=$2) in $((SECONDS - start)) s: $(tail -1 "$1.log")"
}

build "$work/a" UTC || exit 1
sleep 3   # a later second, so a link time or build time would show
build "$work/checkout-at-another-path/b" Asia/Vladivostok || exit 1

status=0
a=$(tail -1 "$work/a.log") b=$(tail -1 "$work/checkout-at-another-path/b.log")
[ "${a##*/}" = "${b##*/}" ] || { echo "FAIL: archives named ${a##*/} and ${b##*/}"; exit 1; }
if cmp -s "$a" "$b"; then
  echo "ok: ${a##*/} identical in both builds ($(stat -c %s "$a") bytes, sha256 $(sha256sum <"$a" | cut -c1-16)...)"
else
  echo "FAIL: the two builds' archives differ; files that differ:"
  diff -r "${a%.zip}" "${b%.zip}" | head -20
  status=1
fi
# Neither archive may name the folders it was built in.
for z in "$a" "$b"; do
  d=${z%.zip}
  if grep -rlaF -e "$work" "$d" >/dev/null; then
    echo "FAIL: a file of $d holds its build path:"; grep -rlaF -e "$work" "$d"; status=1
  fi
done
exit $status
