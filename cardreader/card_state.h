// The card library's static state and the helpers every card operation shares: bounded text
// buffers, the service log, the error text, the PC/SC error table and the hexadecimal dump.
#ifndef SLVSCRD_CARD_STATE_H
#define SLVSCRD_CARD_STATE_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace slvscrd {

// A zero-terminated text in a buffer of fixed size. Every write is cut at the buffer: the text
// never holds more than Size - 1 characters.
template <std::size_t Size>
struct TextBuffer {
    char text[Size] = {};
    std::size_t length = 0;

    void clear() { text[0] = '\0'; length = 0; }
    void wipe() { std::memset(text, 0, Size); length = 0; }
    void set(const char* s) { clear(); append(s); }
    void append(const char* s) {
        if (!s) return;
        while (*s && length + 1 < Size) text[length++] = *s++;
        text[length] = '\0';
    }
    void appendf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(text + length, Size - length, format, args);
        va_end(args);
        if (n > 0) length += static_cast<std::size_t>(n) < Size - length ? static_cast<std::size_t>(n) : Size - 1 - length;
        text[length] = '\0';
    }
    bool empty() const { return length == 0; }
};

// Formats into a buffer of `size` bytes, cut at the buffer; gives the length written.
std::size_t formatInto(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

constexpr std::size_t kLogSize = 32768;
constexpr std::size_t kErrorTextSize = 32768;
constexpr std::size_t kErrorReportSize = 8192;
constexpr std::size_t kFallbackSize = 512;
constexpr std::size_t kHexDumpSize = 2048;
constexpr std::size_t kHexDumpMaxBytes = 1023;
constexpr std::size_t kLineSize = 2048;  // one formatted log or labelled line

extern TextBuffer<kLogSize> debugLog;
extern TextBuffer<kErrorTextSize> errorText;

// Text of a PC/SC result code: the table's text, or "WinScard Error 0x%08X" in its own buffer.
const char* pcscErrorText(uint32_t code);

// `count` bytes as upper-case hexadecimal pairs, in the dump buffer (at most 1023 bytes dumped).
const char* hexDump(const uint8_t* bytes, std::size_t count);

// Appends one formatted line (cut at 2047 characters) to the service log.
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The failure convention: "<operation>.<call>: <text>\n" and one more "\n" into the error text.
void reportPcscFailure(const char* operation, const char* call, uint32_t code);
// "<operation>SCardTransmit: <text>\n\n": the transmit messages have no point.
void reportTransmitFailure(const char* operation, uint32_t code);
// "<operation>: Исключение: <what>\n" for any other failure.
void reportException(const char* operation, const char* what);

// A null text argument counts as the empty text.
inline const char* textArg(const char* s) { return s ? s : ""; }

}  // namespace slvscrd

#endif
