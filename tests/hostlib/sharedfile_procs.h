// Child processes for the shared-file tests: the test program starts copies of itself with
// a child mode on the command line, and the two sides meet through marker files.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace sharedfile_test {

// Starts copies of the running executable and collects their exit codes, through CreateProcess on
// Windows and fork with exec elsewhere. A Child carries the handle or pid from spawn_self to
// wait_child, which gives it up, so a second wait returns -1. Beside that stand small file helpers
// with which one process can signal another by creating a file, and helpers for temporary paths.
struct Child {
#if defined(_WIN32)
  HANDLE process = nullptr;
#else
  pid_t pid = -1;
#endif
};

inline std::string self_path() {
#if defined(_WIN32)
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  return std::string(path, n);
#else
  char path[4096];
  // readlink adds no terminating zero, so the string is built from the returned length; a failure
  // gives an empty path.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return std::string(path, n > 0 ? size_t(n) : 0);
#endif
}

inline Child spawn_self(const std::vector<std::string>& args) {
  Child c;
  std::string exe = self_path();
#if defined(_WIN32)
  // The quotes keep a path or argument with spaces together as one argument.
  std::string line = "\"" + exe + "\"";
  for (const auto& a : args) line += " \"" + a + "\"";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back('\0');
  if (CreateProcessA(exe.c_str(), buf.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                     &pi)) {
    // Only the process handle is kept; wait_child closes it.
    CloseHandle(pi.hThread);
    c.process = pi.hProcess;
  }
#else
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    // Reached only when execv failed. _exit skips the parent's exit handlers and buffered output,
    // which fork duplicated. The parent sees 127 from wait_child, while started still says true.
    _exit(127);
  }
  c.pid = pid;
#endif
  return c;
}

inline bool started(const Child& c) {
#if defined(_WIN32)
  return c.process != nullptr;
#else
  return c.pid > 0;
#endif
}

// The child's exit code, -1 when it could not be had.
inline int wait_child(Child& c) {
#if defined(_WIN32)
  if (!c.process) return -1;
  WaitForSingleObject(c.process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(c.process, &code);
  CloseHandle(c.process);
  c.process = nullptr;
  return int(code);
#else
  if (c.pid <= 0) return -1;
  int status = 0;
  if (waitpid(c.pid, &status, 0) != c.pid) return -1;
  // Once reaped, the pid may be reused by the system, so it is forgotten here.
  c.pid = -1;
  // A child ended by a signal has no exit code and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

inline bool file_exists(const std::string& path) {
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
    return true;
  }
  return false;
}

// An existing file is emptied.
inline void touch(const std::string& path) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) std::fclose(f);
}

// Waits until the file exists; false after the time limit.
inline bool wait_for_file(const std::string& path, int limit_ms = 20000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!file_exists(path)) {
    // Tested only after a failed look, so the file is looked for at least once even with a limit
    // of zero.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline std::string temp_dir() {
#if defined(_WIN32)
  char path[MAX_PATH];
  DWORD n = GetTempPathA(sizeof path, path);
  return std::string(path, n);
#else
  const char* t = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. The result ends in a separator, so a file name
  // can be appended directly.
  return std::string(t && *t ? t : "/tmp") + "/";
#endif
}

inline int process_id() {
#if defined(_WIN32)
  return int(GetCurrentProcessId());
#else
  return int(getpid());
#endif
}

}  // namespace sharedfile_test
