# Sourced by test scripts: one line to the virtual card daemon's control port
# (SELVAT_VCARD_CONTROL, set by with-pcsc.sh) and its answer.
#   vcard_control "insert 0 FILE"    exits the script unless the answer is OK
vcard_control() {
  local reply
  exec 3<>"/dev/tcp/${SELVAT_VCARD_CONTROL%:*}/${SELVAT_VCARD_CONTROL#*:}"
  echo "$1" >&3
  read -r reply <&3
  exec 3>&-
  [ "${reply%% *}" = OK ] || { echo "vcard: $1: $reply"; exit 1; }
}
