// Texts as the user's terminal shows them. The library's texts are Windows-1251; a UTF-8
// terminal shows those bytes as garbage, so there the harness prints them decoded.

#ifndef SELVAT_HOST_HARNESS_TERMINAL_TEXT_H
#define SELVAT_HOST_HARNESS_TERMINAL_TEXT_H

#include <streambuf>
#include <string>

namespace selvat {
namespace harness {

// Whether the terminal takes UTF-8: the locale of the environment (the first of LC_ALL,
// LC_CTYPE and LANG that is set names a UTF-8 code set); on Windows also a console whose output
// code page is 65001. (Wine hands the Unix environment to its programs.)
bool TerminalIsUtf8();
// The same decision from given values (the environment's; 0 when a variable is not set).
bool LocaleIsUtf8(const char* lcAll, const char* lcCtype, const char* lang);

// Windows-1251 bytes as UTF-8; the one byte without a character (98) becomes U+FFFD.
std::string Cp1251ToUtf8(const std::string& text);
// UTF-8 as Windows-1251: a character the code page lacks becomes '?', as Windows converts; a
// byte that is no part of well-formed UTF-8 is kept as it is.
std::string Utf8ToCp1251(const std::string& text);

// One line of the harness's output for a UTF-8 terminal: bytes from 80 are decoded, and inside
// a quoted text (between '"', with the harness's escapes) so is an escape \xHH of such a byte
// that is a visible character. The hexadecimal byte lists stay as they are.
std::string ForUtf8Terminal(const std::string& line);

// A stream buffer that hands every line, converted by ForUtf8Terminal, to another one.
class Utf8TerminalBuf : public std::streambuf {
 public:
  explicit Utf8TerminalBuf(std::streambuf* target) : target_(target) {}
  ~Utf8TerminalBuf() override { sync(); }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  void flushLine();
  std::streambuf* target_;
  std::string line_;
};

}  // namespace harness
}  // namespace selvat

#endif
