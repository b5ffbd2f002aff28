// slvstart.exe: started from the server directory under a suite program's name, with the
// workstation's local directory as working directory. Brings the local directory up to date,
// adds the suite's missing fonts and starts the local copy of the program; shows nothing but
// its start-up window. A file is replaced only by a complete copy: one that could not be
// brought keeps its old local copy, which is then what starts. While a deploy or rollback holds
// the server folder's lock the copying waits for it (run_guarded_passes). Exit status 0 when
// every file was brought and the program started; kExitCopyFailed (a file not brought, for any
// reason, also when the wait for a deploy ran out) and kExitNotStarted added up otherwise.
#include <windows.h>

#include "launchers/window-class/selvat_class.h"
#include "startup_window.h"
#include "updater_core.h"

using namespace selvat::launchers;

namespace {
void wait_with_window(void* window, unsigned milliseconds) {
  take_messages(static_cast<HWND>(window), milliseconds);
}
}  // namespace

int main(int argc, char** argv) {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  register_selvat_class(instance);
  HWND window = create_startup_window(instance);
  if (!window) return exit_status(true, false);
  show_startup_window(window, startup_show_state());

  char server_dir[kPathCapacity], own_name[kPathCapacity];
  const bool named = split_argument0(argc > 0 ? argv[0] : "", server_dir, own_name);
  char current[kPathCapacity], local_dir[kPathCapacity];
  const DWORD n = GetCurrentDirectoryA(sizeof current, current);
  const bool local = n > 0 && n < sizeof current && local_directory(current, local_dir);

  const UpdaterOps& ops = system_updater_ops();
  GuardedPasses guarded;
  if (named && local)
    guarded = run_guarded_passes(server_dir, local_dir, ops, selvat::common::system_lock_ops(),
                                 wait_with_window, window);
  char program[kPathCapacity];
  const bool have_program = named && local && program_to_start(local_dir, own_name, program);
  DestroyWindow(window);

  if (local) install_fonts(local_dir, ops);
  // Further arguments are not handed on.
  const bool started = have_program && start_local_program(program);
  return exit_status(all_brought(guarded.passes) && !guarded.not_current, started);
}
