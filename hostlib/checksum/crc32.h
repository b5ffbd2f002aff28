// CRC-32 of the checksum functions: the reflected generator 0xEDB88320 run over a
// 256-entry table that is process state. Only BLDCRCTBL fills the table; until then it
// is all zero and the register runs over it as it is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace selvat::checksum {

constexpr uint32_t kCrcPolynomial = 0xEDB88320u;  // bit-reversed 0x04C11DB7
constexpr uint32_t kCrcStart = 0xFFFFFFFFu;

// The file checksum mask: XORed into every FILECS result. Every build whose file
// checksums must agree uses this value; it is defined here and nowhere else.
constexpr uint32_t kFileChecksumMask = 0x5E1A7D3Cu;

// Entry i: i run through 8 steps of shift right, XOR the generator when a 1 fell out.
void build_standard_table(uint32_t table[256]);

// The register after the bytes, byte by byte over the given table:
// reg = table[(reg ^ b) & 0xFF] ^ (reg >> 8).
uint32_t crc_run_bytewise(const uint32_t table[256], uint32_t reg, const uint8_t* p, size_t n);

// The same result for the standard table only, run as slicing-by-8.
uint32_t crc_run_slice8(uint32_t reg, const uint8_t* p, size_t n);

// The ways of running the register over the standard table. Each gives the same register
// as the byte-by-byte run; which ones this processor can take is found at run time (CPUID,
// and XGETBV for the register state the system saves), so one binary runs on every
// processor and the vector paths are compiled for their own functions only.
enum class CrcPath {
  kSlice8,      // tables only: any processor
  kClmul,       // PCLMULQDQ and SSE4.1, eight 128-bit lanes
  kClmulWide,   // the same folding as kVpclmul (sixteen 128-bit lanes) run with PCLMULQDQ
  kVpclmul,     // VPCLMULQDQ on 512-bit registers (AVX-512F), four registers of four lanes
  kVpclmul256,  // VPCLMULQDQ on 256-bit registers (AVX2), four registers of two lanes: the
                // folding of the eight-lane kClmul
};
constexpr CrcPath kAllCrcPaths[] = {CrcPath::kSlice8, CrcPath::kClmul, CrcPath::kClmulWide,
                                    CrcPath::kVpclmul, CrcPath::kVpclmul256};
const char* crc_path_name(CrcPath path);
bool crc_path_available(CrcPath path);
// The register after the bytes by that path (which must be available); short runs that the
// path's lanes do not fill go to the next narrower path.
uint32_t crc_run_path(CrcPath path, uint32_t reg, const uint8_t* p, size_t n);
// The path that crc_run_standard_fast takes: the widest available, kClmulWide aside.
CrcPath crc_best_path();

// The same result for the standard table only, by the best path of this processor.
uint32_t crc_run_standard_fast(uint32_t reg, const uint8_t* p, size_t n);
bool crc_has_clmul();

// True when the table holds exactly the standard reflected table.
bool is_standard_table(const uint32_t table[256]);

// The register after the bytes over the given table: the fast path when the table is the
// standard one, byte by byte otherwise. Both give the same value.
uint32_t crc_run(const uint32_t table[256], uint32_t reg, const uint8_t* p, size_t n);

// The process-wide table of STRCS and FILECS (all zero until filled).
const uint32_t* crc_process_table();
void crc_fill_process_table();        // BLDCRCTBL
void crc_clear_process_table();       // back to the mapped state (tests)
uint32_t crc_process_run(uint32_t reg, const uint8_t* p, size_t n);

// 4 bytes, least significant first.
void crc_to_bytes(uint32_t reg, uint8_t out[4]);

}  // namespace selvat::checksum
