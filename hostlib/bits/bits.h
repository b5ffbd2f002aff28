// Bit and number functions: the pieces that do not need the host, for the tests.

#ifndef SELVAT_HOSTLIB_BITS_H
#define SELVAT_HOSTLIB_BITS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace selvat {
namespace bits {

// Bit list text of bits 1 to n (1..32) of v; empty when all n bits are set or none is.
std::string SetToList(uint32_t v, int n);
// The set a list text stands for (the list's bytes as given, not yet normalised).
uint32_t ListToSet(const char* text, size_t length, int n);
// Decimals of a decoded floating-point value (width 20).
int32_t DecimalsFor(double x);

}  // namespace bits
}  // namespace selvat

#endif
