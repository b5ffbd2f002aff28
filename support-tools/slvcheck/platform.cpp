/*
 * Gives slvcheck one set of calls for libraries, file facts, system facts and text conversion,
 * with a Windows body and a POSIX body chosen by _WIN32. The Windows body uses the narrow system
 * calls, so paths stay in the ANSI code page until ansi_to_utf8 turns them into report text. A
 * Library passes from load_library through find_symbol to unload_library, and the caller has to
 * make that last call itself. Failures come back as empty strings, null pointers or a filled error
 * field, not as exceptions of this code.
 */
#include "platform.h"

#include "console_out.h"
#include "cp1251_text.h"

#include <cstdio>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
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
  // What the library imports is looked for in its own folder first, as for a host program of
  // that folder: the folder checked need not be this program's.
  lib.handle = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  // Read at once, because SetErrorMode or any later system call may replace the thread's last
  // error. The value means something only when the handle is null.
  const DWORD error = GetLastError();
  SetErrorMode(old);
  if (!lib.handle) lib.error = system_error_text(error, path);
  return lib;
}

// Null means either that the library did not load or that it has no such entry; lib.error tells
// the two apart.
void* find_symbol(const Library& lib, const char* name) {
  return lib.handle ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib.handle), name))
                    : nullptr;
}

// Clearing the handle makes a second call do nothing and makes find_symbol answer null. Pointers
// found earlier must not be used after this.
void unload_library(Library& lib) {
  if (lib.handle) FreeLibrary(static_cast<HMODULE>(lib.handle));
  lib.handle = nullptr;
}

// False for a folder, and also when the attributes cannot be read for whatever reason, such as an
// unreachable share.
bool file_exists(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Loads the whole version block, takes the first language and code page pair it lists, and reads
// FileVersion from the string table of that pair. Without a usable pair it tries one fixed table.
// Each failed step gives "".
std::string file_version(const std::string& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return "";
  std::vector<char> data(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data())) return "";
  // VerQueryValueA points t into data, so nothing is freed here and data must outlive both t and
  // value. Language 0x0409 with code page 0x04b0 gives the key
  // \StringFileInfo\040904b0\FileVersion.
  struct Translation {
    WORD language, code_page;
  }* t = nullptr;
  UINT len = 0;
  char key[64];
  if (VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&t), &len) &&
      len >= sizeof *t)
    std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\FileVersion", t->language, t->code_page);
  else
    std::snprintf(key, sizeof key, "\\StringFileInfo\\041904e3\\FileVersion");
  char* value = nullptr;
  if (!VerQueryValueA(data.data(), key, reinterpret_cast<void**>(&value), &len) || !value) return "";
  // strnlen stops at the terminator or at len, whichever comes first, so a value stored without a
  // terminator is not read past its end.
  return ansi_to_utf8(std::string(value, strnlen(value, len)));
}

// The version the system itself runs. GetVersionExA answers a program without a
// compatibility manifest with 6.2 build 9200 on Windows 8.1 and later (Wine's Windows 10 mode
// does the same); ntdll's RtlGetVersion, present since Windows 2000, is not shimmed.
std::string os_version() {
  typedef LONG(WINAPI * RtlGetVersionFn)(OSVERSIONINFOW*);
  std::string major, minor, build, service_pack;
  OSVERSIONINFOW w;
  std::memset(&w, 0, sizeof w);
  // The call uses this field to learn which form of the structure it was given, so it has to be
  // set first.
  w.dwOSVersionInfoSize = sizeof w;
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  RtlGetVersionFn rtl_get_version =
      ntdll ? reinterpret_cast<RtlGetVersionFn>(
                  reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
            : nullptr;
  // RtlGetVersion returns an NTSTATUS, where 0 is success. A missing entry or any other status
  // leads to GetVersionExA below.
  if (rtl_get_version && rtl_get_version(&w) == 0) {
    major = std::to_string(w.dwMajorVersion);
    minor = std::to_string(w.dwMinorVersion);
    build = std::to_string(w.dwBuildNumber);
    wchar_t* sp = w.szCSDVersion;
    // With -1 as the length the count includes the terminator: "Service Pack 1" has 14 characters,
    // so n is 15 and the resize below cuts it back to 14. An empty text gives n = 1 and is passed
    // over.
    const int n = WideCharToMultiByte(CP_UTF8, 0, sp, -1, nullptr, 0, nullptr, nullptr);
    if (n > 1) {
      service_pack.assign(n, '\0');
      WideCharToMultiByte(CP_UTF8, 0, sp, -1, &service_pack[0], n, nullptr, nullptr);
      service_pack.resize(n - 1);
    }
  } else {
    OSVERSIONINFOA v;
    std::memset(&v, 0, sizeof v);
    v.dwOSVersionInfoSize = sizeof v;
    if (!GetVersionExA(&v)) return "unknown";
    major = std::to_string(v.dwMajorVersion);
    minor = std::to_string(v.dwMinorVersion);
    build = std::to_string(v.dwBuildNumber);
    service_pack = ansi_to_utf8(v.szCSDVersion);
  }
  std::string s = "Windows " + major + "." + minor + " build " + build;
  if (!service_pack.empty()) s += " (" + service_pack + ")";
  return s;
}

std::string system_error_text(uint32_t error, const std::string& file) {
  // Without inserts: a message with a place for a name ("%1") comes back with the place
  // unfilled; the file is named here instead.
  char text[512] = "";
  // If the system has no message for the number, text stays empty and the result is just "error
  // N".
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                 text, sizeof text, nullptr);
  text[sizeof text - 1] = '\0';
  std::string raw = ansi_to_utf8(text);
  std::string t;
  // The scan runs byte by byte over UTF-8, where every byte of a non-ASCII character is 0x80 or
  // higher, so none can be taken for '%' or a digit. For error 193, "%1 is not a valid Win32
  // application." gets the file's name in place of %1.
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 1 < raw.size() && raw[i + 1] >= '1' && raw[i + 1] <= '9') {
      // %1 stands for the file; any other insert is left out with its blank.
      if (raw[i + 1] == '1') t += file.empty() ? std::string("?") : ansi_to_utf8(file);
      ++i;
      while (i + 1 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '9') ++i;  // %10 and on
      if (i + 1 < raw.size() && raw[i + 1] == '!') {  // a %1!s! format
        // For "%1!s!" i stands on the digit, the search starts behind the first '!', and i moves
        // to the closing one, which the loop then steps over. Without a closing '!' the rest is
        // kept as plain text.
        const size_t close = raw.find('!', i + 2);
        if (close != std::string::npos) i = close;
      }
    } else if (raw[i] == '%' && i + 1 < raw.size() && raw[i + 1] == '0') {
      ++i;  // %0: the end of the message, no line break
    } else {
      t += raw[i];
    }
  }
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
  std::string out = "error " + std::to_string(error);
  if (!t.empty()) out += ": " + t;
  return out;
}

uint32_t ansi_code_page() { return GetACP(); }

std::string current_directory() {
  char buf[MAX_PATH + 1];
  const DWORD n = GetCurrentDirectoryA(sizeof buf, buf);
  // When the buffer is too small the call returns the size it needs, which is not below sizeof
  // buf, so a cut path is never returned.
  return n > 0 && n < sizeof buf ? ansi_to_utf8(buf) : "";
}

static std::string program_directory_ansi() {
  char buf[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  // A path that does not fit is cut and the buffer's size is returned, so n >= sizeof buf means
  // the path is incomplete.
  if (n == 0 || n >= sizeof buf) return "";
  std::string p(buf, n);
  const size_t slash = p.find_last_of("\\/");
  return slash == std::string::npos ? "" : p.substr(0, slash + 1);
}

std::string program_directory() { return program_directory_ansi(); }

// An empty dir gives the bare name, which the system then resolves against the current folder.
std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '\\' || dir.back() == '/') return dir + name;
  return dir + "\\" + name;
}

// Goes through UTF-16, asking for the length before each conversion. Lengths are passed
// explicitly, so no terminator gets into the result. If the first step fails, the text comes back
// as it was given.
std::string ansi_to_utf8(const std::string& text) {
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
  // RTLD_NOW makes unresolved functions fail here, where the error can be reported, instead of at
  // a later call.
  lib.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib.handle) lib.error = dlerror();
  return lib;
}

void* find_symbol(const Library& lib, const char* name) {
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
  // readlink writes no terminator, so the string is built from the returned count. A system
  // without /proc/self/exe gives "".
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string p(buf, n);
  return p.substr(0, p.find_last_of('/') + 1);
}

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string ansi_to_utf8(const std::string& text) {
  // The libraries' texts are Windows-1251 on every system.
  return selvat::tools::cp1251_to_utf8(text);
}


#endif

// The tools' shared output: a console gets characters, a pipe or a file UTF-8.
void write_out(const std::string& utf8) { selvat::console::out(utf8); }

}  // namespace slvcheck
