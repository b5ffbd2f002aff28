#!/usr/bin/env python3
"""The summary of a paired benchmark, the same way as bench/paired.h for the programs: one line
per round on stdin, "OURS_SECONDS PEER_SECONDS OURS_RESULT PEER_RESULT" (results without
blanks), from rounds whose order turned; prints the ratio of each pair as min/median/max and
whether the peer's result equalled ours in every round. Exit status 1 when they differed.
   pairs.py LABEL ours/peer|peer/ours [NOTE]
ours/peer: our time over the peer's (below 1, ours is faster); peer/ours: the peer's over ours
(above 1, ours is faster)."""
import statistics
import sys


def main():
    label, direction = sys.argv[1], sys.argv[2]
    note = sys.argv[3] if len(sys.argv) > 3 else ""
    ratios, differ, last = [], [], None
    for n, line in enumerate(sys.stdin, 1):
        f = line.split()
        if len(f) != 4:
            continue
        ours, peer = float(f[0]), float(f[1])
        if ours > 0 and peer > 0:
            ratios.append(ours / peer if direction == "ours/peer" else peer / ours)
        if f[2] != f[3]:
            differ.append("round %d: ours %s, peer %s" % (n, f[2], f[3]))
        last = f[2]
    if last is None:
        print("%s: no rounds" % label)
        return 1
    if not ratios:
        print("%s: no pair with both times above 0 (too small a run to time)" % label)
    else:
        print("%s, per pair: %.3f / %.3f / %.3f (min/median/max of %d pairs)%s" %
              (label, min(ratios), statistics.median(ratios), max(ratios), len(ratios),
               " " + note if note else ""))
    if differ:
        print("  results DIFFER (%s)" % "; ".join(differ))
        return 1
    print("  results agree in every round (%s)" % last)
    return 0


if __name__ == "__main__":
    sys.exit(main())
