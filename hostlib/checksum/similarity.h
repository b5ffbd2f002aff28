// The similarity measure of SIMILARC: the share of the windows of lengths 1 to n of two
// texts that also occur in the other text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace selvat::checksum {

struct SimilarityCounts {
  uint64_t matched = 0;
  uint64_t total = 0;
};

// For every window length L = 1..n that both texts reach, every window of b (one per start
// position) counts into total, and into matched when its bytes occur somewhere in a; the
// same for every window of a against b. Bytes compare exactly.
SimilarityCounts similarity_counts(const uint8_t* a, size_t alen, const uint8_t* b, size_t blen,
                                   long n);

// matched / total, 0 when total is 0 or n is 0 or below.
double similarity(const uint8_t* a, size_t alen, const uint8_t* b, size_t blen, long n);

}  // namespace selvat::checksum
