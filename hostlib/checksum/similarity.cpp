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
//
// Transitions live in one open-addressing table keyed by (state, byte), 32-bit keys while
// the states allow it (texts below 8 MB), which keeps the table small enough for the
// cache; each state also keeps the list of its bytes, which cloning walks.
template <typename Key>
class SuffixAutomaton {
 public:
  explicit SuffixAutomaton(const uint8_t* s, size_t n) {
    states_.reserve(2 * n + 2);
    edges_.reserve(2 * n + 4);
    size_t size = 64;
    bits_ = 6;
    while (size < 4 * n) {
      size *= 2;
      ++bits_;
    }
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
        v = states_[size_t(v)].link;
        len = states_[size_t(v)].len;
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
    uint32_t len;
    int link;
    int first_edge;
  };
  struct Edge {
    uint8_t byte;
    int next;
  };
  struct Slot {
    Key key;  // 0: empty
    int target;
  };

  static Key key(int v, uint8_t c) { return Key((Key(uint32_t(v)) << 8 | c) + 1); }

  size_t home(Key k) const {
    if (sizeof(Key) == 4) return size_t(uint32_t(uint32_t(k) * 2654435761u) >> (32 - bits_));
    return size_t((uint64_t(k) * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
  }

  size_t find_slot(Key k) const {
    size_t h = home(k);
    while (slots_[h].key != 0 && slots_[h].key != k) h = (h + 1) & mask_;
    return h;
  }

  int step(int v, uint8_t c) const {
    const Slot& s = slots_[find_slot(key(v, c))];
    return s.key != 0 ? s.target : -1;
  }

  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.size() * 2, Slot{0, -1});
    mask_ = slots_.size() - 1;
    ++bits_;
    for (const Slot& s : old)
      if (s.key != 0) slots_[find_slot(s.key)] = s;
  }

  // A new transition v --c--> target into the free slot h found for it.
  void insert_at(size_t h, int v, uint8_t c, int target) {
    const Key k = key(v, c);
    if (2 * (used_ + 1) > slots_.size()) {
      grow();
      h = find_slot(k);
    }
    ++used_;
    slots_[h] = Slot{k, target};
    edges_.push_back(Edge{c, states_[size_t(v)].first_edge});
    states_[size_t(v)].first_edge = int(edges_.size() - 1);
  }

  int extend(int last, uint8_t c) {
    const int cur = int(states_.size());
    states_.push_back(State{states_[size_t(last)].len + 1, -1, -1});
    int p = last;
    size_t h = 0;
    while (p != -1) {
      h = find_slot(key(p, c));
      if (slots_[h].key != 0) break;
      insert_at(h, p, c, cur);
      p = states_[size_t(p)].link;
    }
    if (p == -1) {
      states_[size_t(cur)].link = 0;
      return cur;
    }
    const int q = slots_[h].target;
    if (states_[size_t(p)].len + 1 == states_[size_t(q)].len) {
      states_[size_t(cur)].link = q;
      return cur;
    }
    const int clone = int(states_.size());
    states_.push_back(State{states_[size_t(p)].len + 1, states_[size_t(q)].link, -1});
    for (int e = states_[size_t(q)].first_edge; e >= 0; e = edges_[size_t(e)].next) {
      const uint8_t b = edges_[size_t(e)].byte;
      const int target = step(q, b);
      insert_at(find_slot(key(clone, b)), clone, b, target);
    }
    while (p != -1) {
      size_t hp = find_slot(key(p, c));
      if (slots_[hp].key == 0 || slots_[hp].target != q) break;
      slots_[hp].target = clone;
      p = states_[size_t(p)].link;
    }
    states_[size_t(q)].link = clone;
    states_[size_t(cur)].link = clone;
    return cur;
  }

  std::vector<State> states_;
  std::vector<Edge> edges_;
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  int bits_ = 0;
  size_t used_ = 0;
};

// Windows of t, of lengths 1..lmax, that occur in s, for any lmax: one automaton of s and
// one walk of t.
uint64_t matched_windows(const uint8_t* s, size_t slen, const uint8_t* t, size_t tlen,
                         size_t lmax) {
  std::vector<uint32_t> m;
  // 32-bit keys hold (state, byte) while there are fewer than 2^24 - 1 states.
  if (2 * slen + 2 < (size_t(1) << 24) - 1) {
    SuffixAutomaton<uint32_t>(s, slen).longest_prefixes(t, tlen, m);
  } else {
    SuffixAutomaton<uint64_t>(s, slen).longest_prefixes(t, tlen, m);
  }
  uint64_t count = 0;
  for (size_t i = 0; i < tlen; ++i) count += std::min<size_t>(m[i], lmax);
  return count;
}

// For short windows (the usual n of 2 to 5) the windows themselves are keys: the bytes of
// a window of up to 7 bytes packed into 56 bits, with bit 63 marking a used slot. A set of
// the distinct windows of one length stays small enough for the cache.
constexpr size_t kShortWindow = 7;

class WindowSet {
 public:
  void fill(const uint8_t* s, size_t n, size_t L) {
    size_t size = 16;
    while (size < 2 * (n - L + 1)) size *= 2;
    slots_.assign(size, 0);
    mask_ = size - 1;
    shift_ = 64;
    for (size_t k = size; k > 1; k >>= 1) --shift_;
    const uint64_t keep = (uint64_t(1) << (8 * L)) - 1;
    uint64_t w = 0;
    for (size_t i = 0; i < n; ++i) {
      w = ((w << 8) | s[i]) & keep;
      if (i + 1 >= L) slots_[find(w | kUsed)] = w | kUsed;
    }
  }
  // Windows of t of length L that are in the set.
  uint64_t count(const uint8_t* t, size_t n, size_t L) const {
    const uint64_t keep = (uint64_t(1) << (8 * L)) - 1;
    uint64_t w = 0, found = 0;
    for (size_t i = 0; i < n; ++i) {
      w = ((w << 8) | t[i]) & keep;
      if (i + 1 >= L) found += slots_[find(w | kUsed)] != 0;
    }
    return found;
  }

 private:
  static constexpr uint64_t kUsed = uint64_t(1) << 63;
  size_t find(uint64_t key) const {
    size_t h = size_t((key * 0x9E3779B97F4A7C15ull) >> shift_);
    while (slots_[h] != 0 && slots_[h] != key) h = (h + 1) & mask_;
    return h;
  }
  std::vector<uint64_t> slots_;
  size_t mask_ = 0;
  int shift_ = 0;
};

}  // namespace

SimilarityCounts similarity_counts(const uint8_t* a, size_t alen, const uint8_t* b, size_t blen,
                                   long n) {
  SimilarityCounts c;
  if (n <= 0) return c;
  const size_t lmax = std::min({size_t(n), alen, blen});
  if (lmax == 0) return c;
  for (size_t L = 1; L <= lmax; ++L) c.total += (alen - L + 1) + (blen - L + 1);
  if (lmax <= kShortWindow) {
    WindowSet set;
    for (size_t L = 1; L <= lmax; ++L) {
      set.fill(a, alen, L);
      c.matched += set.count(b, blen, L);
      set.fill(b, blen, L);
      c.matched += set.count(a, alen, L);
    }
  } else {
    c.matched = matched_windows(a, alen, b, blen, lmax) + matched_windows(b, blen, a, alen, lmax);
  }
  return c;
}

double similarity(const uint8_t* a, size_t alen, const uint8_t* b, size_t blen, long n) {
  SimilarityCounts c = similarity_counts(a, alen, b, blen, n);
  if (c.total == 0) return 0.0;
  return double(c.matched) / double(c.total);
}

}  // namespace selvat::checksum
