/*
 * Converts Windows-1251 text to UTF-8, through UTF-16 and the system calls on Windows and through
 * iconv elsewhere. Where the conversion cannot start, both variants return the text unconverted.
 */
#include "cp1251_text.h"

#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace selvat::tools {

#ifdef _WIN32

std::string cp1251_to_utf8(const std::string& text) {
  // MultiByteToWideChar treats a zero length as an error, so empty text is answered first.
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

std::string cp1251_to_utf8(const std::string& text) {
  iconv_t cd = iconv_open("UTF-8", "CP1251");
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  // A Windows-1251 character takes at most three bytes in UTF-8; the extra byte keeps the buffer
  // non-empty for empty text.
  std::string out(text.size() * 3 + 1, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inleft = text.size();
  char* o = &out[0];
  size_t oleft = out.size();
  while (inleft > 0) {
    // On failure iconv has already moved the pointers and counts to the offending byte, so one
    // byte is replaced and the loop resumes after it.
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
