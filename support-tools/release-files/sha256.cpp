/*
 * Computes SHA-256 over data that may arrive in pieces. update() feeds full 64-byte blocks to
 * block(), which folds them into state_, and keeps the remainder in buffer_; finish() pads that
 * remainder and writes out the state. Between calls used_ stays below 64, which both methods rely
 * on. hex() and the two free functions are built on this sequence.
 */
#include "sha256.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace selvat::tools {

namespace {
const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be 1 to 31, since a shift by 32 is undefined; the calls here use 2 to 25.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
}  // namespace

Sha256::Sha256() { reset(); }

void Sha256::reset() {
  static const uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(state_, kInit, sizeof state_);
  length_ = 0;
  used_ = 0;
}

void Sha256::block(const uint8_t* p) {
  uint32_t w[64];
  // Words are read high byte first whatever the machine's byte order: 61 62 63 80 becomes
  // 0x61626380.
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
  // Each further word depends on words up to 16 places back, so they are filled in rising order.
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The result is added to the old state, not stored over it; this chains each block to those
  // before it.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

void Sha256::update(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  length_ += size;
  // Bytes left from earlier calls must go first. With 10 held and 100 arriving, 54 complete the
  // block and the other 46 are held.
  if (used_) {
    const size_t take = size < 64 - used_ ? size : 64 - used_;
    std::memcpy(buffer_ + used_, p, take);
    used_ += take;
    p += take;
    size -= take;
    // The block is still not full, so all the input has been stored.
    if (used_ < 64) return;
    block(buffer_);
    used_ = 0;
  }
  for (; size >= 64; p += 64, size -= 64) block(p);
  std::memcpy(buffer_, p, size);
  used_ = size;
}

// Pads in buffer_ directly rather than through update(), so length_ still counts message bytes
// alone.
void Sha256::finish(uint8_t digest[32]) {
  const uint64_t bits = length_ * 8;
  // There is room for this byte because used_ is at most 63 here.
  buffer_[used_++] = 0x80;
  // The last eight bytes are for the length. A 55-byte message reaches 56 and fits in one block;
  // one of 56 bytes reaches 57 and needs a second.
  if (used_ > 56) {
    std::memset(buffer_ + used_, 0, 64 - used_);
    block(buffer_);
    used_ = 0;
  }
  std::memset(buffer_ + used_, 0, 56 - used_);
  // The bit count goes high byte first: for 3 bytes it is 24, so buffer_[63] is 0x18 and the seven
  // before it are 0.
  for (int i = 0; i < 8; ++i) buffer_[56 + i] = uint8_t(bits >> (56 - 8 * i));
  block(buffer_);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = uint8_t(state_[i] >> (24 - 8 * j));
}

// Calls finish(), so a second call without reset() does not give the same digest.
std::string Sha256::hex() {
  uint8_t d[32];
  finish(d);
  static const char kDigits[] = "0123456789abcdef";
  std::string s(64, '0');
  for (int i = 0; i < 32; ++i) {
    s[2 * i] = kDigits[d[i] >> 4];
    s[2 * i + 1] = kDigits[d[i] & 15];
  }
  return s;
}

std::string sha256_hex(const void* data, size_t size) {
  Sha256 h;
  h.update(data, size);
  return h.hex();
}

bool sha256_file(const std::string& path, std::string* hex) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  Sha256 h;
  std::vector<uint8_t> chunk(65536);
  size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) h.update(chunk.data(), n);
  // fread returns 0 both at the end and on an error; ferror tells them apart, and *hex is left
  // untouched on failure.
  const bool ok = !std::ferror(f);
  std::fclose(f);
  if (ok) *hex = h.hex();
  return ok;
}

}  // namespace selvat::tools
