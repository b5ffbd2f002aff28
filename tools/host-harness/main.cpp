// host-harness: plays the FoxPro run time for selvat.fll (README.md).

#include "harness.h"

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// Printed to stdout for -h or --help, and the harness then exits with status 0 before a library is
// loaded.
const char kUsage[] =
    "usage: host-harness [LIBRARY | --builtin | --standalone] [-s SCRIPT]... [-e LINE]... [NAME ARG...]\n"
    "  LIBRARY    the library to load (default: selvat.fll beside the harness)\n"
    "  --builtin  use the library linked into the harness (through DispatchAPI) instead of loading one\n"
    "  --standalone  the linked-in handlers through the stand-alone bridge, no DispatchAPI\n"
    "  -s SCRIPT  run a script file\n"
    "  -e LINE    run one script line\n"
    "  NAME ARG.. call one function\n"
    "arguments: \"text\" (escapes \\0 \\n \\t \\xHH), x:HEX, fill:N:HH, 123 (integer), 3.9 (number),\n"
    "  n:5 (number), .T. .F. (logical), @name (variable or memo field of a script)\n";

// The folder part is cut after the last separator and kept with it, so the library is looked for
// beside the program, not in the current directory.
std::string DefaultLibrary(const char* argv0) {
#if defined(_WIN32)
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  // GetModuleFileNameA returns the buffer size when the path was cut short, so n == sizeof path
  // counts as a failure and argv[0] is used instead.
  std::string p = (n > 0 && n < sizeof path) ? std::string(path, n) : std::string(argv0);
  const size_t slash = p.find_last_of("\\/");
  return (slash == std::string::npos ? std::string() : p.substr(0, slash + 1)) + "selvat.fll";
#else
  std::string p = argv0;
  const size_t slash = p.find_last_of('/');
  // dlopen searches the system's library directories for a name without a slash; the "./" makes it
  // a path.
  return (slash == std::string::npos ? std::string("./") : p.substr(0, slash + 1)) +
         "libselvat_fll.so";
#endif
}

}  // namespace

int main(int argc, char** argv) {
  using selvat::harness::Harness;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string library;
  bool builtin = false, standalone = false;
  size_t i = 0;
  // Only the first argument can choose the library, so --builtin or --standalone further on is
  // treated as part of a call. A first argument is taken for a library file only if it has a dot
  // or a slash in it: selvat.fll is one, while a bare word is a function name.
  if (i < args.size() && args[i] == "--builtin") {
    builtin = true;
    ++i;
  } else if (i < args.size() && args[i] == "--standalone") {
    // Setting builtin as well keeps the default library from being filled in below.
    builtin = standalone = true;
    ++i;
  } else if (i < args.size() && args[i] != "-s" && args[i] != "-e" &&
             (args[i].find('.') != std::string::npos || args[i].find('/') != std::string::npos ||
              args[i].find('\\') != std::string::npos)) {
    library = args[i++];
  }
  if (i < args.size() && (args[i] == "-h" || args[i] == "--help")) {
    std::cout << kUsage;
    return 0;
  }
  if (library.empty() && !builtin) library = DefaultLibrary(argv[0]);

  Harness h(std::cout);
  std::string why;
  // standalone is tested first because builtin is true in that mode too.
  if (standalone) {
    h.useStandalone();
  } else if (builtin) {
    h.useEntry([](int32_t request, void* data) -> int32_t { return selvat::Dispatch(request, data); });
  } else if (!h.load(library, &why)) {
    std::cerr << library << ": " << why << "\n";
    return 2;
  }
  // Binding needs the entry point chosen above, and the function count printed next is read from
  // the table after it.
  if (!h.bind(&why)) {
    std::cerr << "bind: " << why << "\n";
    return 2;
  }
  std::cout << "bound " << (standalone ? std::string("(stand-alone)") : builtin ? std::string("(built in)") : library) << ": "
            << h.table()->count << " functions\n";
  // Scripts and single lines run on the same Harness in the order they were given.
  for (; i < args.size(); ++i) {
    if (args[i] == "-s" && i + 1 < args.size()) {
      // Binary mode hands the script's bytes over unchanged, line ends included. A script that
      // cannot be opened ends the run with status 2, and the arguments after it are not run.
      std::ifstream in(args[++i], std::ios::binary);
      if (!in) {
        std::cerr << args[i] << ": cannot open\n";
        return 2;
      }
      h.runScript(in, args[i]);
    } else if (args[i] == "-e" && i + 1 < args.size()) {
      h.runLine(args[++i]);
    } else {
      // The rest of the command line is one call, name first, so a call can only come last; a -s
      // or -e after the name is an argument of the function.
      h.runCall(std::vector<std::string>(args.begin() + static_cast<long>(i), args.end()));
      break;
    }
  }
  h.unload();
  const int failures = h.failures();
  if (failures) std::cout << failures << " failure(s)\n";
  // The cap keeps the count within an exit status: many systems keep only its low 8 bits, where
  // 256 failures would read as 0, that is, as success.
  return failures > 100 ? 100 : failures;
}
