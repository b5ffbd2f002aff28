#!/usr/bin/env bash
# Benchmark: a policy read through the card library, paired round by round with its peers on one
# private pcscd with the virtual sample card:
#   pcsc_min_client  the same context, connection, fifteen commands, disconnection and release
#                    per read, with no log and no decoding (the floor of a read done this way)
#   opensc-tool      the same fifteen commands, one connection for all, its start included
#   bench/card-read.sh [N [ROUNDS]]   (after a native build; N reads each a round, default 200;
#                                     7 rounds; the order of the programs turns every round)
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-200}
rounds=${2:-7}
bin=build/native/bin

# A base port of ten free ones (vpcd takes P and P+1, the card daemon's control P+9), below
# the kernel's range for outgoing connections.
free_base() {
  python3 - <<'PY'
import random, socket
lo = int(open('/proc/sys/net/ipv4/ip_local_port_range').read().split()[0])
for _ in range(200):
    base = random.randrange(20000, min(lo, 32000) - 10)
    socks = []
    try:
        for p in range(base, base + 10):
            s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind(('0.0.0.0', p)); socks.append(s)
        print(base); break
    except OSError:
        pass
    finally:
        for s in socks: s.close()
PY
}

if [ -z "${SELVAT_VCARD_CONTROL:-}" ]; then
  port=$(free_base)
  [ -n "$port" ] || { echo "no ten free ports found" >&2; exit 1; }
  exec tests/stack/with-pcsc.sh --bin "$bin" --port "$port" --readers 1 -- "$0" "$n" "$rounds"
fi
exec 3<>"/dev/tcp/${SELVAT_VCARD_CONTROL%:*}/${SELVAT_VCARD_CONTROL#*:}"
echo "insert 0 $PWD/tests/stack/vcard/cards/sample.card" >&3
read -r reply <&3
[ "${reply%% *}" = OK ] || { echo "card: $reply" >&2; exit 1; }

# The fifteen commands as the library sends them to this card (Le of command 7 from its answer 6).
le=$($bin/slvcard log -r 0 | sed -n '14s/^<< \(..\).*/\1/p')
apdus=(00A4040C09666F6D735F726F6F74 00A4040C07464F4D535F4944 00A4020C020201 00B0000001 00B0000101
       00B0000201 "00B00003$le" 00A4040C09666F6D735F726F6F74 00A4040C08464F4D535F494E53 00CA01B002
       00A4020C028010 00B0000001 00B0000101 00B0000202 00B00004DC)
args=()
for _ in $(seq "$n"); do
  for a in "${apdus[@]}"; do args+=(-s "$a"); done
done

ours() { $bin/card_read_bench "$SELVAT_READER0" "$n"; }
minimal() { $bin/pcsc_min_client "$SELVAT_READER0" "$n" "$le"; }
opensc() {
  local start
  start=$(date +%s%N)
  opensc-tool -r 0 "${args[@]}" >/dev/null
  echo $(( ($(date +%s%N) - start) / 1000 / n ))
}

echo "machine: $(nproc) cores, $(uname -m), $(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2-)"
echo "$n reads of the sample card a round, each 15 commands; $rounds rounds, the order turning"
pairs=()
for r in $(seq "$rounds"); do
  case $((r % 3)) in
    1) a=$(ours); b=$(minimal); c=$(opensc) ;;
    2) b=$(minimal); c=$(opensc); a=$(ours) ;;
    0) c=$(opensc); a=$(ours); b=$(minimal) ;;
  esac
  printf 'round %d: slvscrd %s us, minimal client %s us, opensc-tool %s us a read\n' "$r" "$a" "$b" "$c"
  pairs+=("$a $b $c")
done
printf '%s\n' "${pairs[@]}" | awk '
  function stats(v, k,   i, j, t, m) {
    for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    m = (k % 2) ? v[(k + 1) / 2] : (v[k / 2] + v[k / 2 + 1]) / 2
    return sprintf("%.3f / %.3f / %.3f", v[1], m, v[k])
  }
  { k++; mn[k] = $1 / $2; os[k] = $3 / $1 }
  END {
    print "slvscrd / minimal client, per pair (min/median/max): " stats(mn, k) "x (goal <= 1.0x)"
    print "opensc-tool / slvscrd, per pair (min/median/max):    " stats(os, k) "x (above 1: the library is faster)"
  }'
