/*
 * Supplies the platform's implementation of the FileOps table and keeps the pointer that decides
 * which table callers get. The preprocessor picks one of two sets of functions with matching names
 * and signatures, so a single table initializer serves both platforms. Handlers call file_ops()
 * and go through its entries; set_file_ops swaps the table behind them. That pointer is shared by
 * the whole process and has no lock, so swap it only while no handler is running.
 */
#include "files/file_system.h"

#if defined(_WIN32)
#include <windows.h>
#include <direct.h>
#include <io.h>
#include <lzexpand.h>
#include <cstdio>
#else
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#endif

namespace selvat::files {
namespace {

#if defined(_WIN32)

int sys_access(const char* name, int mode) { return _access(name, mode); }
int sys_remove(const char* name) { return std::remove(name); }
int sys_rmdir(const char* name) { return _rmdir(name); }
int sys_mkdir(const char* name) { return _mkdir(name); }

// CREATE_NEW tests for the name and creates the file in one step, so an existing file is never
// opened. kNameExists lets ProbeDrive try its next name; kCreateFailed ends the probe. *file is
// written only on success.
int sys_create_new(const char* name, intptr_t* file) {
  HANDLE h = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    return e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? kNameExists : kCreateFailed;
  }
  *file = reinterpret_cast<intptr_t>(h);
  return kCreated;
}
void sys_close_file(intptr_t file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }

int sys_move_file(const char* from, const char* to) { return MoveFileExA(from, to, 0); }
// With unique 0, as GetTfn passes, the system also creates the empty file, which keeps the name
// taken.
uint32_t sys_temp_file_name(const char* dir, const char* prefix, unsigned unique, char* out) {
  return GetTempFileNameA(dir, prefix, unique, out);
}
uint32_t sys_profile_string(const char* section, const char* key, const char* fallback, char* out,
                            uint32_t size, const char* file) {
  return GetPrivateProfileStringA(section, key, fallback, out, size, file);
}

int32_t sys_lopen_read(const char* name) { return _lopen(name, OF_READ); }
// Truncates an existing file, which ExpandIntoPlace relies on: it has already created the
// temporary file under this name.
int32_t sys_lcreat(const char* name) { return _lcreat(name, 0); }
void sys_lclose(int32_t file) { _lclose(file); }
int32_t sys_lz_init(int32_t file) { return LZInit(file); }
int32_t sys_lz_seek(int32_t file, int32_t offset, int32_t origin) {
  return LZSeek(file, offset, origin);
}
int32_t sys_lz_copy(int32_t source, int32_t destination) { return LZCopy(source, destination); }
void sys_lz_close(int32_t file) { LZClose(file); }

void* sys_active_window() { return GetActiveWindow(); }
int sys_message_box(void* owner, const char* text, const char* caption, unsigned style) {
  return MessageBoxA(static_cast<HWND>(owner), text, caption, style);
}
// ShowCursor moves a counter rather than setting a state, so each show needs its matching hide.
int sys_show_cursor(int show) { return ShowCursor(show); }
int sys_message_beep(unsigned type) { return MessageBeep(type); }
int sys_win_help(void* owner, const char* file, unsigned command, uintptr_t data) {
  return WinHelpA(static_cast<HWND>(owner), file, command, data);
}
unsigned sys_set_error_mode(unsigned mode) { return SetErrorMode(mode); }

void* sys_screen_dc() { return GetDC(nullptr); }
void sys_release_screen_dc(void* dc) { ReleaseDC(nullptr, static_cast<HDC>(dc)); }
// Adapts the system's callback to FontFound, whose pointer travels in the LPARAM.
int CALLBACK FamilyFound(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM found) {
  reinterpret_cast<FontFound>(found)();
  return 1;   // go on
}
void sys_enum_font_families(void* dc, const char* family, FontFound found) {
  EnumFontFamiliesA(static_cast<HDC>(dc), family, FamilyFound, reinterpret_cast<LPARAM>(found));
}
int sys_add_font_resource(const char* file) { return AddFontResourceA(file); }
uint32_t sys_last_error() { return GetLastError(); }

#else

int sys_access(const char* name, int mode) { return ::access(name, mode == 4 ? R_OK : F_OK); }
// unlink refuses directories, whereas POSIX std::remove would also delete an empty one.
int sys_remove(const char* name) { return ::unlink(name); }
int sys_rmdir(const char* name) { return ::rmdir(name); }
int sys_mkdir(const char* name) { return ::mkdir(name, 0777); }
// Not kNameExists, which would send ProbeDrive through all its alternative names.
int sys_create_new(const char*, intptr_t*) { return kCreateFailed; }
void sys_close_file(intptr_t) {}
// Together with sys_last_error giving 0, this makes RenameService return before its copy across
// volumes.
int sys_move_file(const char*, const char*) { return 0; }
uint32_t sys_temp_file_name(const char*, const char*, unsigned, char*) { return 0; }
// Copies the fallback, cut to fit, and returns its length without the zero: "Undefined" with size
// 4 gives "Und" and 3. Size 0 leaves out untouched.
uint32_t sys_profile_string(const char*, const char*, const char* fallback, char* out,
                            uint32_t size, const char*) {
  if (size == 0) return 0;
  uint32_t n = 0;
  for (; fallback[n] && n + 1 < size; ++n) out[n] = fallback[n];
  out[n] = '\0';
  return n;
}
int32_t sys_lopen_read(const char*) { return -1; }
int32_t sys_lcreat(const char*) { return -1; }
void sys_lclose(int32_t) {}
int32_t sys_lz_init(int32_t) { return -1; }
int32_t sys_lz_seek(int32_t, int32_t, int32_t) { return -1; }
int32_t sys_lz_copy(int32_t, int32_t) { return -1; }
void sys_lz_close(int32_t) {}
void* sys_active_window() { return nullptr; }
int sys_message_box(void*, const char*, const char*, unsigned) { return 0; }
int sys_show_cursor(int show) { return show ? 0 : -1; }
int sys_message_beep(unsigned) { return 1; }
int sys_win_help(void*, const char*, unsigned, uintptr_t) { return 0; }
// No system error mode here: the value is only kept.
unsigned g_error_mode = 0;
// Handing back the old value lets ErrorModeScope nest: from 0, a scope setting 1 receives 0 and
// restores it.
unsigned sys_set_error_mode(unsigned mode) {
  const unsigned previous = g_error_mode;
  g_error_mode = mode;
  return previous;
}
void* sys_screen_dc() { return nullptr; }
void sys_release_screen_dc(void*) {}
void sys_enum_font_families(void*, const char*, FontFound) {}
int sys_add_font_resource(const char*) { return 0; }
uint32_t sys_last_error() { return 0; }

#endif

// Entries are matched by position. Neighbours such as remove, rmdir and mkdir share a signature,
// so swapping them would still compile.
const FileOps kSystemOps = {
    sys_access,         sys_remove,        sys_rmdir,          sys_mkdir,
    sys_create_new,     sys_close_file,    sys_move_file,
    sys_temp_file_name, sys_profile_string, sys_lopen_read,    sys_lcreat,
    sys_lclose,         sys_lz_init,       sys_lz_seek,        sys_lz_copy,
    sys_lz_close,
    sys_active_window,  sys_message_box,
    sys_show_cursor,    sys_message_beep,  sys_win_help,       sys_set_error_mode,
    sys_screen_dc,      sys_release_screen_dc, sys_enum_font_families, sys_add_font_resource,
    sys_last_error,     &selvat::common::system_replace_ops(),
};
const FileOps* g_ops = &kSystemOps;

}  // namespace

const FileOps& system_file_ops() { return kSystemOps; }
const FileOps& file_ops() { return *g_ops; }
// The table is not copied and must outlive its use. References taken earlier from file_ops() still
// point to the old table.
void set_file_ops(const FileOps* ops) { g_ops = ops ? ops : &kSystemOps; }

}  // namespace selvat::files
