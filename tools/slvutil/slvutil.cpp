// slvutil: calls an export of Selvat.dll (the one beside this program) by name, as the host
// does, and prints its result (1 or 0) and then what it wrote, in UTF-8.
//
//   slvutil short PATH
//   slvutil long PATH
//   slvutil vf2fpw FILE
//   slvutil exec PROGRAM [ARGS [DIR]]
//   slvutil close CAPTION
//   slvutil mac [N]
//   slvutil guid
//   slvutil open FILTER [DIR [TITLE]] [--answer TEXT|cancel] [--shot FILE.bmp]
//   slvutil save FILTER [DIR [TITLE]] [--answer TEXT|cancel] [--shot FILE.bmp]
//   slvutil dir [DIR [TITLE]] [--answer TEXT|cancel] [--shot FILE.bmp]
//   slvutil templates
//
// --answer TEXT types TEXT into the dialog's file-name box and presses OK (an empty TEXT
// presses OK as the box is); cancel presses Cancel; without it the dialog waits for a user.
// --shot saves a picture of the dialog. Exit status: 0 for the result 1, 1 for 0, 2 for a
// command that cannot be run.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dialog_driver.h"

namespace {

HMODULE g_lib = nullptr;

template <typename F>
F bind(const char* name) {
  F f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(g_lib, name)));
  if (!f) {
    std::fprintf(stderr, "slvutil: Selvat.dll has no export %s\n", name);
    std::exit(2);
  }
  return f;
}

// Windows-1251 text (the library's and the command line's) as UTF-8.
std::string utf8(const std::wstring& w) {
  if (w.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), &s[0], n, nullptr, nullptr);
  return s;
}
std::string utf8(const char* ansi) {
  const int n = MultiByteToWideChar(1251, 0, ansi, -1, nullptr, 0);
  std::wstring w(size_t(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(1251, 0, ansi, -1, &w[0], n);
  w.resize(std::wcslen(w.c_str()));
  return utf8(w);
}

void out(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fwrite("\n", 1, 1, stdout);
}

int report(int result, const std::string& text) {
  out(std::to_string(result));
  out(text);
  return result == 1 ? 0 : 1;
}

std::string hex(const unsigned char* p, size_t n, const char* sep) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    if (i && *sep) s += sep;
    s += b;
  }
  return s;
}

int usage() {
  std::fputs(
      "usage: slvutil short PATH | long PATH | vf2fpw FILE | exec PROGRAM [ARGS [DIR]] |\n"
      "       close CAPTION | mac [N] | guid | templates |\n"
      "       open|save FILTER [DIR [TITLE]] [--answer TEXT|cancel] [--shot FILE.bmp] |\n"
      "       dir [DIR [TITLE]] [--answer TEXT|cancel] [--shot FILE.bmp]\n",
      stderr);
  return 2;
}

// ---- templates ----------------------------------------------------------------------------

struct Reader {
  const unsigned char* p;
  const unsigned char* base;
  template <typename T>
  T get() {
    T v;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
  }
  std::wstring text() {
    std::wstring s;
    for (wchar_t c; (c = get<wchar_t>()) != 0;) s += c;
    return s;
  }
  std::wstring name() {
    const unsigned char* at = p;
    if (get<WORD>() == 0xFFFF) return L"#" + std::to_wstring(get<WORD>());
    p = at;
    return text();
  }
};

int templates() {
  for (int id : {1536, 1537}) {
    HRSRC res = FindResourceExA(g_lib, MAKEINTRESOURCEA(5), MAKEINTRESOURCEA(id),
                                MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT));
    if (!res) {
      std::fprintf(stderr, "slvutil: no template %d of language 0x0419\n", id);
      return 1;
    }
    const auto* base = static_cast<const unsigned char*>(LockResource(LoadResource(g_lib, res)));
    Reader r{base, base};
    r.get<WORD>();
    if (r.get<WORD>() != 0xFFFF) return 1;
    r.get<DWORD>();
    const DWORD ex = r.get<DWORD>(), style = r.get<DWORD>();
    const WORD count = r.get<WORD>();
    const short x = r.get<short>(), y = r.get<short>(), cx = r.get<short>(), cy = r.get<short>();
    r.name();
    r.name();
    const std::wstring caption = r.text();
    const WORD points = r.get<WORD>(), weight = r.get<WORD>();
    const BYTE italic = r.get<BYTE>(), charset = r.get<BYTE>();
    const std::wstring face = r.text();
    char line[256];
    std::snprintf(line, sizeof line, "%d \"%s\" %d,%d,%d,%d style %08lX exstyle %08lX font %d \"%s\" %d/%d/%d",
                  id, utf8(caption).c_str(), x, y, cx, cy, style, ex, points, utf8(face).c_str(), weight,
                  italic, charset);
    out(line);
    for (WORD i = 0; i < count; ++i) {
      while ((r.p - base) % 4) ++r.p;
      r.get<DWORD>();
      const DWORD cex = r.get<DWORD>(), cstyle = r.get<DWORD>();
      const short a = r.get<short>(), b = r.get<short>(), c = r.get<short>(), d = r.get<short>();
      const int32_t cid = r.get<int32_t>();
      const std::wstring cls = r.name(), text = r.name();
      r.p += r.get<WORD>();
      std::string quoted = "\"" + utf8(text) + "\"";
      quoted.append(text.size() + 2 < 18 ? 18 - text.size() - 2 : 0, ' ');  // by characters
      std::snprintf(line, sizeof line, "  %5ld %-8s %s %3d,%3d,%3d,%3d style %08lX exstyle %08lX", long(cid),
                    utf8(cls).c_str(), quoted.c_str(), a, b, c, d, cstyle, cex);
      out(line);
    }
  }
  return 0;
}

// ---- dialogs ------------------------------------------------------------------------------

int dialog(const std::string& kind, std::vector<std::string> args) {
  slvutil::DialogDriver driver;
  bool driven = false;
  for (size_t i = 0; i < args.size();) {
    if ((args[i] == "--answer" || args[i] == "--shot") && i + 1 < args.size()) {
      if (args[i] == "--answer") {
        driven = true;
        if (args[i + 1] == "cancel")
          driver.cancel = true;
        else
          driver.answer = args[i + 1];
      } else {
        driver.shot = args[i + 1];
      }
      args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
    } else {
      ++i;
    }
  }
  if (!driver.shot.empty() && !driven) return usage();
  const bool folder = kind == "dir";
  if ((!folder && (args.empty() || args.size() > 3)) || (folder && args.size() > 2)) return usage();
  const size_t at = folder ? 0 : 1;
  const char* filter = folder ? nullptr : args[0].c_str();
  const char* dir = args.size() > at ? args[at].c_str() : "";
  const char* title = args.size() > at + 1 ? args[at + 1].c_str() : "";
  char result[260];
  if (driven && !driver.start()) return 2;
  int r;
  if (kind == "open")
    r = bind<int(__cdecl*)(const char*, const char*, const char*, char*)>("SlvGetOpenFile")(filter, dir, title, result);
  else if (kind == "save")
    r = bind<int(__cdecl*)(const char*, const char*, const char*, char*)>("SlvGetSaveFile")(filter, dir, title, result);
  else
    r = bind<int(__cdecl*)(const char*, const char*, char*)>("SlvGetDir")(dir, title, result);
  if (driven) {
    driver.join();
    if (driver.found)
      std::fprintf(stderr, "slvutil: dialog \"%s\" found after %lu ms%s\n", utf8(driver.caption.c_str()).c_str(),
                   driver.found_ms, driver.shot.empty() ? "" : driver.shot_saved ? ", picture saved" : ", no picture");
    else
      std::fprintf(stderr, "slvutil: no dialog showed\n");
  }
  return report(r, utf8(result));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  g_lib = LoadLibraryA("Selvat.dll");
  if (!g_lib) {
    std::fprintf(stderr, "slvutil: Selvat.dll does not load (error %lu)\n", GetLastError());
    return 2;
  }
  const std::string cmd = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  auto arg = [&](size_t i) { return args.size() > i ? args[i].c_str() : ""; };
  if (cmd == "short" && args.size() == 1) {
    char buf[260];
    std::snprintf(buf, sizeof buf, "%s", arg(0));
    const int r = bind<int(__cdecl*)(char*)>("ToShortName")(buf);
    return report(r, utf8(buf));
  }
  if (cmd == "long" && args.size() == 1) {
    char buf[260] = "";
    const int r = bind<int(__cdecl*)(const char*, char*)>("ToLongName")(arg(0), buf);
    return report(r, utf8(buf));
  }
  if (cmd == "vf2fpw" && args.size() == 1)
    return report(bind<int(__cdecl*)(const char*)>("VF2FPW")(arg(0)), "");
  if (cmd == "exec" && !args.empty() && args.size() <= 3)
    return report(bind<int(__cdecl*)(const char*, const char*, const char*)>("ShellExec")(arg(0), arg(1), arg(2)), "");
  if (cmd == "close" && args.size() == 1)
    return report(bind<int(__cdecl*)(const char*)>("DestroyWin")(arg(0)), "");
  if (cmd == "mac" && args.size() <= 1) {
    unsigned char buf[8] = {};
    const int r = bind<int(__cdecl*)(unsigned char*, int)>("GetMACAddress")(buf, std::atoi(arg(0)));
    return report(r, hex(buf, 6, "-") + " (" + hex(buf, 8, " ") + ")");
  }
  if (cmd == "guid" && args.empty()) {
    unsigned char g[16] = {};
    const int r = bind<int(__cdecl*)(unsigned char*)>("GetGUID")(g);
    GUID guid;
    std::memcpy(&guid, g, sizeof guid);
    char text[40];
    std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%s-%s}", guid.Data1, guid.Data2, guid.Data3,
                  hex(guid.Data4, 2, "").c_str(), hex(guid.Data4 + 2, 6, "").c_str());
    return report(r, text);
  }
  if (cmd == "open" || cmd == "save" || cmd == "dir") return dialog(cmd, args);
  if (cmd == "templates" && args.empty()) return templates();
  return usage();
}
