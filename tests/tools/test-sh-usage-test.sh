#!/usr/bin/env bash
# scripts/test.sh refuses a bad command line before it sets up or builds anything: a usage
# line and status 2 (it never reaches the first step, whose "====" line would show).
#   test-sh-usage-test.sh REPO_ROOT
set -uo pipefail
root=$1
failures=0 passes=0
check() {  # check NAME WANT GOT
  if [ "$2" == "$3" ]; then echo "ok: $1"; passes=$((passes + 1)); else echo "FAIL: $1: want [$2] got [$3]"; failures=$((failures + 1)); fi
}
while IFS='|' read -r name args; do
  read -ra argv <<<"$args"
  out=$(timeout 20 bash "$root/scripts/test.sh" "${argv[@]}" 2>&1)
  rc=$?
  check "$name: status 2" 2 "$rc"
  check "$name: usage line, no step" "1 0" "$(grep -c '^usage: ' <<<"$out") $(grep -c '^====' <<<"$out")"
done <<'CASES'
--fuzz-seconds without a value|--fuzz-seconds
--fuzz-seconds with a word|--fuzz-seconds many
--fuzz-seconds 0|--fuzz-seconds 0
an unknown option|--fast
CASES
echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
