// Selvat.dll's exports: plain cdecl functions under their undecorated names (selvat.def).
#include <windows.h>

#include "utility.h"

namespace u = selvat::utility;

extern "C" {

// The handle has to be stored at process attach, because select() later hands it to the dialogs as
// their instance. Other reasons change nothing.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) u::on_process_attach(instance);
  return TRUE;
}

// The exports pass their arguments on unchanged; null checks and the 1 or 0 answers come from the
// utility functions.
int __cdecl ToShortName(char* path) { return u::to_short_name(path); }
int __cdecl ToLongName(const char* short_path, char* out) { return u::to_long_name(short_path, out); }
int __cdecl VF2FPW(const char* path) { return u::vf2fpw(path); }
int __cdecl ShellExec(const char* program, const char* args, const char* dir) {
  return u::shell_exec(program, args, dir);
}
int __cdecl DestroyWin(const char* caption) { return u::destroy_win(caption); }
int __cdecl GetMACAddress(unsigned char* address, int number) {
  return u::get_mac_address(address, number);
}
int __cdecl GetGUID(unsigned char* guid) { return u::get_guid(guid); }
// result must have room for kPathSize bytes, the size select() gives the dialog. It is emptied on
// cancel or failure.
int __cdecl SlvGetOpenFile(const char* filter, const char* initial_dir, const char* title,
                           char* result) {
  return u::select(u::Mode::open, filter, initial_dir, title, result);
}
int __cdecl SlvGetSaveFile(const char* filter, const char* initial_dir, const char* title,
                           char* result) {
  return u::select(u::Mode::save, filter, initial_dir, title, result);
}
// There is no filter to pass: in folder mode select() ignores that argument and uses its own fixed
// text.
int __cdecl SlvGetDir(const char* initial_dir, const char* title, char* result) {
  return u::select(u::Mode::folder, nullptr, initial_dir, title, result);
}

}  // extern "C"
