# The checks of the Windows-side test scripts, sourced by them:
#   check NAME WANT GOT       a pass when GOT is WANT, else the failure with both
#   contains NAME PART TEXT   a pass when TEXT holds PART, else the failure with TEXT
#   winpath PATH              the Unix path as Wine names it (Z:\...)
# $passes and $failures count them; the script ends with its own tally.
failures=0 passes=0
check() {
  if [ "$2" == "$3" ]; then
    echo "ok: $1"
    passes=$((passes + 1))
  else
    echo "FAIL: $1: want [$2] got [$3]"
    failures=$((failures + 1))
  fi
}
contains() {
  if [[ "$3" == *"$2"* ]]; then
    echo "ok: $1"
    passes=$((passes + 1))
  else
    echo "FAIL: $1: [$2] not in:"
    echo "$3"
    failures=$((failures + 1))
  fi
}
winpath() { local p=${1//\//\\}; echo "Z:$p"; }
