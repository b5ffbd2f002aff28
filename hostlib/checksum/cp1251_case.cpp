#include "cp1251_case.h"

namespace selvat::checksum {
namespace {

// Pairs of upper and lower case outside the two contiguous ranges A-Z / a-z and
// 0xC0-0xDF / 0xE0-0xFF.
struct CasePair {
  uint8_t upper, lower;
};
constexpr CasePair kPairs[] = {
    {0x80, 0x90},  // Ђ ђ
    {0x81, 0x83},  // Ѓ ѓ
    {0x8A, 0x9A},  // Љ љ
    {0x8C, 0x9C},  // Њ њ
    {0x8D, 0x9D},  // Ќ ќ
    {0x8E, 0x9E},  // Ћ ћ
    {0x8F, 0x9F},  // Џ џ
    {0xA1, 0xA2},  // Ў ў
    {0xA3, 0xBC},  // Ј ј
    {0xA5, 0xB4},  // Ґ ґ
    {0xA8, 0xB8},  // Ё ё
    {0xAA, 0xBA},  // Є є
    {0xAF, 0xBF},  // Ї ї
    {0xB2, 0xB3},  // І і
    {0xBD, 0xBE},  // Ѕ ѕ
};

struct CaseTables {
  uint8_t upper[256];
  uint8_t lower[256];
  constexpr CaseTables() : upper(), lower() {
    for (int i = 0; i < 256; ++i) upper[i] = lower[i] = uint8_t(i);
    for (int i = 'a'; i <= 'z'; ++i) {
      upper[i] = uint8_t(i - 32);
      lower[i - 32] = uint8_t(i);
    }
    for (int i = 0xE0; i <= 0xFF; ++i) {
      upper[i] = uint8_t(i - 32);
      lower[i - 32] = uint8_t(i);
    }
    for (const CasePair& p : kPairs) {
      upper[p.lower] = p.upper;
      lower[p.upper] = p.lower;
    }
  }
};

constexpr CaseTables kCase;

}  // namespace

uint8_t cp1251_upper(uint8_t c) { return kCase.upper[c]; }
uint8_t cp1251_lower(uint8_t c) { return kCase.lower[c]; }

void first_up(uint8_t* s, size_t len) {
  for (size_t i = 0; i < len && s[i] != 0; ++i) s[i] = kCase.lower[s[i]];
  bool word_start = true;
  for (size_t i = 0; i < len; ++i) {
    if (s[i] == ' ' || s[i] == '-') {
      word_start = true;
    } else if (word_start) {
      s[i] = kCase.upper[s[i]];
      word_start = false;
    }
  }
}

}  // namespace selvat::checksum
