#!/usr/bin/env bash
# Benchmark: a policy read through the card library against opensc-tool sending the same
# fifteen APDUs, side by side on one private pcscd with the virtual sample card.
#   bench/card-read.sh [N]      (after a native build; N reads each, default 200)
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-200}
if [ -z "${SELVAT_VCARD_CONTROL:-}" ]; then
  exec tests/stack/with-pcsc.sh --bin build/native/bin --port 30500 --readers 1 -- "$0" "$n"
fi
exec 3<>"/dev/tcp/${SELVAT_VCARD_CONTROL%:*}/${SELVAT_VCARD_CONTROL#*:}"
echo "insert 0 $PWD/tools/vcard/cards/sample.card" >&3
read -r reply <&3
[ "${reply%% *}" = OK ] || { echo "card: $reply" >&2; exit 1; }

# The fifteen commands as the library sends them to this card (Le of command 7 from its answer 6).
le=$(build/native/bin/slvcard log -r 0 | sed -n '14s/^<< \(..\).*/\1/p')
apdus=(00A4040C09666F6D735F726F6F74 00A4040C07464F4D535F4944 00A4020C020201 00B0000001 00B0000101
       00B0000201 "00B00003$le" 00A4040C09666F6D735F726F6F74 00A4040C08464F4D535F494E53 00CA01B002
       00A4020C028010 00B0000001 00B0000101 00B0000202 00B00004DC)
args=()
for _ in $(seq "$n"); do
  for a in "${apdus[@]}"; do args+=(-s "$a"); done
done

ours=$(build/native/bin/card_read_bench "$SELVAT_READER0" "$n")
start=$(date +%s%N)
opensc-tool -r 0 "${args[@]}" >/dev/null
theirs=$(( ($(date +%s%N) - start) / 1000 / n ))
echo "machine: $(nproc) cores, $(uname -m); $n reads of the sample card, each 15 APDUs"
echo "slvscrd scReadInfo:      ${ours} us a read (context, connect, 15 transmits, decode, disconnect)"
echo "opensc-tool -s x15:      ${theirs} us a read (one connection for all, process start included)"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio opensc-tool/slvscrd: %.2fx (above 1: the library is faster)\n", b / a }'
