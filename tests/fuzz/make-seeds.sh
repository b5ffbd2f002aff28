#!/usr/bin/env bash
# Makes the fuzzers' seed corpora from the virtual card files: each card is read through the
# real PC/SC stack with the card tool, and the answers of its service log become
#   fuzz_card_read/<card>:    protocol byte, then each answer as a 2-byte length and its bytes
#   fuzz_card_decode/<card>-owner, -insurer: flavour byte, then the data answer
# and the host library frame's seeds (tests/fuzz/make-frame-seeds.py).
# Run from the repository root after a native build:  tests/fuzz/make-seeds.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ -z "${SELVAT_VCARD_CONTROL:-}" ]; then
  exec tests/stack/with-pcsc.sh --bin build/native/bin --port 31000 --readers 1 -- "$0"
fi
out=tests/fuzz/corpus
mkdir -p "$out/fuzz_card_read" "$out/fuzz_card_decode"
for card in tests/stack/vcard/cards/*.card; do
  name=$(basename "$card" .card)
  exec 3<>"/dev/tcp/${SELVAT_VCARD_CONTROL%:*}/${SELVAT_VCARD_CONTROL#*:}"
  echo "insert 0 $PWD/$card" >&3
  read -r reply <&3
  exec 3>&-
  [ "${reply%% *}" = OK ] || { echo "$name: $reply" >&2; continue; }
  log=$(build/native/bin/slvcard log -r 0 2>/dev/null || true)
  [ -n "$log" ] || log=$(build/native/bin/slvcard read -r 0 2>&1 | sed -n '/^\*\*\*/,$p' || true)
  python3 - "$out" "$name" <<PY
import sys
out, name = sys.argv[1], sys.argv[2]
log = """$log"""
answers = [bytes.fromhex(l[3:]) for l in log.splitlines() if l.startswith("<< ")]
t0 = "активный протокол: T0" in log
if answers:
    seed = bytes([1 if t0 else 0]) + b"".join(len(a).to_bytes(2, "big") + a for a in answers)
    open(f"{out}/fuzz_card_read/{name}", "wb").write(seed)
if len(answers) > 6:
    open(f"{out}/fuzz_card_decode/{name}-owner", "wb").write(b"\x00" + answers[6])
if len(answers) > 14:
    open(f"{out}/fuzz_card_decode/{name}-insurer", "wb").write(b"\x01" + answers[14])
PY
done
python3 tests/fuzz/make-frame-seeds.py
ls "$out"/* | wc -l
