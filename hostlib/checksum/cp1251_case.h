// Letter case in the Windows-1251 code page: Latin A-Z, the Russian alphabet with Ё/ё, and
// the other Cyrillic letters of the code page (Ukrainian, Belarusian, Serbian, Macedonian).
#pragma once

#include <cstddef>
#include <cstdint>

namespace selvat::checksum {

uint8_t cp1251_upper(uint8_t c);
uint8_t cp1251_lower(uint8_t c);

// FirstUp on len bytes in place: lower case up to the first zero byte, then the first
// byte of every word (after the start, a blank or "-") raised to upper case.
void first_up(uint8_t* s, size_t len);

}  // namespace selvat::checksum
