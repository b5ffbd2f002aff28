// host-harness: plays the FoxPro run time for selvat.fll (README.md).

#include "console_out.h"
#include "harness.h"
#include "terminal_text.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <memory>
#include <new>
#include <iostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

const char kUsage[] =
    "usage: host-harness [LIBRARY | --builtin | --standalone] [-s SCRIPT]... [-e LINE]... [NAME ARG...]\n"
    "       host-harness -h | --help | /?\n"
    "  LIBRARY    the library to load (default: selvat.fll beside the harness)\n"
    "  --builtin  use the library linked into the harness (through DispatchAPI) instead of loading one\n"
    "  --standalone  the linked-in handlers through the stand-alone bridge, no DispatchAPI\n"
    "  -s SCRIPT  run a script file\n"
    "  -e LINE    run one script line\n"
    "  NAME ARG.. call one function\n"
    "arguments: \"text\" (escapes \\0 \\n \\r \\t \\\\ \\\" \\xHH), x:HEX, fill:N:HH, fill:N:\"text\",\n"
    "  123 (integer), 3.9 or 1e20 (number), n:5 (number), .T. .F. (logical),\n"
    "  @name (variable or memo field of a script, by reference)\n"
    "script commands (one a line, # a comment; README.md explains each):\n"
    "  call NAME ARG... [=> RESULT], expect RESULT, var NAME VALUE, var NAME status N,\n"
    "  memo NAME AREA TEXT [offset S] [size N], proc NAME ... end, commands,\n"
    "  window SEL HOSTWINDOW, mouse X Y AREA HOSTWINDOW, key CODE [HOSTWINDOW], press [HOSTWINDOW],\n"
    "  realwindow, sendkeys TEXT, click X Y, pump [MS], typed, events, keydown VK, keyup VK,\n"
    "  childwindow N X Y, popup N X Y, title N, clipboard [TEXT], spawn PROGRAM ARG...,\n"
    "  bench NAME COUNT ARG..., bench-direct NAME COUNT ARG..., answer \"CAPTION\" BUTTON,\n"
    "  helpwindow, help, errormode, dialog ok [pages F T] [copies N], dialog cancel, table,\n"
    "  echo TEXT\n"
    "exit status: the number of failures (failed expectations, faults, script errors, a function\n"
    "  the library did not register; at most 100), 0 none; 2 the library does not load or bind,\n"
    "  or a command line the harness does not take\n";

std::string DefaultLibrary(const char* argv0) {
#if defined(_WIN32)
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string p = (n > 0 && n < sizeof path) ? std::string(path, n) : std::string(argv0);
  const size_t slash = p.find_last_of("\\/");
  return (slash == std::string::npos ? std::string() : p.substr(0, slash + 1)) + "selvat.fll";
#else
  std::string p = argv0;
  const size_t slash = p.find_last_of('/');
  return (slash == std::string::npos ? std::string("./") : p.substr(0, slash + 1)) +
         "libselvat_fll.so";
#endif
}

template <typename Typed>
int run(selvat::harness::Harness& h, const std::vector<std::string>& args, size_t i,
        const std::string& library, bool builtin, bool standalone, Typed typed) {
  std::string why;
  if (standalone) {
    h.useStandalone();
  } else if (builtin) {
    h.useEntry([](int32_t request, void* data) -> int32_t { return selvat::Dispatch(request, data); });
  } else if (!h.load(library, &why)) {
    std::cerr << library << ": " << why << "\n";
    return 2;
  }
  if (!h.bind(&why)) {
    std::cerr << "bind: " << why << "\n";
    return 2;
  }
  std::cout << "bound " << (standalone ? std::string("(stand-alone)") : builtin ? std::string("(built in)") : library) << ": "
            << h.table()->count << " functions\n";
  for (; i < args.size(); ++i) {
    if (args[i] == "-s") {
      std::ifstream in(args[++i], std::ios::binary);
      if (!in) {
        std::cerr << args[i] << ": cannot open\n";
        return 2;
      }
#if !defined(_WIN32)
      // A folder opens here, and reads as an empty script that passes.
      struct stat st;
      if (stat(args[i].c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::cerr << args[i] << ": is a folder, not a script\n";
        return 2;
      }
#endif
      // The script is read and its file closed first: it holds no descriptor while the
      // library opens files (a script's SHOPEN gets the number a program's would). Reading
      // stops within the first line too long for a script, which the run then reports there
      // (a file without line ends, /dev/zero, is never read whole).
      std::string text;
      size_t line = 0;
      char chunk[65536];
      while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        const size_t n = size_t(in.gcount());
        text.append(chunk, n);
        bool too_long = false;
        for (size_t k = text.size() - n; k < text.size(); ++k) {
          line = text[k] == '\n' ? 0 : line + 1;
          if (line > selvat::harness::kMaxLineBytes) too_long = true;
        }
        if (too_long) break;
      }
      in.close();
      std::istringstream script(text);
      h.runScript(script, args[i]);
    } else if (args[i] == "-e") {
      h.runLineSafely(typed(args[++i]));
    } else {
      std::vector<std::string> words;
      for (size_t k = i; k < args.size(); ++k) words.push_back(typed(args[k]));
      try {
        h.runCall(words);
      } catch (const std::bad_alloc&) {
        std::cout << "FAILED: out of memory\n";
        return 100;
      }
      break;
    }
  }
  h.unload();
  const int failures = h.failures();
  if (failures) std::cout << failures << " failure(s)\n";
  return failures > 100 ? 100 : failures;
}

}  // namespace

int main(int argc, char** argv) {
  using selvat::harness::Harness;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string library;
  bool builtin = false, standalone = false;
  size_t i = 0;
  auto is_help = [](const std::string& a) { return a == "-h" || a == "--help" || a == "/?"; };
  if (!args.empty() && is_help(args[0])) {  // before "/?" could be taken for a library's path
    std::cout << kUsage;
    return 0;
  }
  if (i < args.size() && args[i] == "--builtin") {
    builtin = true;
    ++i;
  } else if (i < args.size() && args[i] == "--standalone") {
    builtin = standalone = true;
    ++i;
  } else if (i < args.size() && args[i] != "-s" && args[i] != "-e" &&
             (args[i].find('.') != std::string::npos || args[i].find('/') != std::string::npos ||
              args[i].find('\\') != std::string::npos)) {
    library = args[i++];
  }
  if (i < args.size() && is_help(args[i])) {
    std::cout << kUsage;
    return 0;
  }
  // An option the harness does not know, where an option or a function's name belongs.
  if (i < args.size() && args[i].size() > 1 && args[i][0] == '-' && args[i] != "-s" && args[i] != "-e") {
    std::cerr << "host-harness: unknown option " << args[i] << "\n" << kUsage;
    return 2;
  }
  if (library.empty() && !builtin) library = DefaultLibrary(argv[0]);

  // Check the script operands before anything runs.
  for (size_t k = i; k < args.size() && (args[k] == "-s" || args[k] == "-e"); k += 2) {
    if (k + 1 >= args.size()) {
      std::cerr << "host-harness: " << args[k] << " needs " << (args[k] == "-s" ? "a script file" : "a script line")
                << "\n" << kUsage;
      return 2;
    }
  }

  // In a UTF-8 terminal the Windows-1251 texts are shown decoded. A native harness also reads
  // its command line as the terminal's UTF-8 and hands the library Windows-1251, as the Windows
  // run time gets its command line. A Windows console shows characters whatever its code page:
  // there the texts are decoded too and go to it as characters (support-tools/console); a pipe or a
  // file gets UTF-8 in a UTF-8 environment, the escaped form elsewhere.
  using selvat::console::Stream;
  const bool utf8 = selvat::harness::TerminalIsUtf8();
  std::unique_ptr<selvat::console::StreamBuf> outConsole, errConsole;
  std::unique_ptr<selvat::harness::Utf8TerminalBuf> shown, shownErr;
  std::streambuf* const original = std::cout.rdbuf();
  std::streambuf* const originalErr = std::cerr.rdbuf();
  if (selvat::console::is_console(Stream::kOut)) outConsole.reset(new selvat::console::StreamBuf(Stream::kOut));
  if (selvat::console::is_console(Stream::kErr)) errConsole.reset(new selvat::console::StreamBuf(Stream::kErr));
  if (utf8 || outConsole) {
    shown.reset(new selvat::harness::Utf8TerminalBuf(outConsole ? outConsole.get() : original));
    std::cout.rdbuf(shown.get());
  }
  if (errConsole) {
    shownErr.reset(new selvat::harness::Utf8TerminalBuf(errConsole.get()));
    std::cerr.rdbuf(shownErr.get());
  }
  auto typed = [utf8](const std::string& text) {
#if defined(_WIN32)
    (void)utf8;
    return text;
#else
    return utf8 ? selvat::harness::Utf8ToCp1251(text) : text;
#endif
  };

  int rc = 0;
  {
    Harness h(std::cout);
    rc = run(h, args, i, library, builtin, standalone, typed);
  }
  std::cout.flush();
  std::cerr.flush();
  std::cout.rdbuf(original);
  std::cerr.rdbuf(originalErr);
  return rc;
}
