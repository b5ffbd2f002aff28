/*
 * Answers questions about the machine and its files: loading a library and finding its symbols,
 * file and system versions, folders and text conversion. The functions are written twice, for
 * Windows and for POSIX systems, and _WIN32 picks one set at compile time. A Library goes from
 * load_library through find_symbol to unload_library; a null handle means it did not load, and its
 * error text says why. Failed queries return an empty string, or "unknown" for the system version,
 * rather than throw. On Windows, system texts pass through ansi_to_utf8, but program_directory
 * keeps ANSI bytes.
 */
#include "platform.h"

#include "console_out.h"

#include <cstdio>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <climits>
#endif

namespace slvcheck {

#ifdef _WIN32

Library load_library(const std::string& path) {
  Library lib;
  // No "cannot load" box of the system: the report says it.
  const UINT old = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  lib.handle = LoadLibraryA(path.c_str());
  // Read before SetErrorMode restores the old mode, since a later system call may overwrite the
  // error code.
  const DWORD error = GetLastError();
  SetErrorMode(old);
  if (!lib.handle) {
    // Starts empty, so if the system has no message for the code, the report gives the number
    // alone. IGNORE_INSERTS is needed because messages with %1 in them get no arguments here.
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                   text, sizeof text, nullptr);
    std::string t = ansi_to_utf8(text);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
    lib.error = "error " + std::to_string(error) + (t.empty() ? "" : ": " + t);
  }
  return lib;
}

void* find_symbol(const Library& lib, const char* name) {
  return lib.handle ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib.handle), name))
                    : nullptr;
}

// Addresses from find_symbol are invalid after this. Clearing the handle makes a second call do
// nothing.
void unload_library(Library& lib) {
  if (lib.handle) FreeLibrary(static_cast<HMODULE>(lib.handle));
  lib.handle = nullptr;
}

bool file_exists(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string file_version(const std::string& path) {
  DWORD ignored = 0;
  // Size 0 covers both a file that cannot be read and one without a version resource.
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return "";
  std::vector<char> data(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data())) return "";
  struct Translation {
    WORD language, code_page;
  }* t = nullptr;
  UINT len = 0;
  char key[64];
  // The strings are filed under language and code page, so the first translation listed builds the
  // key: 0x0409 and 0x04b0 give \StringFileInfo\040904b0\FileVersion. Without a translation the
  // fixed key below is tried.
  if (VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&t), &len) &&
      len >= sizeof *t)
    std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\FileVersion", t->language, t->code_page);
  else
    std::snprintf(key, sizeof key, "\\StringFileInfo\\041904e3\\FileVersion");
  char* value = nullptr;
  if (!VerQueryValueA(data.data(), key, reinterpret_cast<void**>(&value), &len) || !value) return "";
  // value points into data, so the text is copied out before data goes; strnlen stops at the
  // terminator but never reads past len.
  return ansi_to_utf8(std::string(value, strnlen(value, len)));
}

std::string os_version() {
  OSVERSIONINFOA v;
  std::memset(&v, 0, sizeof v);
  // GetVersionExA fails unless the structure's size is filled in first.
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExA(&v)) return "unknown";
  std::string s = "Windows " + std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) +
                  " build " + std::to_string(v.dwBuildNumber);
  if (v.szCSDVersion[0]) s += std::string(" (") + ansi_to_utf8(v.szCSDVersion) + ")";
  return s;
}

uint32_t ansi_code_page() { return GetACP(); }

std::string current_directory() {
  char buf[MAX_PATH + 1];
  const DWORD n = GetCurrentDirectoryA(sizeof buf, buf);
  // When the buffer is too small, the call returns the size it needs, which the second test turns
  // into an empty result.
  return n > 0 && n < sizeof buf ? ansi_to_utf8(buf) : "";
}

static std::string program_directory_ansi() {
  char buf[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  if (n == 0 || n >= sizeof buf) return "";
  std::string p(buf, n);
  const size_t slash = p.find_last_of("\\/");
  return slash == std::string::npos ? "" : p.substr(0, slash + 1);
}

// Left in the ANSI code page because load_library and file_exists pass paths to the ANSI system
// calls; UTF-8 would break a folder name with Russian letters.
std::string program_directory() { return program_directory_ansi(); }

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '\\' || dir.back() == '/') return dir + name;
  return dir + "\\" + name;
}

std::string ansi_to_utf8(const std::string& text) {
  // MultiByteToWideChar treats a length of 0 as an error, so empty text leaves early. Otherwise
  // the text goes through UTF-16, and each conversion is called twice, first for the size and then
  // for the data.
  if (text.empty()) return text;
  const int wn = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (wn <= 0) return text;
  std::vector<wchar_t> w(wn);
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), w.data(), wn);
  const int un = WideCharToMultiByte(CP_UTF8, 0, w.data(), wn, nullptr, 0, nullptr, nullptr);
  std::string out(un, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), wn, &out[0], un, nullptr, nullptr);
  return out;
}


#else

Library load_library(const std::string& path) {
  Library lib;
  // RTLD_NOW makes an unresolved symbol fail here, where dlerror can name it, and not at a later
  // call. RTLD_LOCAL keeps the library's symbols from serving libraries loaded after it.
  lib.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib.handle) lib.error = dlerror();
  return lib;
}

void* find_symbol(const Library& lib, const char* name) {
  // The null test matters: on common systems dlsym with a null handle searches the whole program
  // and could find a symbol of the same name elsewhere.
  return lib.handle ? dlsym(lib.handle, name) : nullptr;
}

void unload_library(Library& lib) {
  if (lib.handle) dlclose(lib.handle);
  lib.handle = nullptr;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string file_version(const std::string&) { return ""; }

std::string os_version() {
  struct utsname u;
  if (uname(&u) != 0) return "unknown";
  return std::string(u.sysname) + " " + u.release;
}

uint32_t ansi_code_page() { return 0; }

std::string current_directory() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? buf : "";
}

std::string program_directory() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  // readlink writes no terminator, so the length comes from n.
  std::string p(buf, n);
  return p.substr(0, p.find_last_of('/') + 1);
}

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string ansi_to_utf8(const std::string& text) {
  // The libraries' texts are Windows-1251 on every system.
  iconv_t cd = iconv_open("UTF-8", "CP1251");
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  // A Windows-1251 character takes at most three bytes in UTF-8, and the extra byte keeps the
  // buffer from being empty.
  std::string out(text.size() * 3 + 1, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inleft = text.size();
  char* o = &out[0];
  size_t oleft = out.size();
  while (inleft > 0) {
    // iconv stops at a byte it cannot convert with in pointing at it; a question mark is written
    // for it and the loop goes on with the next byte.
    if (iconv(cd, &in, &inleft, &o, &oleft) == static_cast<size_t>(-1)) {
      if (oleft == 0) break;
      *o++ = '?';  // a byte the code page leaves undefined
      --oleft;
      ++in;
      --inleft;
    }
  }
  iconv_close(cd);
  // Cuts off the unused tail: for "A" and an undefined byte the buffer is 7, 5 are left over, and
  // "A?" remains.
  out.resize(out.size() - oleft);
  return out;
}

#endif

// The support tools' one output (tools/common/console_out.h).
void write_out(const std::string& utf8) { selvat::tools::write_utf8(utf8); }

}  // namespace slvcheck
