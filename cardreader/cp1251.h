// UTF-8 to Windows-1251, table-driven.
#ifndef SLVSCRD_CP1251_H
#define SLVSCRD_CP1251_H

#include "cp1251_table.h"

#include <cstddef>

namespace slvscrd {

// Converts the zero-terminated UTF-8 text `in` into `out` (of `size` bytes, at least 1). Every
// character Windows-1251 has becomes its byte; any other character and every malformed sequence
// becomes "?". The result is never longer than the input, and is cut at the buffer.
void utf8ToCp1251(const char* in, char* out, std::size_t size);

}  // namespace slvscrd

#endif
