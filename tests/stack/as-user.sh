# A run as `nobody`, whom the read-only attribute and the folder modes bind (root on Wine ignores
# READONLY and reads every folder), with a home, a Wine prefix and a display of its own, sourced
# by the test scripts that need one:
#   . as-user.sh TEMPLATE     $user, $dir (a fresh folder from mktemp's TEMPLATE, with home/),
#                             as_user COMMAND...; everything goes when the script ends
# Exit 77 (skipped) when not run as root (runuser needs it).
[ "$(id -u)" -eq 0 ] || { echo "not root: cannot run as another user"; exit 77; }
user=nobody
dir=$(mktemp -d "$1")
as_user() { runuser -u "$user" -- env HOME="$dir/home" "$@"; }
as_user_cleanup() {
  as_user bash "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh" stop "$dir/wine" >/dev/null 2>&1
  chmod -R u+rwx "$dir" 2>/dev/null
  rm -rf "$dir"
}
trap as_user_cleanup EXIT
chmod 755 "$dir"
mkdir -p "$dir/home"
