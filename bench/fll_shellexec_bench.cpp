// ShellExec of selvat.fll (loaded and bound as the host does, through the harness) against a
// plain CreateProcessA and wait, starting the same trivial program in the same run; rounds
// alternate so that both see the same machine.
//   fll_shellexec_bench [STARTS [ROUNDS]]      (Windows; beside selvat.fll and bench_noop.exe)
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "harness.h"

namespace {

std::string Folder() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string p(path, n);
  return p.substr(0, p.find_last_of("\\/") + 1);
}

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int starts = argc > 1 ? std::atoi(argv[1]) : 50;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string dir = Folder().substr(0, Folder().size() - 1);
  const std::string program = Folder() + "bench_noop.exe";
  std::ostringstream log;
  selvat::harness::Harness h(log);
  std::string why;
  if (!h.load(Folder() + "selvat.fll", &why) || !h.bind(&why)) {
    std::fprintf(stderr, "selvat.fll: %s\n", why.c_str());
    return 2;
  }
  auto shell_exec = [&]() {
    selvat::CallRecord r =
        h.call("ShellExec", {h.host.text(program), h.host.text(""), h.host.text(dir)});
    h.host.releaseArguments();
    return r.ok() && r.result.logical;
  };
  auto create_process = [&]() {
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    std::string line = program;
    if (!CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                        dir.c_str(), &si, &pi))
      return false;
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return code == 0;
  };
  if (!shell_exec() || !create_process()) {   // warm-up, and proof that both start it
    std::fprintf(stderr, "the program did not run\n");
    return 1;
  }
  double a = 0, b = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < starts; ++i)
      if (!shell_exec()) return 1;
    a += Seconds(t0);
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < starts; ++i)
      if (!create_process()) return 1;
    b += Seconds(t0);
  }
  const double n = static_cast<double>(starts) * rounds;
  std::printf("ShellExec:            %.2f ms a start (%d starts)\n", 1000 * a / n, starts * rounds);
  std::printf("CreateProcessA+wait:  %.2f ms a start\n", 1000 * b / n);
  std::printf("ratio:                %.3f\n", a / b);
  return 0;
}
