// The real library, loaded and bound by the host harness, for the tests of the checksum
// and shared-file functions: selvat.fll beside the test program on Windows,
// libselvat_fll.so natively.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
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

// A whole file in and out, binary.
inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}
inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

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

// The Unix name of a file (for the Unix programs the tests start beside the library): on Wine
// from Wine's own kernel32 export, natively the name itself.
inline std::string unix_name(const std::string& name) {
#if defined(_WIN32)
  char full[MAX_PATH];
  wchar_t wide[MAX_PATH];
  if (!GetFullPathNameA(name.c_str(), sizeof full, full, nullptr) ||
      !MultiByteToWideChar(CP_ACP, 0, full, -1, wide, MAX_PATH))
    return name;
  using ToUnix = char*(__cdecl*)(const wchar_t*);
  auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  char* u = to_unix ? to_unix(wide) : nullptr;
  if (!u) return name;
  std::string out = u;
  HeapFree(GetProcessHeap(), 0, u);
  return out;
#else
  return name;
#endif
}

// A name of this process's own, so that parallel runs do not meet.
inline std::string with_pid(const std::string& stem) {
#if defined(_WIN32)
  return stem + "-" + std::to_string(GetCurrentProcessId());
#else
  return stem + "-" + std::to_string(getpid());
#endif
}

// Runs a shell command line of the Unix side (md5sum, python3 beside the library) and gives
// its output, or the empty text when it could not run. On Wine a Unix program started by
// CreateProcess cannot be waited for: the output is written under another name and renamed
// when the command is done, and the final name is polled for, up to `wait_ms`.
inline std::string run_unix(const std::string& command, int wait_ms = 60000) {
  const std::string out = with_pid("unix-out") + ".txt", part = out + ".part";
  std::remove(out.c_str());
  const std::string line = "(" + command + ") > '" + unix_name(part) + "' 2>&1; mv '" +
                           unix_name(part) + "' '" + unix_name(out) + "'";
#if defined(_WIN32)
  // The Unix names are UTF-8: the command line goes over in wide characters.
  const std::string cmd = "/bin/sh -c \"" + line + "\"";
  std::vector<wchar_t> wide(cmd.size() + 1);
  if (!MultiByteToWideChar(CP_UTF8, 0, cmd.c_str(), -1, wide.data(), int(wide.size()))) return "";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return "";
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  for (int i = 0; i < wait_ms && GetFileAttributesA(out.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
    Sleep(1);
#else
  (void)wait_ms;
  if (std::system(line.c_str()) != 0) return "";
#endif
  std::ifstream f(out);
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  f.close();
  std::remove(out.c_str());
  return s;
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
