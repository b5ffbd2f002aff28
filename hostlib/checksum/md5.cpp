/*
 * Computes an MD5 digest over input that arrives in pieces of any size. update() counts the bytes,
 * tops up a partly filled 64-byte buffer, runs whole blocks straight from the caller's memory and
 * keeps the remainder for the next call. finish() sends the padding and bit count through that
 * same update(), then writes out the four state words. It leaves those words advanced past the
 * padding, so more input after it would not continue the original message.
 */
#include "md5.h"

#include <cstring>

namespace selvat::checksum {
namespace {

// s must stay within 1 to 31, since a shift by 32 is undefined; the steps use 4 to 23.
inline uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Built from single bytes, so p needs no alignment and the host's byte order does not matter: 01
// 02 03 04 gives 0x04030201.
inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One step of RFC 1321 3.4: a = b + ((a + f(b, c, d) + x + t) <<< s). The chain from one
// step to the next runs through b only, so everything that does not need b is added first:
// a + x + t, and the part of f that c and d give. F and I keep two operations on b; G is
// written as the sum of its two disjoint halves, (b & d) + (c & ~d), and H as b ^ (c ^ d),
// one operation each.
#define MD5_STEP_F(a, b, c, d, x, t, s)   \
  (a) += (x) + (t);                       \
  (a) += (d) ^ ((b) & ((c) ^ (d)));       \
  (a) = rotl((a), (s)) + (b)
#define MD5_STEP_G(a, b, c, d, x, t, s)   \
  (a) += (x) + (t) + ((c) & ~(d));        \
  (a) += (b) & (d);                       \
  (a) = rotl((a), (s)) + (b)
#define MD5_STEP_H(a, b, c, d, x, t, s)   \
  (a) += (x) + (t);                       \
  (a) += (b) ^ ((c) ^ (d));               \
  (a) = rotl((a), (s)) + (b)
#define MD5_STEP_I(a, b, c, d, x, t, s)   \
  (a) += (x) + (t);                       \
  (a) += (c) ^ ((b) | ~(d));              \
  (a) = rotl((a), (s)) + (b)
// Expands to three statements without braces, so under an unbraced if only the first would be
// conditional.
#define MD5_STEP(f, a, b, c, d, x, t, s) MD5_STEP_##f(a, b, c, d, x, t, s)

}  // namespace

Md5::Md5() : state_{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u} {}

void Md5::blocks(const uint8_t* p, size_t count) {
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (; count > 0; --count, p += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load_le32(p + 4 * i);
    // Kept for the addition after the 64 steps; a to d themselves carry the chain into the next
    // block.
    const uint32_t aa = a, bb = b, cc = c, dd = d;

    // Each step changes its first word, which the next step takes as its b, so the steps cannot be
    // reordered.
    MD5_STEP(F, a, b, c, d, x[0], 0xd76aa478, 7);
    MD5_STEP(F, d, a, b, c, x[1], 0xe8c7b756, 12);
    MD5_STEP(F, c, d, a, b, x[2], 0x242070db, 17);
    MD5_STEP(F, b, c, d, a, x[3], 0xc1bdceee, 22);
    MD5_STEP(F, a, b, c, d, x[4], 0xf57c0faf, 7);
    MD5_STEP(F, d, a, b, c, x[5], 0x4787c62a, 12);
    MD5_STEP(F, c, d, a, b, x[6], 0xa8304613, 17);
    MD5_STEP(F, b, c, d, a, x[7], 0xfd469501, 22);
    MD5_STEP(F, a, b, c, d, x[8], 0x698098d8, 7);
    MD5_STEP(F, d, a, b, c, x[9], 0x8b44f7af, 12);
    MD5_STEP(F, c, d, a, b, x[10], 0xffff5bb1, 17);
    MD5_STEP(F, b, c, d, a, x[11], 0x895cd7be, 22);
    MD5_STEP(F, a, b, c, d, x[12], 0x6b901122, 7);
    MD5_STEP(F, d, a, b, c, x[13], 0xfd987193, 12);
    MD5_STEP(F, c, d, a, b, x[14], 0xa679438e, 17);
    MD5_STEP(F, b, c, d, a, x[15], 0x49b40821, 22);

    // From here the message words go by index 5i + 1 modulo 16: 1, 6, 11, 0.
    MD5_STEP(G, a, b, c, d, x[1], 0xf61e2562, 5);
    MD5_STEP(G, d, a, b, c, x[6], 0xc040b340, 9);
    MD5_STEP(G, c, d, a, b, x[11], 0x265e5a51, 14);
    MD5_STEP(G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    MD5_STEP(G, a, b, c, d, x[5], 0xd62f105d, 5);
    MD5_STEP(G, d, a, b, c, x[10], 0x02441453, 9);
    MD5_STEP(G, c, d, a, b, x[15], 0xd8a1e681, 14);
    MD5_STEP(G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    MD5_STEP(G, a, b, c, d, x[9], 0x21e1cde6, 5);
    MD5_STEP(G, d, a, b, c, x[14], 0xc33707d6, 9);
    MD5_STEP(G, c, d, a, b, x[3], 0xf4d50d87, 14);
    MD5_STEP(G, b, c, d, a, x[8], 0x455a14ed, 20);
    MD5_STEP(G, a, b, c, d, x[13], 0xa9e3e905, 5);
    MD5_STEP(G, d, a, b, c, x[2], 0xfcefa3f8, 9);
    MD5_STEP(G, c, d, a, b, x[7], 0x676f02d9, 14);
    MD5_STEP(G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

    // Index 3i + 5 modulo 16: 5, 8, 11, 14.
    MD5_STEP(H, a, b, c, d, x[5], 0xfffa3942, 4);
    MD5_STEP(H, d, a, b, c, x[8], 0x8771f681, 11);
    MD5_STEP(H, c, d, a, b, x[11], 0x6d9d6122, 16);
    MD5_STEP(H, b, c, d, a, x[14], 0xfde5380c, 23);
    MD5_STEP(H, a, b, c, d, x[1], 0xa4beea44, 4);
    MD5_STEP(H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    MD5_STEP(H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    MD5_STEP(H, b, c, d, a, x[10], 0xbebfbc70, 23);
    MD5_STEP(H, a, b, c, d, x[13], 0x289b7ec6, 4);
    MD5_STEP(H, d, a, b, c, x[0], 0xeaa127fa, 11);
    MD5_STEP(H, c, d, a, b, x[3], 0xd4ef3085, 16);
    MD5_STEP(H, b, c, d, a, x[6], 0x04881d05, 23);
    MD5_STEP(H, a, b, c, d, x[9], 0xd9d4d039, 4);
    MD5_STEP(H, d, a, b, c, x[12], 0xe6db99e5, 11);
    MD5_STEP(H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    MD5_STEP(H, b, c, d, a, x[2], 0xc4ac5665, 23);

    // Index 7i modulo 16: 0, 7, 14, 5.
    MD5_STEP(I, a, b, c, d, x[0], 0xf4292244, 6);
    MD5_STEP(I, d, a, b, c, x[7], 0x432aff97, 10);
    MD5_STEP(I, c, d, a, b, x[14], 0xab9423a7, 15);
    MD5_STEP(I, b, c, d, a, x[5], 0xfc93a039, 21);
    MD5_STEP(I, a, b, c, d, x[12], 0x655b59c3, 6);
    MD5_STEP(I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    MD5_STEP(I, c, d, a, b, x[10], 0xffeff47d, 15);
    MD5_STEP(I, b, c, d, a, x[1], 0x85845dd1, 21);
    MD5_STEP(I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    MD5_STEP(I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    MD5_STEP(I, c, d, a, b, x[6], 0xa3014314, 15);
    MD5_STEP(I, b, c, d, a, x[13], 0x4e0811a1, 21);
    MD5_STEP(I, a, b, c, d, x[4], 0xf7537e82, 6);
    MD5_STEP(I, d, a, b, c, x[11], 0xbd3af235, 10);
    MD5_STEP(I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    MD5_STEP(I, b, c, d, a, x[9], 0xeb86d391, 21);

    // Without adding the block's starting values, the steps could be run backwards from the
    // result.
    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  state_[0] = a;
  state_[1] = b;
  state_[2] = c;
  state_[3] = d;
}

void Md5::update(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  length_ += n;
  // With 60 bytes buffered and 200 arriving, 4 complete the buffer, 192 run as three blocks and
  // the last 4 are kept.
  if (buffered_ > 0) {
    size_t take = 64 - buffered_;
    if (take > n) take = n;
    std::memcpy(buffer_ + buffered_, p, take);
    buffered_ += take;
    p += take;
    n -= take;
    // The input is used up and the block is still incomplete, so it waits for more.
    if (buffered_ < 64) return;
    blocks(buffer_, 1);
    buffered_ = 0;
  }
  if (n >= 64) {
    blocks(p, n / 64);
    p += n & ~size_t(63);
    n &= 63;
  }
  if (n > 0) {
    std::memcpy(buffer_, p, n);
    buffered_ = n;
  }
}

void Md5::finish(uint8_t digest[16]) {
  // Taken before the padding goes through update(), which adds to length_.
  const uint64_t bits = length_ * 8;
  // The longest case is 56 buffered bytes: 64 of padding plus 8 of count fill all 72.
  uint8_t pad[72] = {0x80};
  // Pad to 56 bytes modulo 64, then the bit count, low byte first.
  size_t padlen = (buffered_ < 56) ? 56 - buffered_ : 120 - buffered_;
  for (int i = 0; i < 8; ++i) pad[padlen + i] = uint8_t(bits >> (8 * i));
  const uint64_t keep = length_;
  // Buffered bytes, padding and count make a multiple of 64, so this call leaves nothing buffered.
  update(pad, padlen + 8);
  length_ = keep;
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) digest[4 * i + k] = uint8_t(state_[i] >> (8 * k));
}

// High digit first, so 0x3F becomes "3F"; out needs room for 33 characters.
void md5_hex(const uint8_t digest[16], char out[33]) {
  static const char digits[] = "0123456789ABCDEF";
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = digits[digest[i] >> 4];
    out[2 * i + 1] = digits[digest[i] & 0xF];
  }
  out[32] = '\0';
}

}  // namespace selvat::checksum
