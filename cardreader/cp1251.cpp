#include "cp1251.h"

#include <cstdint>

namespace slvscrd {
namespace {

// Bytes 80 to BF of Windows-1251; C0 to FF are U+0410 to U+044F in order.
const uint16_t kHigh[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

char toCp1251(uint32_t cp) {
    if (cp < 0x80) return static_cast<char>(cp);
    if (cp >= 0x0410 && cp <= 0x044F) return static_cast<char>(0xC0 + (cp - 0x0410));
    for (unsigned i = 0; i < 64; ++i)
        if (kHigh[i] == cp && cp != 0) return static_cast<char>(0x80 + i);
    return '?';
}

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

unsigned cp1251ToUnicode(unsigned char byte) {
    if (byte < 0x80) return byte;
    if (byte >= 0xC0) return 0x0410 + (byte - 0xC0);
    return kHigh[byte - 0x80];
}

// Decodes one character at a time; a malformed sequence gives one "?" for its longest valid
// beginning (a lone byte at least) and decoding goes on at the first byte that broke it.
void utf8ToCp1251(const char* in, char* out, std::size_t size) {
    if (size == 0) return;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(in ? in : "");
    std::size_t n = 0;
    while (*s && n + 1 < size) {
        unsigned char c = *s;
        uint32_t cp = 0;
        int more = 0;
        uint32_t min = 0;
        if (c < 0x80) { cp = c; }
        else if (c >= 0xC2 && c <= 0xDF) { cp = c & 0x1F; more = 1; min = 0x80; }
        else if (c >= 0xE0 && c <= 0xEF) { cp = c & 0x0F; more = 2; min = 0x800; }
        else if (c >= 0xF0 && c <= 0xF4) { cp = c & 0x07; more = 3; min = 0x10000; }
        else { out[n++] = '?'; ++s; continue; }
        ++s;
        bool ok = true;
        for (int i = 0; i < more; ++i) {
            // The second byte's range also rules out overlong forms, surrogates and values
            // above U+10FFFF, so that such a sequence breaks at the first byte that shows it.
            unsigned char lo = 0x80, hi = 0xBF;
            if (i == 0) {
                if (c == 0xE0) lo = 0xA0;
                else if (c == 0xED) hi = 0x9F;
                else if (c == 0xF0) lo = 0x90;
                else if (c == 0xF4) hi = 0x8F;
            }
            if (!continuation(*s) || *s < lo || *s > hi) { ok = false; break; }
            cp = (cp << 6) | (*s & 0x3F);
            ++s;
        }
        out[n++] = ok && cp >= min ? toCp1251(cp) : '?';
    }
    out[n] = '\0';
}

}  // namespace slvscrd
