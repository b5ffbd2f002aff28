// The system services behind the file, directory and system functions (ISFILE to SETSEMAPHORE),
// one entry per call the handlers make. The handlers reach the system only through this table,
// so that tests can put failing or recording calls in their place.
//
// On Windows the entries are the calls themselves. Elsewhere only the run-time file calls do
// something (access, remove, rmdir, mkdir); every other entry answers as the call does when it
// fails, and no box is ever shown.
#pragma once

#include <cstdint>

#include "common/safe_replace.h"

namespace selvat::files {

// Error modes the members set around their work.
constexpr unsigned kErrorModeFailCritical = 1;   // SEM_FAILCRITICALERRORS
constexpr unsigned kErrorModeNoFaultBox = 3;     // and SEM_NOGPFAULTERRORBOX

// What create_new answers.
enum CreateResult { kCreated = 0, kNameExists = 1, kCreateFailed = -1 };

using FontFound = void (*)();

struct FileOps {
  // Run-time library: 0 on success, -1 on failure.
  int (*access)(const char* name, int mode);    // mode 0 existence, 4 read
  int (*remove)(const char* name);
  int (*rmdir)(const char* name);
  int (*mkdir)(const char* name);

  // An empty ordinary file that must not exist yet; *file receives its handle.
  int (*create_new)(const char* name, intptr_t* file);
  void (*close_file)(intptr_t file);

  // MoveFileExA(from, to, 0): a rename; it never copies, so it fails across volumes
  // (kErrorNotSameDevice) and onto an existing name. BOOL.
  int (*move_file)(const char* from, const char* to);
  uint32_t (*temp_file_name)(const char* dir, const char* prefix, unsigned unique, char* out);
  uint32_t (*profile_string)(const char* section, const char* key, const char* fallback,
                             char* out, uint32_t size, const char* file);

  // LZ expansion copy: HFILE values, -1 (HFILE_ERROR) on failure. lz_init gives the file
  // itself when it is not compressed, an LZ handle when it is, a negative LZERROR_* code when
  // its header is bad; lz_close closes what lz_init gave, and with it the file. lz_seek
  // (LZSeek: origin 0 the start, 2 the end) gives the new position in the expanded bytes, a
  // negative LZERROR_* code on failure: at the end, the length the compressed header names
  // (for a plain file, its size).
  int32_t (*lopen_read)(const char* name);
  int32_t (*lcreat)(const char* name);
  void (*lclose)(int32_t file);
  int32_t (*lz_init)(int32_t file);
  int32_t (*lz_seek)(int32_t file, int32_t offset, int32_t origin);
  int32_t (*lz_copy)(int32_t source, int32_t destination);
  void (*lz_close)(int32_t file);

  // User interface.
  void* (*active_window)();
  int (*message_box)(void* owner, const char* text, const char* caption, unsigned style);
  int (*show_cursor)(int show);
  int (*message_beep)(unsigned type);
  int (*win_help)(void* owner, const char* file, unsigned command, uintptr_t data);
  unsigned (*set_error_mode)(unsigned mode);   // gives the previous mode

  // Fonts. enum_font_families calls found once for every family of that name on the DC.
  void* (*screen_dc)();
  void (*release_screen_dc)(void* dc);
  void (*enum_font_families)(void* dc, const char* family, FontFound found);
  int (*add_font_resource)(const char* file);

  // GetLastError, right after a failed call.
  uint32_t (*last_error)();
  // The calls of the safe replacement (COPYFILE, RENAMEFILE across volumes).
  const selvat::common::ReplaceOps* replace;
};

constexpr uint32_t kErrorNotSameDevice = 17;  // ERROR_NOT_SAME_DEVICE

const FileOps& system_file_ops();
const FileOps& file_ops();
void set_file_ops(const FileOps* ops);   // nullptr: the system's again

}  // namespace selvat::files
