// ShellExec of Selvat.dll against the plain system calls it stands for (CreateProcessA and a
// wait): a program that does nothing but count its start, started and waited for N times a
// round by each side. The rounds pair the two the shared way (bench/paired.h): the order turns
// each round, one ratio per pair (ours over CreateProcessA+wait: below 1, ours is faster), and
// each side's count of starts that really ran is compared in every round.
//   shellexec_bench.exe [N] [ROUNDS]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "paired.h"

namespace {

double seconds() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return double(c.QuadPart) / double(f.QuadPart);
}

// The starts counted in a file: its size, the file removed for the next round.
long take_count(const std::string& file) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  const long n = GetFileAttributesExA(file.c_str(), GetFileExInfoStandard, &a) ? long(a.nFileSizeLow) : 0;
  DeleteFileA(file.c_str());
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 30;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  if (n <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: shellexec_bench.exe [N] [ROUNDS]\n");
    return 2;
  }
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
  // The count files in the temporary folder under this process's number: runs side by side
  // (another Wine prefix on the same build) do not count each other's starts.
  char temp[MAX_PATH] = "";
  GetTempPathA(sizeof temp, temp);
  const std::string counts = std::string(temp) + "shellexec_bench." + std::to_string(GetCurrentProcessId());
  const std::string ours_count = counts + ".ours", peer_count = counts + ".peer";
  take_count(ours_count);
  take_count(peer_count);
  const std::string ours_arg = "\"" + ours_count + "\"";

  auto ours = [&] {
    selvat::bench::Run r;
    const double t = seconds();
    int started = 0;
    for (int i = 0; i < n; ++i) started += shell_exec("bench_noop", ours_arg.c_str(), dir.c_str()) == 1;
    r.seconds = seconds() - t;
    r.ok = started == n;
    r.result = std::to_string(take_count(ours_count)) + " starts ran";
    return r;
  };
  auto peer = [&] {
    selvat::bench::Run r;
    const double t = seconds();
    int started = 0;
    for (int i = 0; i < n; ++i) {
      STARTUPINFOA si = {};
      si.cb = sizeof si;
      PROCESS_INFORMATION pi;
      std::string line = "bench_noop \"" + peer_count + "\"";
      if (!CreateProcessA(child.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        continue;
      WaitForSingleObject(pi.hProcess, INFINITE);
      DWORD code = 1;
      GetExitCodeProcess(pi.hProcess, &code);
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
      started += code == 0;
    }
    r.seconds = seconds() - t;
    r.ok = started == n;
    r.result = std::to_string(take_count(peer_count)) + " starts ran";
    return r;
  };

  selvat::bench::Pairs pairs(false);
  for (int round = 0; round < rounds; ++round) selvat::bench::run_pair(round, pairs, ours, peer);
  std::printf("%d starts a round, %d rounds, the order turning: ShellExec %.2f ms, "
              "CreateProcessA+wait %.2f ms per start (medians)\n",
              n, rounds, pairs.median_ours() * 1000 / n, pairs.median_peer() * 1000 / n);
  std::printf("ShellExec / CreateProcessA+wait, per pair: %s (below 1: ShellExec is faster)\n",
              pairs.ratio_text().c_str());
  std::printf("starts counted: %s\n", pairs.agreement_text().c_str());
  return pairs.agree() ? 0 : 1;
}
