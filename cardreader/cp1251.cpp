#include "cp1251.h"

#include "cp1251_table.h"

#include <cstdint>

namespace slvscrd {
namespace {


char toCp1251(uint32_t cp) {
    if (cp < 0x80) return static_cast<char>(cp);
    if (cp >= 0x0410 && cp <= 0x044F) return static_cast<char>(0xC0 + (cp - 0x0410));
    for (unsigned i = 0; i < 64; ++i)
        if (kCp1251High[i] == cp && cp != 0) return static_cast<char>(0x80 + i);
    return '?';
}

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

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
