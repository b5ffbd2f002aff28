#include "similarity.h"

#include <algorithm>
#include <vector>

namespace selvat::checksum {
namespace {

// Suffix automaton of one text: it accepts exactly the text's substrings, so walking the
// other text through it gives, for every start position i, the length of the longest
// prefix of other[i..] that occurs in the text. A window other[i..i+L) occurs in the text
// exactly when L is at most that length; counting windows then costs one pass per text,
// whatever n is.
class SuffixAutomaton {
 public:
  explicit SuffixAutomaton(const uint8_t* s, size_t n) {
    states_.reserve(2 * n + 2);
    edges_.reserve(3 * n + 4);
    // At most 3n transitions: a table of at least twice that stays under half full.
    size_t size = 16;
    while (size < 6 * n + 8) size *= 2;
    slots_.assign(size, Slot{0, -1});
    mask_ = size - 1;
    states_.push_back(State{0, -1, -1});
    int last = 0;
    for (size_t i = 0; i < n; ++i) last = extend(last, s[i]);
  }

  // m[i] = the length of the longest prefix of t[i..] that occurs in the automaton's
  // text. The walk gives, for every end position j, the longest suffix of t[..j] that
  // occurs (every shorter one occurs too), so t[i..j] occurs exactly when i >= start[j] =
  // j + 1 - that length. start[] never decreases, so one sweep finds for each i the last
  // j whose start is at most i.
  void longest_prefixes(const uint8_t* t, size_t n, std::vector<uint32_t>& m) const {
    std::vector<size_t> start(n);
    int v = 0;
    size_t len = 0;
    for (size_t j = 0; j < n; ++j) {
      int next;
      while ((next = step(v, t[j])) < 0 && v != 0) {
        v = states_[v].link;
        len = states_[v].len;
      }
      if (next >= 0) {
        v = next;
        ++len;
      } else {
        len = 0;
      }
      start[j] = j + 1 - len;
    }
    m.assign(n, 0);
    size_t j = 0;
    for (size_t i = 0; i < n; ++i) {
      if (j < i) j = i;
      while (j + 1 < n && start[j + 1] <= i) ++j;
      if (start[j] <= i) m[i] = uint32_t(j + 1 - i);
    }
  }

 private:
  struct State {
    size_t len;
    int link;
    int first_edge;
  };
  struct Edge {
    uint8_t byte;
    int next;
  };
  struct Slot {
    uint64_t key;
    int target;
  };

  // Transitions live in one open-addressing table keyed by (state, byte); each state also
  // keeps the list of its bytes, which cloning walks.
  static uint64_t key(int v, uint8_t c) { return (uint64_t(uint32_t(v)) << 8 | c) + 1; }

  size_t slot_of(uint64_t k) const {
    size_t h = size_t((k * 0x9E3779B97F4A7C15ull) >> 20) & mask_;
    while (slots_[h].key != 0 && slots_[h].key != k) h = (h + 1) & mask_;
    return h;
  }

  int step(int v, uint8_t c) const {
    const Slot& s = slots_[slot_of(key(v, c))];
    return s.key != 0 ? s.target : -1;
  }

  void set_edge(int v, uint8_t c, int target) {
    uint64_t k = key(v, c);
    Slot& s = slots_[slot_of(k)];
    if (s.key == 0) {
      s.key = k;
      edges_.push_back(Edge{c, states_[v].first_edge});
      states_[v].first_edge = int(edges_.size() - 1);
    }
    s.target = target;
  }

  int extend(int last, uint8_t c) {
    int cur = int(states_.size());
    states_.push_back(State{states_[last].len + 1, -1, -1});
    int p = last;
    while (p != -1 && step(p, c) < 0) {
      set_edge(p, c, cur);
      p = states_[p].link;
    }
    if (p == -1) {
      states_[cur].link = 0;
      return cur;
    }
    int q = step(p, c);
    if (states_[p].len + 1 == states_[q].len) {
      states_[cur].link = q;
      return cur;
    }
    int clone = int(states_.size());
    states_.push_back(State{states_[p].len + 1, states_[q].link, -1});
    for (int e = states_[q].first_edge; e >= 0; e = edges_[e].next)
      set_edge(clone, edges_[e].byte, step(q, edges_[e].byte));
    while (p != -1 && step(p, c) == q) {
      set_edge(p, c, clone);
      p = states_[p].link;
    }
    states_[q].link = clone;
    states_[cur].link = clone;
    return cur;
  }

  std::vector<State> states_;
  std::vector<Edge> edges_;
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

// Windows of t, of lengths 1..lmax, that occur in s.
uint64_t matched_windows(const uint8_t* s, size_t slen, const uint8_t* t, size_t tlen,
                         size_t lmax) {
  SuffixAutomaton automaton(s, slen);
  std::vector<uint32_t> m;
  automaton.longest_prefixes(t, tlen, m);
  uint64_t count = 0;
  for (size_t i = 0; i < tlen; ++i) count += std::min<size_t>(m[i], lmax);
  return count;
}

}  // namespace

SimilarityCounts similarity_counts(const uint8_t* a, size_t alen, const uint8_t* b, size_t blen,
                                   long n) {
  SimilarityCounts c;
  if (n <= 0) return c;
  const size_t lmax = std::min({size_t(n), alen, blen});
  if (lmax == 0) return c;
  for (size_t L = 1; L <= lmax; ++L) c.total += (alen - L + 1) + (blen - L + 1);
  c.matched = matched_windows(a, alen, b, blen, lmax) + matched_windows(b, blen, a, alen, lmax);
  return c;
}

double similarity(const uint8_t* a, size_t alen, const uint8_t* b, size_t blen, long n) {
  SimilarityCounts c = similarity_counts(a, alen, b, blen, n);
  if (c.total == 0) return 0.0;
  return double(c.matched) / double(c.total);
}

}  // namespace selvat::checksum
