// The real library, loaded and bound by the host harness, for the tests of the checksum
// and shared-file functions: selvat.fll beside the test program on Windows,
// libselvat_fll.so natively.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace checksum_test {

inline std::string program_dir() {
#if defined(_WIN32)
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string p(path, n);
  return p.substr(0, p.find_last_of("\\/") + 1);
#else
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string p(path, n > 0 ? size_t(n) : 0);
  return p.substr(0, p.find_last_of('/') + 1);
#endif
}

inline std::string library_path() {
#if defined(_WIN32)
  return program_dir() + "selvat.fll";
#else
  return program_dir() + "libselvat_fll.so";
#endif
}

class Library {
 public:
  Library() { ok_ = harness_.load(library_path(), &why_) && harness_.bind(&why_); }
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  selvat::SimHost& host() { return harness_.host; }

  selvat::CallRecord call(const std::string& name, std::vector<SlvParameter> args = {}) {
    selvat::CallRecord r = harness_.call(name, std::move(args));
    harness_.host.releaseArguments();
    return r;
  }
  SlvParameter text(const std::string& bytes) { return harness_.host.text(bytes); }
  static SlvParameter integer(int32_t v) { return selvat::SimHost::integer(v); }
  static SlvParameter number(double v) { return selvat::SimHost::number(v); }
  static SlvParameter logical(bool v) { return selvat::SimHost::logical(v); }

 private:
  std::ostringstream log_;
  selvat::harness::Harness harness_{log_};
  std::string why_;
  bool ok_ = false;
};

// Bytes as upper-case hexadecimal without blanks.
inline std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

}  // namespace checksum_test
