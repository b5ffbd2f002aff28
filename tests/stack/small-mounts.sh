# Small tmpfs mounts, which Wine takes for volumes of their own (other devices, full disks),
# sourced by the test scripts that need them:
#   . small-mounts.sh TEMPLATE   $work, a fresh folder (mktemp's TEMPLATE); it and every mount
#                                go when the script ends (a mount a program still keeps busy is
#                                detached, never left)
#   mount_small DIR SIZE         a tmpfs of SIZE (k or m) at DIR; exit 77 (skipped) when
#                                mounting is refused
work=$(mktemp -d "$1")
mounts=()
small_mounts_cleanup() {
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || umount -l "$m"; done
  rm -rf "$work"
}
trap small_mounts_cleanup EXIT
mount_small() {
  mkdir -p "$1"
  if ! mount -t tmpfs -o "size=$2" tmpfs "$1" 2>"$work/mount.err"; then
    echo "skipped: mount -t tmpfs refused ($(cat "$work/mount.err")); run as root to test volumes and full disks"
    exit 77
  fi
  mounts+=("$1")
}
