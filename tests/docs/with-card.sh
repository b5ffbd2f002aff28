#!/usr/bin/env bash
# Inside with-pcsc.sh: puts the card file into the first reader, then runs the command.
#   with-card.sh CARD COMMAND...
set -uo pipefail
card=$1
shift
exec 3<>"/dev/tcp/${SELVAT_VCARD_CONTROL%:*}/${SELVAT_VCARD_CONTROL#*:}" || exit 1
echo "insert 0 $card" >&3
read -r reply <&3
exec 3>&-
[ "${reply%% *}" = OK ] || { echo "insert $card: $reply" >&2; exit 1; }
exec "$@"
