// The system's side of the updater's table.
#include "updater_core.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace selvat::launchers {
namespace {

#ifdef _WIN32
// The cast to 64 bits comes before the shift because DWORD has 32 bits, and shifting it by 32 is
// undefined. High 1 and low 5 give 4294967301.
uint64_t ticks(const FILETIME& t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Files of 4 GiB and more need both halves: high 1 and low 0 is 4294967296 bytes.
uint64_t size64(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

void take(const WIN32_FIND_DATAA& d, FoundFile* entry) {
  // The copy below takes its length from the entry's name, so the two arrays must have one size;
  // otherwise it would read past the found name or cut it.
  static_assert(sizeof d.cFileName == sizeof entry->name, "entry name holds a found name");
  std::memcpy(entry->name, d.cFileName, sizeof entry->name);
  // The last byte is set to zero whatever was copied, so the name is a terminated string in every
  // case.
  entry->name[sizeof entry->name - 1] = '\0';
  entry->attributes = d.dwFileAttributes;
  entry->size = size64(d.nFileSizeHigh, d.nFileSizeLow);
  entry->write_time = ticks(d.ftLastWriteTime);
}

// The error of the last listing that answered nothing more (0: none yet).
DWORD g_listing_error = 0;

void* sys_find_first(const char* pattern, FoundFile* entry) {
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA(pattern, &d);
  if (h == INVALID_HANDLE_VALUE) {
    g_listing_error = GetLastError();
    return nullptr;
  }
  take(d, entry);
  return h;
}

bool sys_find_next(void* search, FoundFile* entry) {
  WIN32_FIND_DATAA d;
  if (!FindNextFileA(static_cast<HANDLE>(search), &d)) {
    g_listing_error = GetLastError();
    return false;
  }
  take(d, entry);
  return true;
}

void sys_find_close(void* search) { FindClose(static_cast<HANDLE>(search)); }

bool sys_file_info(const char* path, FileInfo* info) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &d)) return false;
  info->attributes = d.dwFileAttributes;
  info->size = size64(d.nFileSizeHigh, d.nFileSizeLow);
  info->write_time = ticks(d.ftLastWriteTime);
  return true;
}

bool sys_set_attributes(const char* path, uint32_t attributes) {
  return SetFileAttributesA(path, attributes) != 0;
}

bool sys_create_directory(const char* path) { return CreateDirectoryA(path, nullptr) != 0; }

bool sys_file_system_name(const char* root, char* out, uint32_t capacity) {
  // Only the file system's name is asked for; the nulls and the zero leave out the volume label,
  // serial number, component length and flags.
  return GetVolumeInformationA(root, nullptr, 0, nullptr, nullptr, nullptr, out, capacity) != 0;
}

// A non-zero return keeps the enumeration going; with 0 it would stop after the first font and the
// count could not pass 1.
int CALLBACK count_one(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM counter) {
  ++*reinterpret_cast<int*>(counter);
  return 1;
}

int sys_count_font_family(const char* family) {
  int count = 0;
  HDC dc = GetDC(nullptr);
  // The enumeration calls count_one before it returns, so the address of the local count stays
  // valid throughout.
  EnumFontFamiliesA(dc, family, reinterpret_cast<FONTENUMPROCA>(count_one),
                    reinterpret_cast<LPARAM>(&count));
  ReleaseDC(nullptr, dc);
  return count;
}

int sys_add_font_resource(const char* path) { return AddFontResourceA(path); }

// A plain broadcast waits for every top-level window; one whose thread does not pump would
// hold the workstation's start for as long as it hangs.
void sys_broadcast_font_change() {
  DWORD_PTR result = 0;
  SendMessageTimeoutA(HWND_BROADCAST, WM_FONTCHANGE, 0, 0, SMTO_ABORTIFHUNG, 2000, &result);
}

// A folder without the name, a pattern without a match and the end of a listing are no
// failure (a share may answer an empty match with ERROR_NO_MORE_FILES); anything else is.
bool sys_listing_failed() {
  return g_listing_error != ERROR_FILE_NOT_FOUND && g_listing_error != ERROR_PATH_NOT_FOUND &&
         g_listing_error != ERROR_NO_MORE_FILES;
}
#else
// Outside Windows there is no file system of the workstation's kind; the rules are tested
// through tables of fakes.
void* sys_find_first(const char*, FoundFile*) { return nullptr; }
bool sys_find_next(void*, FoundFile*) { return false; }
void sys_find_close(void*) {}
bool sys_file_info(const char*, FileInfo*) { return false; }
bool sys_set_attributes(const char*, uint32_t) { return false; }
bool sys_create_directory(const char*) { return false; }
bool sys_file_system_name(const char*, char*, uint32_t) { return false; }
int sys_count_font_family(const char*) { return 0; }
int sys_add_font_resource(const char*) { return 0; }
void sys_broadcast_font_change() {}
bool sys_listing_failed() { return false; }
#endif

const UpdaterOps kSystemOps = {
    sys_find_first,        sys_find_next,
    sys_find_close,        sys_file_info,
    sys_set_attributes,    &selvat::common::system_replace_ops(),
    sys_create_directory,  sys_file_system_name,
    sys_count_font_family, sys_add_font_resource,
    sys_broadcast_font_change, sys_listing_failed,
};

}  // namespace

const UpdaterOps& system_updater_ops() { return kSystemOps; }

}  // namespace selvat::launchers
