// Text out to the standard streams as the user's screen shows it. The tools build their texts
// in UTF-8. A Windows console shows characters only through its wide-character call: UTF-8
// bytes written to it are read in the console's code page (866 on a Russian workstation) and
// come out garbled. So a stream that is a console gets the text as UTF-16 through
// WriteConsoleW, whatever its code page; a pipe or a file gets the UTF-8 bytes as they are.
// Outside Windows every stream gets the bytes.
//
// The system calls go through a table so that tests choose the kind of stream and record what
// was written.
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>

namespace selvat::console {

enum class Stream { kOut, kErr };

struct ConsoleOps {
  // True when the stream is a console (a screen of characters), not a pipe or a file.
  bool (*is_console)(Stream stream);
  // Writes count UTF-16 units to the console; the number the console took, 0 on failure.
  size_t (*write_console)(Stream stream, const char16_t* text, size_t count);
  // Writes the bytes to the stream's pipe or file (through the C run time, flushed); false
  // when they could not all be written.
  bool (*write_bytes)(Stream stream, const char* data, size_t count);
};
const ConsoleOps& system_console_ops();
void set_console_ops(const ConsoleOps* ops);  // nullptr: the system's again

// The most UTF-16 units handed to the console in one call: older Windows consoles refuse a
// single write of more than some 64 KB. A surrogate pair is never cut between two calls.
constexpr size_t kConsoleChunk = 8192;

// Whether the stream is a console (through the table).
bool is_console(Stream stream);

// Writes the UTF-8 text to the stream; false when it could not all be written.
bool write(Stream stream, const std::string& utf8);
inline bool out(const std::string& utf8) { return write(Stream::kOut, utf8); }
inline bool err(const std::string& utf8) { return write(Stream::kErr, utf8); }

// A stream buffer (for std::cout and std::cerr) that hands its text to write() a line at a
// time, and what is left at a flush; a UTF-8 sequence is never cut there.
class StreamBuf : public std::streambuf {
 public:
  explicit StreamBuf(Stream stream) : stream_(stream) {}
  ~StreamBuf() override { sync(); }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  void hand_on(bool all);
  Stream stream_;
  std::string pending_;
};

// printf into a string (no length limit).
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// UTF-8 as UTF-16. A byte that is no part of a well-formed sequence (a cut sequence, an
// overlong form, a surrogate) becomes U+FFFD, one for each such byte.
std::u16string utf8_to_utf16(const std::string& utf8);

}  // namespace selvat::console
