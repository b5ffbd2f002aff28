// ShellExec of Selvat.dll against the plain system calls it stands for (CreateProcessA and a
// wait): a program that does nothing, started and waited for N times each, in alternating
// rounds so that both see the same machine. Prints the time per start of each and their ratio.
//   shellexec_bench.exe [N] [ROUNDS]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

double seconds() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return double(c.QuadPart) / double(f.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 30;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, sizeof exe);
  std::string dir = exe;
  dir.resize(dir.rfind('\\'));
  HMODULE lib = LoadLibraryA("Selvat.dll");
  auto shell_exec = reinterpret_cast<int(__cdecl*)(const char*, const char*, const char*)>(
      reinterpret_cast<void*>(GetProcAddress(lib, "ShellExec")));
  if (!shell_exec) {
    std::fprintf(stderr, "Selvat.dll with ShellExec not found\n");
    return 2;
  }
  const std::string child = dir + "\\bench_noop.exe";
  double ours = 0, plain = 0;
  for (int r = 0; r < rounds; ++r) {
    double t = seconds();
    for (int i = 0; i < n; ++i)
      if (shell_exec("bench_noop", "", dir.c_str()) != 1) {
        std::fprintf(stderr, "ShellExec failed\n");
        return 1;
      }
    ours += seconds() - t;
    t = seconds();
    for (int i = 0; i < n; ++i) {
      STARTUPINFOA si = {};
      si.cb = sizeof si;
      PROCESS_INFORMATION pi;
      char line[] = "bench_noop";
      if (!CreateProcessA(child.c_str(), line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        std::fprintf(stderr, "CreateProcessA failed: %lu\n", GetLastError());
        return 1;
      }
      WaitForSingleObject(pi.hProcess, INFINITE);
      DWORD code;
      GetExitCodeProcess(pi.hProcess, &code);
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
    plain += seconds() - t;
  }
  const double total = double(n) * rounds;
  std::printf("%d starts each: ShellExec %.2f ms, CreateProcessA+wait %.2f ms per start; ratio %.3f\n",
              int(total), ours * 1000 / total, plain * 1000 / total, ours / plain);
  return 0;
}
