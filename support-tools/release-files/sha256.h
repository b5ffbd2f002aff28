// SHA-256 (FIPS 180-4), small and self-contained: the release's file sums, checked by
// slvdeploy before it touches a server folder and by slvcheck against a workstation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace selvat::tools {

class Sha256 {
 public:
  Sha256();
  void update(const void* data, size_t size);
  // The digest; the object is spent afterwards (reset() to use it again).
  void finish(uint8_t digest[32]);
  // The digest as 64 lower-case hexadecimal digits.
  std::string hex();
  void reset();

 private:
  void block(const uint8_t* p);
  uint32_t state_[8];
  uint64_t length_;  // bytes so far
  uint8_t buffer_[64];
  size_t used_;
};

std::string sha256_hex(const void* data, size_t size);

// The SHA-256 of a whole file as 64 lower-case hex digits, read in chunks; false when it cannot
// be opened or read.
bool sha256_file(const std::string& path, std::string* hex);

}  // namespace selvat::tools
