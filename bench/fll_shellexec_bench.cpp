// ShellExec of selvat.fll (loaded and bound as the host does, through the harness) against a
// plain CreateProcessA and wait, starting the same trivial program, which counts its starts.
// The rounds pair the two the shared way (bench/paired.h): the order turns each round, one
// ratio per pair (ours over CreateProcessA+wait: below 1, ours is faster), and each side's
// count of starts that really ran is compared in every round.
//   fll_shellexec_bench [STARTS [ROUNDS]]      (Windows; beside selvat.fll and bench_noop.exe)
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "harness.h"
#include "paired.h"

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

// The starts counted in a file: its size, the file removed for the next round.
long TakeCount(const std::string& file) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  const long n = GetFileAttributesExA(file.c_str(), GetFileExInfoStandard, &a) ? long(a.nFileSizeLow) : 0;
  DeleteFileA(file.c_str());
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int starts = argc > 1 ? std::atoi(argv[1]) : 50;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  if (starts <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: fll_shellexec_bench [STARTS [ROUNDS]]\n");
    return 2;
  }
  const std::string dir = Folder().substr(0, Folder().size() - 1);
  const std::string program = Folder() + "bench_noop.exe";
  // The count files in the temporary folder under this process's number: runs side by side
  // (another Wine prefix on the same build) do not count each other's starts.
  char temp[MAX_PATH] = "";
  GetTempPathA(sizeof temp, temp);
  const std::string counts = std::string(temp) + "fll_shellexec_bench." + std::to_string(GetCurrentProcessId());
  const std::string ours_count = counts + ".ours";
  const std::string peer_count = counts + ".peer";
  std::ostringstream log;
  selvat::harness::Harness h(log);
  std::string why;
  if (!h.load(Folder() + "selvat.fll", &why) || !h.bind(&why)) {
    std::fprintf(stderr, "selvat.fll: %s\n", why.c_str());
    return 2;
  }
  auto shell_exec = [&](const std::string& count_file) {
    selvat::CallRecord r = h.call(
        "ShellExec", {h.host.text(program), h.host.text("\"" + count_file + "\""), h.host.text(dir)});
    h.host.releaseArguments();
    return r.ok() && r.result.logical;
  };
  auto create_process = [&](const std::string& count_file) {
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    std::string line = "\"" + program + "\" \"" + count_file + "\"";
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
  TakeCount(ours_count);
  TakeCount(peer_count);
  // Warm-up, and proof that both start it.
  if (!shell_exec(ours_count) || !create_process(peer_count) || TakeCount(ours_count) != 1 ||
      TakeCount(peer_count) != 1) {
    std::fprintf(stderr, "the program did not run\n");
    return 1;
  }
  auto side = [&](bool ours) {
    selvat::bench::Run r;
    const std::string& file = ours ? ours_count : peer_count;
    int ran = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < starts; ++i) ran += ours ? shell_exec(file) : create_process(file);
    r.seconds = Seconds(t0);
    r.ok = ran == starts;
    r.result = std::to_string(TakeCount(file)) + " starts ran";
    return r;
  };
  selvat::bench::Pairs pairs(false);
  for (int round = 0; round < rounds; ++round)
    selvat::bench::run_pair(round, pairs, [&] { return side(true); }, [&] { return side(false); });
  std::printf("%d starts a round, %d rounds, the order turning\n", starts, rounds);
  std::printf("ShellExec:            %.2f ms a start (median)\n", 1000 * pairs.median_ours() / starts);
  std::printf("CreateProcessA+wait:  %.2f ms a start (median)\n", 1000 * pairs.median_peer() / starts);
  std::printf("ratio, per pair:      %s (ShellExec / CreateProcessA+wait; below 1, ShellExec is faster)\n",
              pairs.ratio_text().c_str());
  std::printf("starts counted:       %s\n", pairs.agreement_text().c_str());
  return pairs.agree() ? 0 : 1;
}
