/*
 * Reads the fixed version block of a file's resources and prints its four numbers; each failure on
 * the way gives the empty string.
 */
#include "file_version.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <vector>
#endif

namespace selvat::tools {

#ifdef _WIN32
std::string file_version_text(const std::string& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return "";
  std::vector<char> data(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data())) return "";
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  // fixed points into data rather than to a copy, so data must outlive its use.
  if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &len) || !fixed ||
      len < sizeof *fixed || fixed->dwSignature != 0xFEEF04BD)
    return "";
  char text[48];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(HIWORD(fixed->dwFileVersionMS)),
                unsigned(LOWORD(fixed->dwFileVersionMS)), unsigned(HIWORD(fixed->dwFileVersionLS)),
                unsigned(LOWORD(fixed->dwFileVersionLS)));
  return text;
}
#else
std::string file_version_text(const std::string&) { return ""; }
#endif

}  // namespace selvat::tools
