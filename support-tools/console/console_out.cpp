/*
 * Sends UTF-8 text to stdout or stderr by one of two routes, chosen anew at each write. Through
 * the table g_ops points at, write() asks whether the stream is a console: if so the text is
 * turned into UTF-16 and sent in chunks, otherwise its bytes go out unchanged. StreamBuf sits in
 * front of write() and gathers characters until a line or a flush is complete.
 */
#include "console_out.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace selvat::console {
namespace {

FILE* crt_stream(Stream stream) { return stream == Stream::kOut ? stdout : stderr; }

#ifdef _WIN32
HANDLE handle(Stream stream) {
  return GetStdHandle(stream == Stream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool sys_is_console(Stream stream) {
  const HANDLE h = handle(stream);
  DWORD mode = 0;
  // GetConsoleMode succeeds for console handles alone, so a redirected stream ends up false here,
  // as does a process without standard handles (null).
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

size_t sys_write_console(Stream stream, const char16_t* text, size_t count) {
  // What the C run time holds for the stream goes out first, in its place.
  std::fflush(crt_stream(stream));
  DWORD written = 0;
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");
  // The cast to DWORD loses nothing for write_console, which passes at most kConsoleChunk units.
  if (!WriteConsoleW(handle(stream), reinterpret_cast<const wchar_t*>(text), static_cast<DWORD>(count),
                     &written, nullptr))
    return 0;
  return written;
}
#else
bool sys_is_console(Stream) { return false; }
size_t sys_write_console(Stream, const char16_t*, size_t) { return 0; }
#endif

bool sys_write_bytes(Stream stream, const char* data, size_t count) {
  FILE* f = crt_stream(stream);
  const bool all = std::fwrite(data, 1, count, f) == count;
  // The flush runs even after a short fwrite, and both must succeed; flushing each time also keeps
  // this text in order with later console writes.
  return std::fflush(f) == 0 && all;
}

const ConsoleOps kSystemOps = {sys_is_console, sys_write_console, sys_write_bytes};
// The table in use; the pointer is kept, not a copy, so a table given to set_console_ops must live
// as long as it is set.
const ConsoleOps* g_ops = &kSystemOps;

bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

bool write_console(Stream stream, const std::u16string& text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t n = text.size() - at < kConsoleChunk ? text.size() - at : kConsoleChunk;
    // A pair stays together: the chunk ends before its first half.
    if (n > 1 && at + n < text.size() && is_high_surrogate(text[at + n - 1])) --n;
    const size_t taken = g_ops->write_console(stream, text.data() + at, n);
    // A console may take fewer units than offered, and the loop goes on from there. Zero would
    // loop forever, and more than n would move past the text.
    if (taken == 0 || taken > n) return false;
    at += taken;
  }
  return true;
}

}  // namespace

const ConsoleOps& system_console_ops() { return kSystemOps; }
void set_console_ops(const ConsoleOps* ops) { g_ops = ops ? ops : &kSystemOps; }

bool is_console(Stream stream) { return g_ops->is_console(stream); }

bool write(Stream stream, const std::string& utf8) {
  if (utf8.empty()) return true;
  if (g_ops->is_console(stream)) return write_console(stream, utf8_to_utf16(utf8));
  return g_ops->write_bytes(stream, utf8.data(), utf8.size());
}

// Passes on the front part of pending_ and keeps the rest: up to the last LF when all is false,
// otherwise everything but a cut sequence at the end.
void StreamBuf::hand_on(bool all) {
  size_t end = pending_.size();
  if (all) {
    // A sequence still waiting for its last bytes stays for the next write.
    size_t lead = end;
    while (lead > 0 && (static_cast<unsigned char>(pending_[lead - 1]) & 0xC0) == 0x80 && end - lead < 3) --lead;
    // lead - 1 is now the byte that should open the last sequence, and end - lead + 1 bytes of it
    // are present. For "a" and a lone 0xD0, len is 2 against 1 present, so end becomes 1 and 0xD0
    // waits.
    if (lead > 0) {
      const unsigned char b = static_cast<unsigned char>(pending_[lead - 1]);
      const size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
      if (len > end - lead + 1) end = lead - 1;
    }
  } else {
    end = pending_.rfind('\n');
    if (end == std::string::npos) return;
    ++end;
  }
  if (end == 0) return;
  write(stream_, pending_.substr(0, end));
  pending_.erase(0, end);
}

// No put area is set, so single characters arrive here one by one. An eof argument carries no
// character and is answered with a value that means success.
StreamBuf::int_type StreamBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  pending_ += traits_type::to_char_type(c);
  if (c == '\n') hand_on(false);
  return c;
}

std::streamsize StreamBuf::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, static_cast<size_t>(n));
  // Looks for the last LF, so several lines in s go out in one write.
  hand_on(false);
  return n;
}

int StreamBuf::sync() {
  hand_on(true);
  return 0;
}

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  // The first vsnprintf, which only measures, uses up args; the second pass needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string s;
  // A negative n is a formatting error and, like zero, gives an empty string. For "%d" with 42, n
  // is 2 and the buffer 3, with room for the closing NUL.
  if (n > 0) {
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, again);
    s.assign(buf.data(), static_cast<size_t>(n));
  }
  va_end(again);
  return s;
}

std::u16string utf8_to_utf16(const std::string& utf8) {
  std::u16string out;
  // Enough for the whole result: no input byte yields more than one UTF-16 unit.
  out.reserve(utf8.size());
  const size_t n = utf8.size();
  for (size_t i = 0; i < n;) {
    const unsigned char b = static_cast<unsigned char>(utf8[i]);
    const size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    bool good = len > 0 && i + len <= n;
    for (size_t k = 1; good && k < len; ++k) {
      const unsigned char c = static_cast<unsigned char>(utf8[i + k]);
      good = (c >> 6) == 2;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Refuses a value that a shorter sequence could hold, such as 0xC0 0x80 for zero, as well as
    // surrogates and values past the Unicode range.
    if (good && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                 (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF))
      good = false;
    if (!good) {
      out += u'\uFFFD';
      // Moves on one byte, not len, so a valid character right after a broken lead byte is still
      // found.
      ++i;
      continue;
    }
    if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      // U+1F600 leaves 0xF600 here, giving 0xD83D and 0xDE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
    i += len;
  }
  return out;
}

}  // namespace selvat::console
