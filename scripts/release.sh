#!/usr/bin/env bash
# Builds the release a clinic deploys and packs it:
#   scripts/release.sh [OUT_DIR]      (default dist/)
# writes OUT_DIR/selvat-VERSION-win32/ and OUT_DIR/selvat-VERSION-win32.zip and prints the
# archive's path last. Its own build tree (build/release: the deliverables and the tools, no
# tests), reproducible: the same commit gives the same bytes wherever and whenever it is built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/dist}
mkdir -p "$out"
out=$(cd "$out" && pwd)
cd "$root"

bash scripts/setup.sh >/dev/null || { echo "setup failed" >&2; exit 1; }
targets=(slvstart slvswitch selvat_fll selvat_dll slvscrd slvdeploy slvcheck slvcard)
log=build/release-build.log
mkdir -p build
# A fresh configure every time: the commit the version resources carry is read then.
cmake --preset release >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
cmake --build --preset release -j "${SELVAT_JOBS:-8}" --target "${targets[@]}" >>"$log" 2>&1 ||
  { grep -E "error|FAILED" "$log" | head -40 >&2; tail -20 "$log" >&2; exit 1; }

read -r version commit <build/release/selvat-version.txt
commit_time=$(git log -1 --format=%ct HEAD)
if [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  echo "release: the tree has uncommitted changes; the release says commit $commit all the same" >&2
fi
python3 scripts/release-pack.py build/release/bin "$out" "$version" "$commit" "$commit_time" \
  docs/INSTALL-RU.txt
