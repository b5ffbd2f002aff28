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
//   slvutil -h | --help | /?
//
// --answer TEXT types TEXT into the dialog's file-name box and presses OK (an empty TEXT
// presses OK as the box is); cancel presses Cancel; without it the dialog waits for a user.
// --shot saves a picture of the dialog. Exit status: 0 for the result 1, 1 for 0, 2 for a
// command line slvutil does not take (one line naming what is wrong, then the usage; checked
// before any export is called).
//
// For the exports that write nothing (vf2fpw, exec, close) the second line says what the call
// did; when a call gives 0, a line on stderr says why, from what the library asked of the
// system on the way (import_watch.h). Output goes through support-tools/console: a console gets
// characters, a pipe or a file UTF-8.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console_out.h"
#include "dialog_driver.h"
#include "import_watch.h"

namespace {

using slvutil::clear_import_notes;
using slvutil::ImportNotes;
using slvutil::import_notes;
using slvutil::system_error;
using slvutil::watch_imports;

HMODULE g_lib = nullptr;

template <typename F>
F bind(const char* name) {
  F f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(g_lib, name)));
  if (!f) {
    selvat::console::err(selvat::console::format("slvutil: Selvat.dll has no export %s\n", name));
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

void out(const std::string& s) { selvat::console::out(s + "\n"); }
void why(const std::string& s) { selvat::console::err("slvutil: " + s + "\n"); }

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

const char kUsage[] =
    "usage: slvutil short PATH | long PATH | vf2fpw FILE | exec PROGRAM [ARGS [DIR]] |\n"
    "       close CAPTION | mac [N] | guid | templates |\n"
    "       open|save FILTER [DIR [TITLE]] [--answer TEXT|cancel] [--shot FILE.bmp] |\n"
    "       dir [DIR [TITLE]] [--answer TEXT|cancel] [--shot FILE.bmp]\n"
    "       slvutil -h | --help | /?\n"
    "Calls the export of Selvat.dll (the one beside slvutil) and prints its result, then what it\n"
    "wrote. Exit status: 0 the result 1, 1 the result 0 (why on stderr), 2 a command line slvutil\n"
    "does not take or Selvat.dll that does not load (nothing is called then).\n";

// A wrong command line: the line naming what is wrong, then the usage.
int usage(const std::string& reason) {
  why(reason);
  selvat::console::err(kUsage);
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
      why(selvat::console::format("no template %d of language 0x0419", id));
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
    if (args[i].compare(0, 2, "--") == 0 && args[i] != "--answer" && args[i] != "--shot")
      return usage("unknown option " + utf8(args[i].c_str()));
    if ((args[i] == "--answer" || args[i] == "--shot") && i + 1 >= args.size())
      return usage(args[i] == "--answer" ? "--answer needs TEXT or cancel" : "--shot needs FILE.bmp");
    if (args[i] == "--answer" || args[i] == "--shot") {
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
  if (!driver.shot.empty() && !driven) return usage("--shot needs --answer (the picture is taken before the answer)");
  const bool folder = kind == "dir";
  if (!folder && args.empty()) return usage(kind + " needs FILTER");
  const size_t most = folder ? 2 : 3;
  if (args.size() > most)
    return usage(kind + ": what is " + utf8(args[most].c_str()) + "? (" + (folder ? "[DIR [TITLE]]" : "FILTER [DIR [TITLE]]") + ")");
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
      why(selvat::console::format("dialog \"%s\" found after %lu ms%s", utf8(driver.caption.c_str()).c_str(),
                                  driver.found_ms,
                                  driver.shot.empty() ? "" : driver.shot_saved ? ", picture saved" : ", no picture"));
    else
      why("no dialog showed");
  }
  return report(r, utf8(result));
}

// ---- what a call did, and why it gave 0 ----------------------------------------------------

// The first byte of a file, read without writing: "30", or empty with the error in *error.
std::string first_byte(const char* path, DWORD* error) {
  const HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return "";
  }
  unsigned char b = 0;
  DWORD n = 0;
  const BOOL ok = ReadFile(f, &b, 1, &n, nullptr);
  *error = ok ? 0 : GetLastError();
  CloseHandle(f);
  if (!ok) return "";
  if (n == 0) return "none (the file is empty)";
  return hex(&b, 1, "");
}

int vf2fpw(const char* path) {
  DWORD before_error = 0, after_error = 0;
  const std::string before = first_byte(path, &before_error);
  const int r = bind<int(__cdecl*)(const char*)>("VF2FPW")(path);
  const std::string after = first_byte(path, &after_error);
  const std::string name = utf8(path);
  if (before.empty()) {
    out(std::to_string(r));
    out("byte 0: unreadable");
    if (!r) why(name + ": " + system_error(before_error, name));
    return r == 1 ? 0 : 1;
  }
  out(std::to_string(r));
  out("byte 0: " + before + (after == before && !r ? ", unchanged" : " -> " + (after.empty() ? "unreadable" : after)));
  if (!r) {
    // The export does not say which of its steps failed: open for writing, or the lock of
    // byte 0. Both are tried again here, and nothing is written.
    const HANDLE f = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
      const DWORD e = GetLastError();
      why(name + " cannot be opened for writing: " + system_error(e, name));
    } else {
      if (!LockFile(f, 0, 0, 1, 0)) {
        why(name + ": byte 0 is locked by another process");
      } else {
        UnlockFile(f, 0, 0, 1, 0);
        why(name + ": the write of byte 0 failed");
      }
      CloseHandle(f);
    }
  }
  return r == 1 ? 0 : 1;
}

int exec(const char* program, const char* args, const char* dir) {
  clear_import_notes();
  const int r = bind<int(__cdecl*)(const char*, const char*, const char*)>("ShellExec")(program, args, dir);
  const ImportNotes n = import_notes();
  out(std::to_string(r));
  if (n.exit_known) out("exit code " + std::to_string(n.exit_code));
  else if (n.create_ok) out("started, exit code unknown");
  else out("not started");
  if (r) return 0;
  std::string reason;
  if (*dir && n.entered_called && !n.entered_ok)
    why("folder " + utf8(dir) + " cannot be entered (" + system_error(n.entered_error, utf8(dir)) +
        "), the program was looked for in the current folder");
  if (n.exit_known) {
    reason += utf8(n.application.c_str()) + " ended with exit code " + std::to_string(n.exit_code);
  } else if (n.create_called && !n.create_ok) {
    reason += "the system did not start " + utf8(n.application.c_str()) + ": " +
              system_error(n.create_error, utf8(n.application.c_str()));
  } else if (n.create_called) {
    reason += utf8(n.application.c_str()) + " was started, its end not seen";
  } else if (!n.looked_at.empty()) {
    std::string names;
    for (size_t i = 0; i < n.looked_at.size(); ++i)
      names += (i == 0 ? "" : i + 1 == n.looked_at.size() ? " or " : ", ") + utf8(n.looked_at[i].c_str());
    reason += "not found: no file " + names + " in " + utf8(n.looked_in.c_str());
  } else {
    reason += "not found: no program named";
  }
  why(reason);
  return 1;
}

int close_window(const char* caption) {
  clear_import_notes();
  const int r = bind<int(__cdecl*)(const char*)>("DestroyWin")(caption);
  const ImportNotes n = import_notes();
  out(std::to_string(r));
  out(r ? "WM_CLOSE sent" : "no window");
  if (!r)
    why(!n.find_called ? std::string("an empty caption names no window (none was looked for)")
                       : "no top-level window has the caption \"" + utf8(caption) + "\"");
  return r == 1 ? 0 : 1;
}

// short and long: the result and the buffer; on 0 why the system gave no form.
int path_name(bool to_long, const char* path) {
  clear_import_notes();
  char buf[260] = "";
  int r;
  if (to_long) {
    r = bind<int(__cdecl*)(const char*, char*)>("ToLongName")(path, buf);
  } else {
    std::snprintf(buf, sizeof buf, "%s", path);
    r = bind<int(__cdecl*)(char*)>("ToShortName")(buf);
  }
  const ImportNotes n = import_notes();
  out(std::to_string(r));
  out(utf8(buf));
  if (!r) {
    const char* call = to_long ? "GetLongPathNameA" : "GetShortPathNameA";
    if (!n.path_called)
      why(std::string(call) + " was not asked");
    else if (n.path_length == 0)
      why(std::string(call) + ": " + system_error(n.path_error, utf8(path)));
    else
      why(std::string(call) + ": the form needs " + std::to_string(n.path_length) +
          " characters, more than the 259 of the buffer");
  }
  return r == 1 ? 0 : 1;
}

// A 32-bit signed decimal number, the whole text; false for anything else.
bool whole_int(const std::string& text, int* value) {
  size_t i = text.size() > 1 && text[0] == '-' ? 1 : 0;
  if (i == text.size() || text.find_first_not_of("0123456789", i) != std::string::npos) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > 2147483648LL) return false;
  }
  if (text[0] == '-') v = -v;
  if (v > 2147483647LL) return false;
  *value = int(v);
  return true;
}

// What is wrong with the operands of a known command; "" when they are right.
std::string operand_fault(const std::string& cmd, const std::vector<std::string>& args) {
  auto extra = [&](size_t at, const char* takes) {
    return cmd + ": what is " + utf8(args[at].c_str()) + "? (" + takes + ")";
  };
  if (cmd == "short" || cmd == "long" || cmd == "vf2fpw" || cmd == "close") {
    const char* operand = cmd == "vf2fpw" ? "FILE" : cmd == "close" ? "CAPTION" : "PATH";
    if (args.empty()) return cmd + " needs " + operand;
    if (args.size() > 1) return extra(1, (std::string("one ") + operand + ", quoted when it has spaces").c_str());
  } else if (cmd == "exec") {
    if (args.empty()) return "exec needs PROGRAM";
    if (args.size() > 3) return extra(3, "PROGRAM [ARGS [DIR]], ARGS quoted when it has spaces");
  } else if (cmd == "mac") {
    if (args.size() > 1) return extra(1, "at most one adapter number");
    int adapter = 0;
    if (args.size() == 1 && !whole_int(args[0], &adapter))
      return "mac " + utf8(args[0].c_str()) + ": the adapter is a number (0 the first with an address, 1 and up one of the list)";
  } else if (cmd == "guid" || cmd == "templates") {
    if (!args.empty()) return extra(0, (cmd + " takes nothing").c_str());
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage("no command given");
  const std::string cmd = argv[1];
  if (cmd == "-h" || cmd == "--help" || cmd == "/?") {
    selvat::console::out(kUsage);
    return 0;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  auto arg = [&](size_t i) { return args.size() > i ? args[i].c_str() : ""; };
  // The command line first: nothing is loaded for one that cannot be run.
  const bool known = cmd == "short" || cmd == "long" || cmd == "vf2fpw" || cmd == "close" || cmd == "exec" ||
                     cmd == "mac" || cmd == "guid" || cmd == "templates" || cmd == "open" || cmd == "save" ||
                     cmd == "dir";
  if (!known) return usage("unknown command " + utf8(cmd.c_str()));
  const std::string fault = operand_fault(cmd, args);
  if (!fault.empty()) return usage(fault);
  int adapter = 0;
  if (cmd == "mac" && args.size() == 1) whole_int(args[0], &adapter);

  g_lib = LoadLibraryA("Selvat.dll");
  if (!g_lib) {
    why("Selvat.dll does not load (" + system_error(GetLastError(), "Selvat.dll") + ")");
    return 2;
  }
  std::string missing;
  if (!watch_imports(g_lib, &missing)) why("the reasons of a 0 are not seen: Selvat.dll does not import " + missing);
  if (cmd == "short" || cmd == "long") return path_name(cmd == "long", arg(0));
  if (cmd == "vf2fpw") return vf2fpw(arg(0));
  if (cmd == "exec") return exec(arg(0), arg(1), arg(2));
  if (cmd == "close") return close_window(arg(0));
  if (cmd == "mac") {
    unsigned char buf[8] = {};
    const int r = bind<int(__cdecl*)(unsigned char*, int)>("GetMACAddress")(buf, adapter);
    return report(r, hex(buf, 6, "-") + " (" + hex(buf, 8, " ") + ")");
  }
  if (cmd == "guid") {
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
  return templates();
}
