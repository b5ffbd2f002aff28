#include "crc32.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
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
// Folding of 128-bit lanes with carry-less multiplication for the reflected CRC-32. Each
// fold multiplies the two 64-bit halves of a lane by x^(d+32) and x^(d-32) modulo the
// generator (d the folding distance in bits), in the reflected form, and adds the lane that
// lies d bits further on. What is left at the end is a 16-byte lane congruent to the whole
// message; the table runs over it from a zero register, then over the tail.

// x^e modulo the generator, in the normal (unreflected) form.
constexpr uint64_t x_power_mod(unsigned e) {
  uint64_t r = 1;
  for (unsigned i = 0; i < e; ++i) {
    r <<= 1;
    if (r >> 32) r ^= 0x104C11DB7ull;
  }
  return r;
}

constexpr uint64_t reflect32(uint64_t v) {
  uint64_t r = 0;
  for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1) << (31 - i);
  return r;
}

// The 33-bit multiplier of one lane half: reflected, shifted left by one.
constexpr uint64_t fold_key(unsigned e) { return reflect32(x_power_mod(e)) << 1; }

struct FoldKeys {
  uint64_t low, high;  // for the lane's first and second 8 bytes
};
constexpr FoldKeys fold_keys(unsigned distance_bits) {
  return {fold_key(distance_bits + 32), fold_key(distance_bits - 32)};
}
constexpr FoldKeys kFold16 = fold_keys(128);    // one lane on
constexpr FoldKeys kFold64 = fold_keys(512);    // four lanes on
constexpr FoldKeys kFold128 = fold_keys(1024);  // eight lanes on
constexpr FoldKeys kFold256 = fold_keys(2048);  // sixteen lanes on
static_assert(kFold16.low == 0x1751997d0ull && kFold16.high == 0x0ccaa009eull,
              "the published one-lane multipliers");
static_assert(kFold64.low == 0x154442bd4ull && kFold64.high == 0x1c6e41596ull,
              "the published four-lane multipliers");

#define SELVAT_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

template <const FoldKeys& K>
SELVAT_CLMUL_TARGET inline __m128i keys128() {
  return _mm_set_epi64x(int64_t(K.high), int64_t(K.low));
}

SELVAT_CLMUL_TARGET inline __m128i fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

SELVAT_CLMUL_TARGET inline __m128i load(const uint8_t* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// The last lane, then the tail of fewer than 16 bytes.
SELVAT_CLMUL_TARGET uint32_t finish_lane(__m128i lane_value, const uint8_t* p, size_t n) {
  alignas(16) uint8_t lane[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane), lane_value);
  return crc_run_slice8(crc_run_slice8(0, lane, 16), p, n);
}

// Four lane accumulators down to one, then whole 16-byte lanes, then the tail.
SELVAT_CLMUL_TARGET uint32_t finish_four(__m128i a0, __m128i a1, __m128i a2, __m128i a3,
                                         const uint8_t* p, size_t n) {
  const __m128i k1 = keys128<kFold16>();
  __m128i x = _mm_xor_si128(fold(a0, k1), a1);
  x = _mm_xor_si128(fold(x, k1), a2);
  x = _mm_xor_si128(fold(x, k1), a3);
  for (; n >= 16; p += 16, n -= 16) x = _mm_xor_si128(fold(x, k1), load(p));
  return finish_lane(x, p, n);
}

// L lanes (4, 8 or 16) folded L lanes on at a time; then the groups of four are folded
// onto the first four, four lanes on, and so are further whole 64-byte blocks. With 16
// lanes this is, lane for lane, the fold of the 512-bit path below. Needs n >= 16 * L.
template <int L, const FoldKeys& K>
SELVAT_CLMUL_TARGET uint32_t crc_fold128(uint32_t reg, const uint8_t* p, size_t n) {
  static_assert(L % 4 == 0, "lanes in groups of four");
  const __m128i kl = keys128<K>();
  const __m128i k4 = keys128<kFold64>();
  __m128i x[L];
#pragma GCC unroll 16
  for (int i = 0; i < L; ++i) x[i] = load(p + 16 * i);
  x[0] = _mm_xor_si128(x[0], _mm_cvtsi32_si128(int(reg)));
  p += 16 * L;
  n -= 16 * L;
  for (; n >= 16 * size_t(L); p += 16 * L, n -= 16 * L) {
#pragma GCC unroll 16
    for (int i = 0; i < L; ++i) x[i] = _mm_xor_si128(fold(x[i], kl), load(p + 16 * i));
  }
#pragma GCC unroll 16
  for (int g = 4; g < L; g += 4)
    for (int i = 0; i < 4; ++i) x[i] = _mm_xor_si128(fold(x[i], k4), x[g + i]);
  for (; n >= 64; p += 64, n -= 64) {
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) x[i] = _mm_xor_si128(fold(x[i], k4), load(p + 16 * i));
  }
  return finish_four(x[0], x[1], x[2], x[3], p, n);
}

// Sixteen lanes in four 512-bit registers with VPCLMULQDQ: the fold of crc_fold128<16>,
// four lanes to an instruction. Needs n >= 256.
#define SELVAT_VPCLMUL_TARGET __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1")))
// GCC's broadcast and extract intrinsics start from an "undefined" register that its own
// header initialises with itself; the warning is about the header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"

SELVAT_VPCLMUL_TARGET inline __m512i fold_xor(__m512i x, __m512i k, __m512i y) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                   _mm512_clmulepi64_epi128(x, k, 0x11), y, 0x96);
}

SELVAT_VPCLMUL_TARGET inline __m512i load512(const uint8_t* q) {
  return _mm512_loadu_si512(reinterpret_cast<const void*>(q));
}

SELVAT_VPCLMUL_TARGET uint32_t crc_fold512(uint32_t reg, const uint8_t* p, size_t n) {
  const __m512i k16 = _mm512_broadcast_i32x4(keys128<kFold256>());
  const __m512i k4 = _mm512_broadcast_i32x4(keys128<kFold64>());
  __m512i x0 = _mm512_xor_si512(load512(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(int(reg))));
  __m512i x1 = load512(p + 64), x2 = load512(p + 128), x3 = load512(p + 192);
  p += 256;
  n -= 256;
  for (; n >= 256; p += 256, n -= 256) {
    x0 = fold_xor(x0, k16, load512(p));
    x1 = fold_xor(x1, k16, load512(p + 64));
    x2 = fold_xor(x2, k16, load512(p + 128));
    x3 = fold_xor(x3, k16, load512(p + 192));
  }
  x0 = fold_xor(x0, k4, x1);
  x0 = fold_xor(x0, k4, x2);
  x0 = fold_xor(x0, k4, x3);
  for (; n >= 64; p += 64, n -= 64) x0 = fold_xor(x0, k4, load512(p));
  return finish_four(_mm512_castsi512_si128(x0), _mm512_extracti32x4_epi32(x0, 1),
                     _mm512_extracti32x4_epi32(x0, 2), _mm512_extracti32x4_epi32(x0, 3), p, n);
}

// Eight lanes in four 256-bit registers with VPCLMULQDQ (processors that have it without
// AVX-512): the fold of crc_fold128<8>, two lanes to an instruction. Needs n >= 128.
#define SELVAT_VPCLMUL256_TARGET __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))

SELVAT_VPCLMUL256_TARGET inline __m256i fold_xor256(__m256i x, __m256i k, __m256i y) {
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00),
                                           _mm256_clmulepi64_epi128(x, k, 0x11)),
                          y);
}

SELVAT_VPCLMUL256_TARGET inline __m256i load256(const uint8_t* q) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
}

SELVAT_VPCLMUL256_TARGET uint32_t crc_fold256(uint32_t reg, const uint8_t* p, size_t n) {
  const __m256i k8 = _mm256_broadcastsi128_si256(keys128<kFold128>());
  const __m256i k4 = _mm256_broadcastsi128_si256(keys128<kFold64>());
  __m256i x0 = _mm256_xor_si256(load256(p), _mm256_zextsi128_si256(_mm_cvtsi32_si128(int(reg))));
  __m256i x1 = load256(p + 32), x2 = load256(p + 64), x3 = load256(p + 96);
  p += 128;
  n -= 128;
  for (; n >= 128; p += 128, n -= 128) {
    x0 = fold_xor256(x0, k8, load256(p));
    x1 = fold_xor256(x1, k8, load256(p + 32));
    x2 = fold_xor256(x2, k8, load256(p + 64));
    x3 = fold_xor256(x3, k8, load256(p + 96));
  }
  x0 = fold_xor256(x0, k4, x2);
  x1 = fold_xor256(x1, k4, x3);
  for (; n >= 64; p += 64, n -= 64) {
    x0 = fold_xor256(x0, k4, load256(p));
    x1 = fold_xor256(x1, k4, load256(p + 32));
  }
  return finish_four(_mm256_castsi256_si128(x0), _mm256_extracti128_si256(x0, 1),
                     _mm256_castsi256_si128(x1), _mm256_extracti128_si256(x1, 1), p, n);
}
#pragma GCC diagnostic pop

// Eight lanes: enough accumulators to keep a multiplication issued every cycle. On i386,
// whose eight vector registers do not hold them all beside the multipliers, some live on
// the stack; the loads and stores go to other ports, and eight lanes still beat four there.
constexpr int kClmulLanes = 8;
#define SELVAT_CLMUL_RUN crc_fold128<8, kFold128>

struct CpuFeatures {
  bool clmul = false;    // PCLMULQDQ, SSE4.1 and the SSE register state
  bool vpclmul = false;  // VPCLMULQDQ, AVX-512F, and the system saves the 512-bit state
  bool vpclmul256 = false;  // VPCLMULQDQ, AVX2, and the system saves the 256-bit state
};

uint64_t read_xcr0() {
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return uint64_t(hi) << 32 | lo;
}

CpuFeatures detect_features() {
  CpuFeatures f;
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return f;  // no CPUID at all: tables only
  const bool sse = (d >> 25) & 1 && (d >> 26) & 1 && (d >> 24) & 1;  // SSE, SSE2, FXSAVE
  f.clmul = sse && (c >> 1) & 1 && (c >> 19) & 1;
  const bool osxsave = (c >> 27) & 1;
  if (!f.clmul || !osxsave || __get_cpuid_max(0, nullptr) < 7) return f;
  unsigned a7, b7, c7, d7;
  __cpuid_count(7, 0, a7, b7, c7, d7);
  const bool avx512f = (b7 >> 16) & 1;
  const bool avx2 = (b7 >> 5) & 1;
  const bool vpclmulqdq = (c7 >> 10) & 1;
  const uint64_t xcr0 = read_xcr0();
  const uint64_t ymm_state = 0x06;  // XMM, YMM
  const uint64_t zmm_state = 0xE6;  // and opmask, upper halves of ZMM0-15, ZMM16-31
  f.vpclmul256 = avx2 && vpclmulqdq && (xcr0 & ymm_state) == ymm_state;
  f.vpclmul = avx512f && vpclmulqdq && (xcr0 & zmm_state) == zmm_state;
  return f;
}

const CpuFeatures& cpu_features() {
  static const CpuFeatures f = detect_features();
  return f;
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

const char* crc_path_name(CrcPath path) {
  switch (path) {
    case CrcPath::kSlice8: return "slicing-by-8 tables";
    case CrcPath::kClmul: return "PCLMULQDQ, 128-bit lanes";
    case CrcPath::kClmulWide: return "PCLMULQDQ, the 512-bit fold in 128-bit lanes";
    case CrcPath::kVpclmul: return "VPCLMULQDQ, 512-bit registers";
    case CrcPath::kVpclmul256: return "VPCLMULQDQ, 256-bit registers";
  }
  return "?";
}

bool crc_path_available(CrcPath path) {
  switch (path) {
    case CrcPath::kSlice8: return true;
#ifdef SELVAT_CRC_X86
    case CrcPath::kClmul:
    case CrcPath::kClmulWide: return cpu_features().clmul;
    case CrcPath::kVpclmul: return cpu_features().vpclmul;
    case CrcPath::kVpclmul256: return cpu_features().vpclmul256;
#else
    default: return false;
#endif
  }
  return false;
}

uint32_t crc_run_path(CrcPath path, uint32_t reg, const uint8_t* p, size_t n) {
#ifdef SELVAT_CRC_X86
  switch (path) {
    case CrcPath::kVpclmul:
      if (n >= 256) return crc_fold512(reg, p, n);
      break;
    case CrcPath::kClmulWide:
      if (n >= 256) return crc_fold128<16, kFold256>(reg, p, n);
      break;
    case CrcPath::kVpclmul256:
      if (n >= 128) return crc_fold256(reg, p, n);
      break;
    default:
      break;
  }
  if (path != CrcPath::kSlice8 && n >= 16 * size_t(kClmulLanes)) return SELVAT_CLMUL_RUN(reg, p, n);
#else
  (void)path;
#endif
  return crc_run_slice8(reg, p, n);
}

CrcPath crc_best_path() {
  static const CrcPath best = crc_path_available(CrcPath::kVpclmul)      ? CrcPath::kVpclmul
                              : crc_path_available(CrcPath::kVpclmul256) ? CrcPath::kVpclmul256
                              : crc_path_available(CrcPath::kClmul)      ? CrcPath::kClmul
                                                                         : CrcPath::kSlice8;
  return best;
}

bool crc_has_clmul() { return crc_path_available(CrcPath::kClmul); }

uint32_t crc_run_standard_fast(uint32_t reg, const uint8_t* p, size_t n) {
  return crc_run_path(crc_best_path(), reg, p, n);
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
