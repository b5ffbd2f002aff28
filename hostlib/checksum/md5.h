// MD5 message digest (RFC 1321).
#pragma once

#include <cstddef>
#include <cstdint>

namespace selvat::checksum {

class Md5 {
 public:
  Md5();
  void update(const void* data, size_t n);
  // Pads, appends the bit length and gives the 16 digest bytes; the object is spent.
  void finish(uint8_t digest[16]);

 private:
  void blocks(const uint8_t* p, size_t count);

  uint32_t state_[4];
  uint64_t length_ = 0;  // bytes fed so far
  uint8_t buffer_[64];
  size_t buffered_ = 0;
};

// 32 upper-case hexadecimal digits, two per byte, in digest order, and a terminating zero.
void md5_hex(const uint8_t digest[16], char out[33]);

}  // namespace selvat::checksum
