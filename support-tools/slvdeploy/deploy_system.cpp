// The system calls of slvdeploy on Windows; the replacement itself is the shared safe one.
#include <windows.h>

#include "common/safe_replace.h"
#include "deploy.h"
#include "file_version.h"
#include "release_list.h"
#include "sha256.h"

namespace selvat::deploy {

namespace {

bool sys_is_file(const char* path) {
  const DWORD a = GetFileAttributesA(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool sys_is_dir(const char* path) {
  const DWORD a = GetFileAttributesA(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool sys_sha256(const char* path, std::string* hex) { return tools::sha256_file(path, hex); }

// What a support engineer is told for each step of the safe replacement that failed.
const char* why_text(common::ReplaceOutcome outcome) {
  switch (outcome) {
    case common::ReplaceOutcome::replaced: return "";
    case common::ReplaceOutcome::source_missing: return "нет исходного файла";
    case common::ReplaceOutcome::destination_exists: return "такой файл уже есть";
    case common::ReplaceOutcome::name_too_long: return "слишком длинный путь";
    case common::ReplaceOutcome::temporary_failed: return "не удалось создать временный файл";
    case common::ReplaceOutcome::copy_failed: return "не удалось скопировать (нет места на диске?)";
    case common::ReplaceOutcome::check_failed: return "копия вышла неполной";
    case common::ReplaceOutcome::move_failed: return "файл занят или защищён от записи";
    case common::ReplaceOutcome::destination_read_only: return "файл только для чтения";
  }
  return "";
}

bool sys_put_file(const char* source, const char* destination, bool must_be_new, PutResult* result) {
  const common::ReplaceOps& ops = common::system_replace_ops();
  const common::ReplaceResult r =
      must_be_new ? common::copy_new_file(source, destination, common::kNoExpectedSize, ops)
                  : common::replace_file(source, destination, common::kNoExpectedSize, ops);
  result->temporary_left = r.temporary_left;
  if (r.outcome == common::ReplaceOutcome::replaced) return true;
  result->why = why_text(r.outcome);
  result->busy = r.outcome == common::ReplaceOutcome::move_failed;
  result->read_only = r.outcome == common::ReplaceOutcome::destination_read_only;
  result->no_room = r.outcome == common::ReplaceOutcome::copy_failed;
  return false;
}

bool sys_prepare(const char* source, const char* destination, std::string* temporary,
                 PutResult* result) {
  char path[common::kReplacePathCapacity];
  const common::ReplaceResult r = common::prepare_replacement(
      source, destination, common::kNoExpectedSize, true, path, common::system_replace_ops());
  result->temporary_left = r.temporary_left;
  if (r.outcome == common::ReplaceOutcome::replaced) {
    *temporary = path;
    return true;
  }
  temporary->clear();
  result->why = why_text(r.outcome);
  result->read_only = r.outcome == common::ReplaceOutcome::destination_read_only;
  result->no_room = r.outcome == common::ReplaceOutcome::copy_failed;
  return false;
}

bool sys_commit(const char* temporary, const char* destination, bool replace) {
  return common::commit_replacement(temporary, destination, replace, common::system_replace_ops()) ==
         common::ReplaceOutcome::replaced;
}

bool sys_discard(const char* temporary) {
  return common::discard_replacement(temporary, common::system_replace_ops());
}

bool sys_in_use(const char* path) {
  HANDLE h = CreateFileA(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

common::ServerLock* g_lock = nullptr;

bool sys_mark_moves(bool begin) {
  return !g_lock || common::mark_moves(g_lock, begin, common::system_lock_ops());
}

bool sys_remove_file(const char* path) {
  // A read-only file the deploy itself made (a copy keeps the source's attributes) is removed
  // all the same.
  const DWORD a = GetFileAttributesA(path);
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesA(path, a & ~FILE_ATTRIBUTE_READONLY);
  return DeleteFileA(path) != 0;
}

bool sys_make_dir(const char* path) { return CreateDirectoryA(path, nullptr) != 0; }
bool sys_remove_dir(const char* path) { return RemoveDirectoryA(path) != 0; }

std::vector<std::string> entries(const char* dir, bool folders) {
  std::vector<std::string> out;
  const std::string pattern = join(dir, "*");
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA(pattern.c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    const std::string name = d.cFileName;
    if (name == "." || name == "..") continue;
    if (((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == folders) out.push_back(name);
  } while (FindNextFileA(h, &d));
  FindClose(h);
  return out;
}

std::vector<std::string> sys_subfolders(const char* dir) { return entries(dir, true); }
std::vector<std::string> sys_files(const char* dir) { return entries(dir, false); }

bool sys_write_new(const char* path, const std::string& text) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size();
  const bool closed = CloseHandle(h) != 0;
  if (!ok || !closed) {
    DeleteFileA(path);
    return false;
  }
  return true;
}

bool sys_read_text(const char* path, std::string* text) { return tools::read_text_file(path, text); }

bool sys_set_write_time(const char* path, uint64_t ticks) {
  HANDLE h = CreateFileA(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(ticks);
  t.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  const bool ok = SetFileTime(h, nullptr, nullptr, &t) != 0;
  CloseHandle(h);
  return ok;
}

uint64_t sys_write_time(const char* path) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &d)) return 0;
  return (static_cast<uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime;
}

uint64_t sys_now() {
  FILETIME t;
  GetSystemTimeAsFileTime(&t);
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

std::string sys_file_version(const char* path) { return tools::file_version_text(path); }

size_t sys_remove_temporaries(const char* dir) {
  return common::remove_temporary_files(dir, common::system_replace_ops());
}

void sys_pause(unsigned ms) { Sleep(ms); }

uint32_t sys_attributes(const char* path) { return GetFileAttributesA(path); }
bool sys_set_attributes(const char* path, uint32_t a) {
  // Only what SetFileAttributes sets (NORMAL stands alone or not at all).
  a &= FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
       FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  return SetFileAttributesA(path, a ? a : FILE_ATTRIBUTE_NORMAL) != 0;
}
bool sys_move(const char* from, const char* to) { return MoveFileA(from, to) != 0; }

uint64_t sys_file_size(const char* path) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &d)) return 0;
  return (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

bool sys_free_space(const char* dir, uint64_t* bytes) {
  ULARGE_INTEGER free_to_caller;
  const std::string d = join(dir, "");
  if (!GetDiskFreeSpaceExA((d.back() == '\\' ? d : d + "\\").c_str(), &free_to_caller, nullptr, nullptr))
    return false;
  *bytes = free_to_caller.QuadPart;
  return true;
}

const Ops kSystemOps = {
    sys_is_file,   sys_is_dir,     sys_sha256,    sys_put_file,        sys_prepare,
    sys_commit,    sys_discard,    sys_in_use,     sys_mark_moves, sys_remove_file,
    sys_make_dir,  sys_remove_dir, sys_subfolders, sys_files,          sys_write_new,
    sys_read_text, sys_set_write_time, sys_write_time, sys_now,   sys_file_version,    sys_remove_temporaries,
    sys_pause,     sys_attributes, sys_set_attributes, sys_move, sys_file_size, sys_free_space,
};

}  // namespace

const Ops& system_ops() { return kSystemOps; }

void set_server_lock(common::ServerLock* lock) { g_lock = lock; }

}  // namespace selvat::deploy
