// Texts as the user's terminal shows them.

#include "terminal_text.h"

#include "cp1251_table.h"

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace selvat {
namespace harness {

namespace {

// Writes one to three bytes, which covers code points up to U+FFFF: U+0410 becomes D0 90.
void AppendUtf8(unsigned cp, std::string* out) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A table value of 0 means no character, except for the byte 0 itself, which is a real NUL.
void AppendByte(unsigned char b, std::string* out) {
  const unsigned cp = slvscrd::cp1251ToUnicode(b);
  AppendUtf8(cp || b == 0 ? cp : 0xFFFD, out);
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A byte whose escape gives way to its character: one with a character that shows. The no-break
// space and the soft hyphen keep their escapes, or they could not be told from a blank and from
// nothing.
bool Shows(unsigned char b) {
  return b >= 0x80 && b != 0x98 && b != 0xA0 && b != 0xAD;
}

// Upper-cases only ASCII letters by hand, so the result does not depend on the C locale.
bool NamesUtf8(const char* value) {
  std::string v(value);
  for (char& c : v) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // language_TERRITORY.CODESET@modifier, or a code set alone
  const size_t dot = v.find('.');
  // With "ru_RU.utf8@x", upper-cased above, the part after the dot is "UTF8@X" and the cut at '@'
  // leaves "UTF8". Without a dot the whole value is taken as the code set.
  std::string set = dot == std::string::npos ? v : v.substr(dot + 1);
  set = set.substr(0, set.find('@'));
  return set == "UTF-8" || set == "UTF8";
}

}  // namespace

bool LocaleIsUtf8(const char* lcAll, const char* lcCtype, const char* lang) {
  // An empty variable counts as not set. The first one with a value decides alone: LC_ALL=C gives
  // false even when LANG names UTF-8.
  for (const char* v : {lcAll, lcCtype, lang}) {
    if (v && *v) return NamesUtf8(v);
  }
  return false;
}

bool TerminalIsUtf8() {
#if defined(_WIN32)
  if (GetConsoleOutputCP() == CP_UTF8) return true;
#endif
  return LocaleIsUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
}

std::string Cp1251ToUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char b : text) AppendByte(b, &out);
  return out;
}

std::string Utf8ToCp1251(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the length; a continuation byte or one from F8 up gives
    // 0 and is not decoded. For D0 90 the length is 2, cp starts as 10 hex, and the loop below
    // makes it 410 hex.
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    unsigned cp = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    bool good = len > 0 && i + len <= n;
    for (size_t k = 1; good && k < len; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      good = (c >> 6) == 2;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms and surrogates are no well-formed UTF-8.
    if (good && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                 (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)) {
      good = false;
    }
    // Only the lead byte is copied and the scan resumes at the very next one, so a broken sequence
    // cannot swallow a good character behind it.
    if (!good) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    char c = '?';
    if (cp < 0x80) {
      c = static_cast<char>(cp);
    } else {
      // The table maps bytes to characters, so the way back is a search of its upper half: U+0410
      // is found at C0. With no match the '?' stays.
      for (unsigned k = 0x80; k < 0x100; ++k) {
        if (slvscrd::cp1251ToUnicode(static_cast<unsigned char>(k)) == cp) {
          c = static_cast<char>(k);
          break;
        }
      }
    }
    out += c;
    i += len;
  }
  return out;
}

std::string ForUtf8Terminal(const std::string& line) {
  std::string out;
  out.reserve(line.size() + line.size() / 2);
  // The quote state starts afresh with each call, so an open quote does not reach into the next
  // line.
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c >= 0x80) {
      AppendByte(c, &out);
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
    } else if (quoted && c == '\\' && i + 1 < line.size()) {
      if (line[i + 1] == 'x' && i + 3 < line.size() && Hex(line[i + 2]) >= 0 && Hex(line[i + 3]) >= 0) {
        const unsigned char b = static_cast<unsigned char>(Hex(line[i + 2]) * 16 + Hex(line[i + 3]));
        // Inside quotes \xC0 becomes its letter, while \x0A and \xA0 stay escapes. The step of 3
        // and the loop's own ++i together pass the four characters.
        if (Shows(b)) {
          AppendByte(b, &out);
          i += 3;
          continue;
        }
      }
      // Any other escape, \\ and \" included, goes out whole.
      out += line[i];
      // The character after the backslash is taken along here, so an escaped quote does not toggle
      // the quote state and the second backslash of a pair does not start another escape.
      out += line[++i];
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

void Utf8TerminalBuf::flushLine() {
  if (line_.empty()) return;
  const std::string shown = ForUtf8Terminal(line_);
  target_->sputn(shown.data(), static_cast<std::streamsize>(shown.size()));
  line_.clear();
}

// The class sets up no put area, so single characters arrive here one by one. They are held until
// '\n' because the quotes and escapes can be judged only over the whole line.
Utf8TerminalBuf::int_type Utf8TerminalBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  line_ += traits_type::to_char_type(c);
  if (c == '\n') flushLine();
  return c;
}

std::streamsize Utf8TerminalBuf::xsputn(const char* s, std::streamsize n) {
  // to_int_type keeps the byte FF from being taken for eof, which overflow would drop.
  for (std::streamsize i = 0; i < n; ++i) overflow(traits_type::to_int_type(s[i]));
  return n;
}

// The text held here goes to the target before the target itself is flushed, which also brings out
// a line without its '\n'.
int Utf8TerminalBuf::sync() {
  flushLine();
  return target_->pubsync();
}

}  // namespace harness
}  // namespace selvat
