#include "crc32.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#define SELVAT_CRC_X86 1
#endif

namespace selvat::checksum {
namespace {

struct SliceTables {
  uint32_t t[8][256];
  SliceTables() {
    build_standard_table(t[0]);
    for (int i = 0; i < 256; ++i) {
      uint32_t c = t[0][i];
      for (int k = 1; k < 8; ++k) {
        c = t[0][c & 0xFF] ^ (c >> 8);
        t[k][i] = c;
      }
    }
  }
};

const SliceTables& slice_tables() {
  static const SliceTables tables;
  return tables;
}

uint32_t g_table[256];  // zero-initialised: the state when the library is mapped
bool g_table_standard = false;

inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

#ifdef SELVAT_CRC_X86
// Folding of 128-bit lanes with PCLMULQDQ for the reflected CRC-32. Each fold multiplies
// the two 64-bit halves of a lane by x^(d+64) and x^d modulo the generator (d the folding
// distance), in the reflected form, and adds the lane that lies d bits further on. What
// is left at the end is a 16-byte lane congruent to the whole message; the table runs
// over it from a zero register, then over the tail.
#define SELVAT_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

SELVAT_CLMUL_TARGET inline __m128i fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

SELVAT_CLMUL_TARGET inline __m128i load(const uint8_t* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

SELVAT_CLMUL_TARGET uint32_t crc_run_clmul(uint32_t reg, const uint8_t* p,
                                                                  size_t n) {
  const __m128i k_fold4 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
  const __m128i k_fold1 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);


  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(reg)));
  __m128i x1 = load(p + 16);
  __m128i x2 = load(p + 32);
  __m128i x3 = load(p + 48);
  p += 64;
  n -= 64;
  while (n >= 64) {
    x0 = _mm_xor_si128(fold(x0, k_fold4), load(p));
    x1 = _mm_xor_si128(fold(x1, k_fold4), load(p + 16));
    x2 = _mm_xor_si128(fold(x2, k_fold4), load(p + 32));
    x3 = _mm_xor_si128(fold(x3, k_fold4), load(p + 48));
    p += 64;
    n -= 64;
  }
  __m128i x = _mm_xor_si128(fold(x0, k_fold1), x1);
  x = _mm_xor_si128(fold(x, k_fold1), x2);
  x = _mm_xor_si128(fold(x, k_fold1), x3);
  while (n >= 16) {
    x = _mm_xor_si128(fold(x, k_fold1), load(p));
    p += 16;
    n -= 16;
  }
  alignas(16) uint8_t lane[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane), x);
  reg = crc_run_slice8(0, lane, 16);
  return crc_run_slice8(reg, p, n);
}

bool detect_clmul() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}
#endif

}  // namespace

void build_standard_table(uint32_t table[256]) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kCrcPolynomial : c >> 1;
    table[i] = c;
  }
}

uint32_t crc_run_bytewise(const uint32_t table[256], uint32_t reg, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) reg = table[(reg ^ p[i]) & 0xFF] ^ (reg >> 8);
  return reg;
}

uint32_t crc_run_slice8(uint32_t reg, const uint8_t* p, size_t n) {
  const auto& t = slice_tables().t;
  while (n >= 8) {
    uint32_t a = load_le32(p) ^ reg;
    uint32_t b = load_le32(p + 4);
    reg = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^
          t[3][b & 0xFF] ^ t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
    p += 8;
    n -= 8;
  }
  return crc_run_bytewise(t[0], reg, p, n);
}

bool crc_has_clmul() {
#ifdef SELVAT_CRC_X86
  static const bool has = detect_clmul();
  return has;
#else
  return false;
#endif
}

uint32_t crc_run_standard_fast(uint32_t reg, const uint8_t* p, size_t n) {
#ifdef SELVAT_CRC_X86
  if (n >= 128 && crc_has_clmul()) return crc_run_clmul(reg, p, n);
#endif
  return crc_run_slice8(reg, p, n);
}

bool is_standard_table(const uint32_t table[256]) {
  return std::memcmp(table, slice_tables().t[0], sizeof(uint32_t) * 256) == 0;
}

uint32_t crc_run(const uint32_t table[256], uint32_t reg, const uint8_t* p, size_t n) {
  if (is_standard_table(table)) return crc_run_standard_fast(reg, p, n);
  return crc_run_bytewise(table, reg, p, n);
}

const uint32_t* crc_process_table() { return g_table; }

void crc_fill_process_table() {
  build_standard_table(g_table);
  g_table_standard = true;
}

void crc_clear_process_table() {
  std::memset(g_table, 0, sizeof g_table);
  g_table_standard = false;
}

uint32_t crc_process_run(uint32_t reg, const uint8_t* p, size_t n) {
  // Only BLDCRCTBL writes the table, and it writes the standard one: the flag it leaves
  // saves comparing 1 KB on every short STRCS.
  if (g_table_standard) return crc_run_standard_fast(reg, p, n);
  return crc_run_bytewise(g_table, reg, p, n);
}

void crc_to_bytes(uint32_t reg, uint8_t out[4]) {
  out[0] = uint8_t(reg);
  out[1] = uint8_t(reg >> 8);
  out[2] = uint8_t(reg >> 16);
  out[3] = uint8_t(reg >> 24);
}

}  // namespace selvat::checksum
