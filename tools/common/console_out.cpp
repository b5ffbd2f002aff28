/*
 * Writes UTF-8 text to standard output or error and turns Windows-1251 text into the UTF-8 that
 * the writer takes. On Windows the writer finds out whether the handle is a console, which gets
 * UTF-16, and otherwise sends the bytes through the C stream; elsewhere the bytes go out as they
 * are. The converter goes through UTF-16 on Windows and through iconv elsewhere.
 */
#include "console_out.h"

#include <cstdio>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace selvat::tools {

#ifdef _WIN32

void write_utf8(const std::string& utf8, Stream stream) {
  HANDLE h = GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode succeeds only for a console handle, so a stream sent to a pipe or a file fails
  // here and takes the byte path below.
  if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
    const int wn = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::vector<wchar_t> w(wn > 0 ? wn : 1);
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), wn);
    DWORD written = 0;
    WriteConsoleW(h, w.data(), wn, &written, nullptr);
    return;
  }
  std::FILE* f = stream == Stream::out ? stdout : stderr;
  std::fwrite(utf8.data(), 1, utf8.size(), f);
  std::fflush(f);
}

std::string cp1251_to_utf8(const std::string& text) {
  if (text.empty()) return text;
  const int wn = MultiByteToWideChar(1251, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (wn <= 0) return text;
  std::vector<wchar_t> w(wn);
  MultiByteToWideChar(1251, 0, text.data(), static_cast<int>(text.size()), w.data(), wn);
  const int un = WideCharToMultiByte(CP_UTF8, 0, w.data(), wn, nullptr, 0, nullptr, nullptr);
  std::string out(un > 0 ? un : 0, '\0');
  if (un > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), wn, &out[0], un, nullptr, nullptr);
  return out;
}

#else

void write_utf8(const std::string& utf8, Stream stream) {
  std::FILE* f = stream == Stream::out ? stdout : stderr;
  std::fwrite(utf8.data(), 1, utf8.size(), f);
  std::fflush(f);
}

std::string cp1251_to_utf8(const std::string& text) {
  iconv_t cd = iconv_open("UTF-8", "CP1251");
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  // No character of the code page needs more than three bytes in UTF-8 (the euro sign, 0x88,
  // becomes E2 82 AC), so the output has room for every byte of the input.
  std::string out(text.size() * 3 + 1, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inleft = text.size();
  char* o = &out[0];
  size_t oleft = out.size();
  while (inleft > 0) {
    if (iconv(cd, &in, &inleft, &o, &oleft) == static_cast<size_t>(-1)) {
      if (oleft == 0) break;
      *o++ = '?';  // a byte the code page leaves undefined (0x98)
      --oleft;
      ++in;
      --inleft;
    }
  }
  iconv_close(cd);
  out.resize(out.size() - oleft);
  return out;
}

#endif

}  // namespace selvat::tools
