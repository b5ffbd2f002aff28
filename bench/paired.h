// The one way every benchmark here measures: ours and its peer run back to back in every
// round, the order turning from round to round (ours first in even rounds, the peer first in
// odd ones), one ratio per pair, and the peer's result compared with ours in every round. The
// summary is the minimum, median and maximum of the rounds' ratios; a total or a mean over the
// rounds is never the ratio, since one slow round would lift it. bench/pairs.py is the same
// for the shell benchmarks.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace selvat::bench {

// One measured run: its time and what it gave, compared with the other side's.
struct Run {
  bool ok = false;
  double seconds = 0;
  std::string result;
};

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// min / median / max of values, "%.3f / %.3f / %.3f".
inline std::string spread(const std::vector<double>& values) {
  if (values.empty()) return "none";
  const auto mm = std::minmax_element(values.begin(), values.end());
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.3f / %.3f / %.3f", *mm.first, median(values), *mm.second);
  return buf;
}

// The pairs of one comparison.
class Pairs {
 public:
  // peer_over_ours: the ratio is the peer's time over ours (above 1, ours is faster); else
  // ours over the peer's (below 1, ours is faster).
  explicit Pairs(bool peer_over_ours) : peer_over_ours_(peer_over_ours) {}

  void add(int round, const Run& ours, const Run& peer) {
    ++rounds_;
    if (!ours.ok || !peer.ok) {
      failed_ = true;
      if (difference_.empty())
        difference_ = "round " + std::to_string(round + 1) + ": " +
                      (!ours.ok ? "ours failed" : "the peer failed");
      return;
    }
    ours_.push_back(ours.seconds);
    peer_.push_back(peer.seconds);
    if (ours.seconds > 0 && peer.seconds > 0)
      ratios_.push_back(peer_over_ours_ ? peer.seconds / ours.seconds : ours.seconds / peer.seconds);
    if (ours.result == peer.result) {
      ++agreed_;
    } else if (difference_.empty()) {
      difference_ = "round " + std::to_string(round + 1) + ": ours " + ours.result + ", peer " +
                    peer.result;
    }
    last_ = ours.result;
  }

  // "min / median / max (of N pairs)"
  std::string ratio_text() const {
    if (ratios_.empty()) return "no pairs";
    return spread(ratios_) + " (min/median/max of " + std::to_string(ratios_.size()) + " pairs)";
  }
  // "agree in every round (RESULT)" or where they first differed.
  std::string agreement_text() const {
    if (agree()) return "agree in every round (" + last_ + ")";
    return "DIFFER (" + difference_ + ")";
  }
  bool agree() const { return rounds_ > 0 && !failed_ && agreed_ == rounds_; }
  double median_ours() const { return median(ours_); }
  double median_peer() const { return median(peer_); }
  const std::vector<double>& ratios() const { return ratios_; }
  const std::vector<double>& ours_seconds() const { return ours_; }
  const std::vector<double>& peer_seconds() const { return peer_; }

 private:
  bool peer_over_ours_;
  int rounds_ = 0, agreed_ = 0;
  bool failed_ = false;
  std::vector<double> ratios_, ours_, peer_;
  std::string difference_, last_;
};

// One round of a pair: ours first when the round is even, the peer first when it is odd.
template <class Ours, class Peer>
void run_pair(int round, Pairs& pairs, Ours&& ours, Peer&& peer) {
  Run o, p;
  if (round % 2 == 0) {
    o = ours();
    p = peer();
  } else {
    p = peer();
    o = ours();
  }
  pairs.add(round, o, p);
}

}  // namespace selvat::bench
