// Starting a program from a program text and an argument text, the one set of rules that
// every deliverable follows (the utility library's and the host library's ShellExec, SCAN,
// both launchers):
//   1. A program text without "\", "/" or ":" names a file in the current directory; the
//      search path is never consulted.
//   2. When its last part (after the last "\", "/" or ":") has no extension, ".com", ".exe",
//      ".bat" and ".cmd" are tried in this order; the first file that exists is started. A
//      program file that does not exist is not started.
//   3. The application name handed to the system is the file found; the command line is the
//      program text, one blank and the argument text, joined unchanged (the program text
//      alone when the argument text is empty). A program text that holds a blank or a tab is
//      put in double quotes there, so that the program's own argv[0] is its whole path; the
//      argument text is never quoted.
//   4. The new process inherits environment, current directory and inheritable handles.
//   5. A caller that waits does so without a time limit and takes the exit code.
//
// The system calls go through a table so that tests can put failing or recording ones in
// their place. Nothing here keeps state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace selvat::common {

constexpr size_t kPathCapacity = 260;  // the Windows path limit, terminator included

struct ProcessOps {
  // True when path names an existing file (not a directory).
  bool (*file_exists)(const char* path);
  // Starts application with the writable command line; the process handle (thread handle
  // already closed) in *process. False when the system refuses.
  bool (*create_process)(const char* application, char* command_line, void** process);
  // Waits without a time limit for the process to end; its exit code in *exit_code.
  bool (*wait_exit)(void* process, uint32_t* exit_code);
  void (*close_process)(void* process);
  // The current directory into buffer (capacity bytes, terminator included): its length,
  // 0 on failure, or the capacity needed when it does not fit.
  uint32_t (*get_current_directory)(char* buffer, uint32_t capacity);
  bool (*set_current_directory)(const char* path);
};

const ProcessOps& system_process_ops();
const ProcessOps& process_ops();
void set_process_ops(const ProcessOps* ops);  // nullptr: the system's again

// Rules 1 and 2: the file to start, written into out (capacity bytes). False when no file
// exists or the name does not fit.
bool resolve_program(const char* program, char* out, size_t capacity);

// Rule 3: the command line for a program text and an argument text (null is empty).
std::string command_line(const char* program, const char* args);

// Rules 1 to 5. started is false when nothing was started; exit_code is valid only after a
// wait.
struct StartResult {
  bool started = false;
  bool waited = false;
  uint32_t exit_code = 0;
};
StartResult start_program(const char* program, const char* args, bool wait);

// "Run in a directory and wait": notes the current drive and directory, enters dir (a
// directory that cannot be entered, or an empty one, is ignored), starts the program there
// and waits, then makes the noted drive current again and then the noted directory, on every
// path.
StartResult run_in_directory(const char* program, const char* args, const char* dir);

}  // namespace selvat::common
