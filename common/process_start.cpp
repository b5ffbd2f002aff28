/*
 * Finds a program file, builds its command line, starts it and, when asked, waits for its exit
 * code. Starting keeps a fixed order: the name is resolved to an existing file, the line is joined
 * from the original texts, the process is created, then waited for, and its handle is closed. The
 * directory variant wraps that sequence between a change of the current directory and its
 * restoration. System access goes through one global table pointer, which is shared and not
 * locked.
 */
#include "process_start.h"

#include <cstring>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace selvat::common {
namespace {

#ifdef _WIN32
bool sys_file_exists(const char* path) {
  const DWORD a = GetFileAttributesA(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool sys_create_process(const char* application, char* command_line, void** process) {
  STARTUPINFOA si;
  std::memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  std::memset(&pi, 0, sizeof pi);
  if (!CreateProcessA(application, command_line, nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &si, &pi))
    return false;
  // The thread handle is not needed for waiting, so it is closed here; the process handle passes
  // to the caller, who releases it with close_process.
  CloseHandle(pi.hThread);
  *process = pi.hProcess;
  return true;
}

bool sys_wait_exit(void* process, uint32_t* exit_code) {
  if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return false;
  *exit_code = code;
  return true;
}

void sys_close_process(void* process) { CloseHandle(process); }

uint32_t sys_get_current_directory(char* buffer, uint32_t capacity) {
  return GetCurrentDirectoryA(capacity, buffer);
}

bool sys_set_current_directory(const char* path) { return SetCurrentDirectoryA(path) != 0; }
#else
// Outside Windows there is nothing to start; the rules are tested through a table of fakes.
bool sys_file_exists(const char*) { return false; }
bool sys_create_process(const char*, char*, void**) { return false; }
bool sys_wait_exit(void*, uint32_t*) { return false; }
void sys_close_process(void*) {}
uint32_t sys_get_current_directory(char*, uint32_t) { return 0; }
bool sys_set_current_directory(const char*) { return false; }
#endif

const ProcessOps kSystemOps = {sys_file_exists,   sys_create_process,        sys_wait_exit,
                               sys_close_process, sys_get_current_directory, sys_set_current_directory};
const ProcessOps* g_ops = &kSystemOps;

bool is_separator(char c) { return c == '\\' || c == '/' || c == ':'; }

}  // namespace

const ProcessOps& system_process_ops() { return kSystemOps; }
const ProcessOps& process_ops() { return *g_ops; }
void set_process_ops(const ProcessOps* ops) { g_ops = ops ? ops : &kSystemOps; }

bool resolve_program(const char* program, char* out, size_t capacity) {
  if (!program || !*program || !out || capacity == 0) return false;
  const size_t n = std::strlen(program);
  // The last part: after the last separator.
  size_t last = 0;
  for (size_t i = 0; i < n; ++i)
    if (is_separator(program[i])) last = i + 1;
  // Only the last part counts: "v1.2\tool" has no extension there and gets four tries, while
  // "tool." holds a dot and is tried as it stands.
  const bool has_extension = std::strchr(program + last, '.') != nullptr;
  // A bare name is looked for in the current directory only: ".\" keeps the system from
  // any search of its own.
  const bool bare = last == 0;
  std::string base = bare ? std::string(".\\") + program : std::string(program);
  static const char* const kExtensions[] = {".com", ".exe", ".bat", ".cmd"};
  const size_t tries = has_extension ? 1 : sizeof kExtensions / sizeof kExtensions[0];
  for (size_t i = 0; i < tries; ++i) {
    const std::string candidate = has_extension ? base : base + kExtensions[i];
    // The terminator counts: with 260 bytes a candidate of 259 characters still fits.
    if (candidate.size() + 1 > capacity) continue;
    if (process_ops().file_exists(candidate.c_str())) {
      std::memcpy(out, candidate.c_str(), candidate.size() + 1);
      return true;
    }
  }
  return false;
}

std::string command_line(const char* program, const char* args) {
  std::string p = program ? program : "";
  std::string line;
  if (p.find_first_of(" \t") != std::string::npos)
    line = "\"" + p + "\"";
  else
    line = p;
  if (args && *args) {
    line += ' ';
    line += args;
  }
  return line;
}

// The file started and the command line may name the program differently: "tool" can start
// ".\tool.exe" while the line still begins with "tool".
StartResult start_program(const char* program, const char* args, bool wait) {
  StartResult r;
  char application[kPathCapacity];
  if (!resolve_program(program, application, sizeof application)) return r;
  std::string line = command_line(program, args);
  std::vector<char> writable(line.begin(), line.end());
  writable.push_back('\0');
  void* process = nullptr;
  if (!process_ops().create_process(application, writable.data(), &process)) return r;
  r.started = true;
  // A failed wait leaves started true and waited false, so the two are read separately.
  if (wait) r.waited = process_ops().wait_exit(process, &r.exit_code);
  // Closing the handle does not end the process; without a wait it simply runs on.
  process_ops().close_process(process);
  return r;
}

// The directory is changed before the program is resolved, so a bare name is looked for in dir.
// The current directory belongs to the whole process: other threads see dir until it is restored.
StartResult run_in_directory(const char* program, const char* args, const char* dir) {
  char noted[kPathCapacity];
  const uint32_t n = process_ops().get_current_directory(noted, sizeof noted);
  // A length of 260 or more means the path did not fit; noted is then not read.
  const bool have_noted = n > 0 && n < sizeof noted;
  if (dir && *dir) process_ops().set_current_directory(dir);  // ignored when it fails
  const StartResult r = start_program(program, args, true);
  if (have_noted) {
    // The drive first (its own current directory), then the noted directory itself.
    if (noted[0] && noted[1] == ':') {
      // From "D:\work" this makes "D:"; a network path has "\" as its second character and skips
      // this step.
      const char drive[3] = {noted[0], ':', '\0'};
      process_ops().set_current_directory(drive);
    }
    process_ops().set_current_directory(noted);
  }
  return r;
}

}  // namespace selvat::common
